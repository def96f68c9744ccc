# Checks of an installed program tree, shared by the install check and the
# package check. Source it; call check_installed_tree ROOT PREFIX BUILD_BIN
# for the whole tree (both packages), check_main_tree ROOT for what the main
# package alone holds.
#   ROOT       where the tree lies on disk (P, or the unpacked package's usr)
#   PREFIX     the prefix the tree was installed for (P, or /usr)
#   BUILD_BIN  the build's bin folder, whose synthetic set the tree must hold
# Every failed check is counted in $failures and said on stderr.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

require_tool() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (bash tools/install-deps.sh installs it)" >&2; exit 1; }
}

program_dir_name=norvane-downloader
program_version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
frame_title="Norvane RUV Irezedorar V$program_version"

# The host started by the launcher in bin/ on a virtual X screen: it must
# load its plug-in (so the launcher put it in its program folder) and map the
# frame window, which xwininfo finds by its title.
check_host_on_xvfb() {
  local root=$1 scratch=$2
  local xvfb_args=(-a)
  [ -n "${VELMORA_TEST_DISPLAY_NUMBER:-}" ] && xvfb_args=(-n "$VELMORA_TEST_DISPLAY_NUMBER")
  mkdir -p "$scratch/runtime" "$scratch/appdata" && chmod 700 "$scratch/runtime"
  local log=$scratch/host.log
  (
    cd "$scratch" # anywhere but the program folder: the launcher must go there
    XDG_RUNTIME_DIR=$scratch/runtime NORVANE_COMMON_APPDATA=$scratch/appdata HOME=$scratch \
    NORVANE_SIMULATE="pid=0x0204,bcd=2,iface=Norvane DFU v10" NORVANE_NONINTERACTIVE=1 \
    NORVANE_EXIT_AFTER_MS=6000 QT_QPA_PLATFORM=xcb \
      timeout 60 xvfb-run "${xvfb_args[@]}" -s "-screen 0 1280x1024x24" sh -c '
        "$1/bin/tessaly" & host=$!
        found=no
        for i in $(seq 1 50); do
          id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$2\"" | head -n 1 | awk "{print \$1}")
          if [ -n "$id" ]; then found=yes; break; fi
          sleep 0.1
        done
        if [ "$found" = yes ]; then
          sleep 0.5
          xprop -id "$id" WM_CLASS
          xprop -id "$id" _NET_WM_ICON | head -c 40; echo
        fi
        wait $host; status=$?
        echo "window: $found"
        exit $status' sh "$root" "$frame_title"
  ) >"$log" 2>&1
  local status=$?
  if [ $status -ne 0 ]; then fail "host exited with $status: $(cat "$log")"; return; fi
  grep -q "Cannot locate required plugin" "$log" && fail "host found no plug-in: $(cat "$log")"
  grep -q "^window: yes" "$log" && pass "host showed its window \"$frame_title\"" ||
    fail "no window \"$frame_title\" on the virtual screen: $(cat "$log")"
  # The desktop entry's StartupWMClass and the icon tie the window to its launcher.
  grep -q '^WM_CLASS(STRING) = .*"Tessaly"' "$log" && pass "window class Tessaly" ||
    fail "window class: $(grep WM_CLASS "$log")"
  grep -q '^_NET_WM_ICON(CARDINAL) = ' "$log" && pass "window icon" || fail "no window icon: $(grep _NET_WM_ICON "$log")"
}

# What the main package alone must hold and must not: no test tool, no file
# of the synthetic set (a real printer's steps would find it), and the
# documents a site needs.
check_main_tree() {
  local root=$1
  local program_dir=$root/lib/$program_dir_name
  local f
  for f in bin/velmora-usbsim lib/$program_dir_name/velmora-usbsim lib/$program_dir_name/synthetic; do
    [ -e "$root/$f" ] && fail "the main package holds $f"
  done
  local marked
  marked=$(grep -rlF -e "Norvane synthetic firmware image" -e "Norvane partition map (synthetic)" "$root" 2>/dev/null |
           grep -v -e '/velmora-cli$' -e '/Velmora.so$' -e '/Tessaly$' -e '/README.md$' -e '\.1\.gz$')
  [ -z "$marked" ] && pass "no synthetic file in the main package" || fail "synthetic files: $marked"
  for f in share/doc/$program_dir_name/README.md share/metainfo/norvane-downloader.metainfo.xml \
           share/icons/hicolor/48x48/apps/norvane-downloader.png share/icons/hicolor/256x256/apps/norvane-downloader.png \
           share/man/man1/tessaly.1.gz; do
    [ -e "$root/$f" ] || fail "missing $f"
  done
  # The binaries show the distribution's hardening: RELRO with BIND_NOW,
  # the stack protector, and FORTIFY's checked functions.
  for f in lib/$program_dir_name/velmora-cli lib/$program_dir_name/Tessaly lib/$program_dir_name/Velmora.so; do
    [ -e "$root/$f" ] || continue
    local headers dynamic symbols
    headers=$(readelf -lW "$root/$f") dynamic=$(readelf -dW "$root/$f") symbols=$(readelf --dyn-syms -W "$root/$f")
    grep -q GNU_RELRO <<<"$headers" || fail "$f: no RELRO"
    grep -qE 'BIND_NOW|FLAGS.*\bNOW\b' <<<"$dynamic" || fail "$f: no BIND_NOW"
    grep -q __stack_chk_fail <<<"$symbols" || fail "$f: no stack protector"
    grep -qE '__[a-z_0-9]+_chk(@| )' <<<"$symbols" || fail "$f: no fortified function"
  done
  pass "hardening (readelf: RELRO, BIND_NOW, stack protector, fortified functions)"
  # The manual pages: sections a site reads.
  local man_text
  man_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/share/man/man1/velmora-cli.1.gz" 2>/dev/null)
  for f in ENVIRONMENT FILES "SEE ALSO"; do
    grep -q "^$f" <<<"$man_text" || fail "velmora-cli(1) has no $f section"
  done
  man_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -l "$root/share/man/man1/tessaly.1.gz" 2>&1)
  for f in NAME SYNOPSIS ENVIRONMENT FILES; do
    grep -q "^$f" <<<"$man_text" || fail "tessaly(1) has no $f section: $man_text"
  done
  grep -qi warning <<<"$man_text" && fail "tessaly(1) warnings: $man_text"
  local out
  out=$(appstreamcli validate --no-net --explain "$root/share/metainfo/norvane-downloader.metainfo.xml" 2>&1) &&
    pass "appstreamcli validate" || fail "appstreamcli validate: $out"
  out=$("$root/bin/velmora-cli" --version) && grep -q "$program_version" <<<"$out" &&
    pass "velmora-cli --version: $out" || fail "velmora-cli --version: $out"
  out=$(DISPLAY= WAYLAND_DISPLAY= "$root/lib/$program_dir_name/Tessaly" --version 2>&1) && grep -q "$program_version" <<<"$out" &&
    pass "Tessaly --version without a display: $out" || fail "Tessaly --version: $out"
}

