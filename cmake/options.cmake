# Build-time constants and sanitizer switches.

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${VELMORA_SANITIZE})
endif()

# Every build that can make a package (no sanitizer, no fuzzing) takes the
# distribution's hardening flags (dpkg-buildflags, hardening=+all): stack
# protector, FORTIFY, format checks, RELRO and BIND_NOW, so `cpack -G DEB` in
# any such build tree gives a hardened package. The build type keeps its own
# optimisation and debug flags; FORTIFY needs optimisation, so a Debug build
# goes without it.
if(NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
  find_program(VELMORA_DPKG_BUILDFLAGS dpkg-buildflags)
  if(VELMORA_DPKG_BUILDFLAGS)
    set(VELMORA_HARDENING_COMPILE "")
    set(VELMORA_HARDENING_LINK "")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${VELMORA_DPKG_BUILDFLAGS} --get ${kind}
                      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      foreach(flag IN LISTS flags)
        if(flag MATCHES "^-D_FORTIFY_SOURCE")
          list(APPEND VELMORA_HARDENING_COMPILE "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
        elseif(flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|Wformat|Werror=format-security)")
          list(APPEND VELMORA_HARDENING_COMPILE ${flag})
        elseif(flag MATCHES "^-Wl,")
          list(APPEND VELMORA_HARDENING_LINK ${flag})
        endif()
      endforeach()
    endforeach()
    add_compile_options(${VELMORA_HARDENING_COMPILE})
    add_link_options(${VELMORA_HARDENING_LINK})
    message(STATUS "Hardening (dpkg-buildflags): ${VELMORA_HARDENING_COMPILE} ${VELMORA_HARDENING_LINK}")
  else()
    message(WARNING "dpkg-buildflags not found: the programs are built without the distribution's hardening flags")
  endif()
endif()

# A fuzz build instruments everything for libFuzzer (coverage) and ASan, so the
# logic the fuzz targets call reports its faults too (fuzz/CMakeLists.txt).
if(VELMORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address)
endif()

# The three 20-byte values carried by the option records of converted images.
# They are system data of the printer maker; the defaults below are
# placeholders that mark a development build. Give each as 40 hex digits.
set(VELMORA_OPTION_CHIP0   "4E4F52564F505400434849503000000000000000" CACHE STRING "20-byte value of the flash chip 0 option record (40 hex digits)")
set(VELMORA_OPTION_CHIP1   "4E4F52564F505400434849503100000000000000" CACHE STRING "20-byte value of the flash chip 1 option record (40 hex digits)")
set(VELMORA_OPTION_CREATED "4E4F52564F505400435245415445440000000000" CACHE STRING "20-byte value of the created-marker option record (40 hex digits)")
