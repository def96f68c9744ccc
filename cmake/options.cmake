# Build-time constants and sanitizer switches.

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${VELMORA_SANITIZE})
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