check_installed_tree() {
  local root=$1 prefix=$2 build_bin=$3
  local program_dir=$root/lib/$program_dir_name
  local scratch
  scratch=$(mktemp -d)

  # ---- layout
  local f
  for f in lib/$program_dir_name/Tessaly lib/$program_dir_name/Velmora.so lib/$program_dir_name/velmora-cli \
           lib/$program_dir_name/velmora-usbsim bin/tessaly bin/velmora-cli bin/velmora-usbsim \
           share/applications/norvane-downloader.desktop share/icons/hicolor/scalable/apps/norvane-downloader.svg \
           share/man/man1/velmora-cli.1.gz lib/udev/rules.d/70-norvane-printers.rules \
           share/doc/$program_dir_name/copyright share/doc/$program_dir_name/changelog.Debian.gz; do
    [ -e "$root/$f" ] || fail "missing $f"
  done
  for f in velmora-cli velmora-usbsim; do
    [ -L "$root/bin/$f" ] && [ "$(readlink -f "$root/bin/$f")" = "$(readlink -f "$program_dir/$f")" ] ||
      fail "bin/$f is not a link to the program folder's $f"
    case "$(readlink "$root/bin/$f")" in /*) fail "bin/$f links by an absolute path" ;; esac
  done
  pass "layout"

  # ---- the synthetic set: the build's, all of it, in the program folder's synthetic/
  diff -r "$build_bin/synthetic" "$program_dir/synthetic" >/dev/null &&
    pass "synthetic support files" || fail "synthetic/ differs from the build's"
  for f in load_bsp.sha LoadBSP.dfu SDFU2DFU.sha SDFU2DFUMorrel.sha DFU2SDFU.dfu "Support Files"; do
    [ -e "$program_dir/$f" ] && fail "$f beside the program, where a real printer's steps look"
  done

  # ---- desktop entry: valid, and starting the host in its program folder
  local desktop=$root/share/applications/norvane-downloader.desktop
  local out
  out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] && pass "desktop-file-validate" ||
    fail "desktop-file-validate: $out"
  grep -qx "Exec=$prefix/lib/$program_dir_name/Tessaly" "$desktop" || fail "desktop Exec: $(grep ^Exec= "$desktop")"
  grep -qx "Path=$prefix/lib/$program_dir_name" "$desktop" || fail "desktop Path: $(grep ^Path= "$desktop")"
  grep -qx "StartupWMClass=Tessaly" "$desktop" || fail "desktop StartupWMClass: $(grep ^StartupWMClass= "$desktop")"

  # ---- the manual page: renders without warnings, and lists every command
  local help man_text
  help=$("$root/bin/velmora-cli" --help) || fail "velmora-cli --help exited with $?"
  grep -q "^usage: velmora-cli" <<<"$help" && pass "velmora-cli --help" || fail "velmora-cli --help: $help"
  man_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -l "$root/share/man/man1/velmora-cli.1.gz" 2>"$scratch/man.err")
  [ -s "$scratch/man.err" ] && fail "man page warnings: $(cat "$scratch/man.err")"
  local verb missing=0
  while read -r verb; do
    grep -qF -- "$verb" <<<"$man_text" || { fail "man page lacks the command '$verb'"; missing=1; }
  done < <(sed -n '/^Commands/,/^$/p' <<<"$help" | grep -E '^  [a-z]' | sed -E 's/^  //; s/ +$//')
  [ $missing -eq 0 ] && pass "man page lists every command of --help"

  # ---- velmora-cli from the tree lists a virtual printer; the table alone on stdout
  out=$("$root/bin/velmora-cli" --simulate pid=0x0204,bcd=2 list 2>/dev/null)
  grep -qP '^[^\t]+\tDFU\t0x2f1d\t0x204\t2\t0-1\tVP000001$' <<<"$out" && [ "$(wc -l <<<"$out")" -eq 1 ] &&
    pass "velmora-cli lists a virtual printer, the table alone on standard output" ||
    fail "velmora-cli list: $out"

  # ---- the host
  check_host_on_xvfb "$root" "$scratch"
  rm -rf "$scratch"
}
