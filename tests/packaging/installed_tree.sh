# Checks of an installed program tree, shared by the install check and the
# package check. Source it; call check_installed_tree ROOT PREFIX BUILD_BIN
#   ROOT       where the tree lies on disk (P, or the unpacked package's usr)
#   PREFIX     the prefix the tree was installed for (P, or /usr)
#   BUILD_BIN  the build's bin folder, whose support files the tree must hold
# Every failed check is counted in $failures and said on stderr.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

require_tool() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (bash tools/install-deps.sh installs it)" >&2; exit 1; }
}

program_dir_name=norvane-downloader
frame_title="Norvane RUV Irezedorar V2.3.1"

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
          if xwininfo -root -tree 2>/dev/null | grep -F "\"$2\"" >/dev/null; then found=yes; break; fi
          sleep 0.1
        done
        wait $host; status=$?
        echo "window: $found"
        exit $status' sh "$root" "$frame_title"
  ) >"$log" 2>&1
  local status=$?
  if [ $status -ne 0 ]; then fail "host exited with $status: $(cat "$log")"; return; fi
  grep -q "Cannot locate required plugin" "$log" && fail "host found no plug-in: $(cat "$log")"
  grep -q "^window: yes" "$log" && pass "host showed its window \"$frame_title\"" ||
    fail "no window \"$frame_title\" on the virtual screen: $(cat "$log")"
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

  # ---- support files: the build's, all of them, in the program folder
  if [ -d "$build_bin/Support Files" ]; then
    diff -r "$build_bin/Support Files" "$program_dir/Support Files" >/dev/null &&
      pass "Support Files" || fail "Support Files differ from the build's"
  fi
  for f in load_bsp.sha LoadBSP.dfu SDFU2DFU.sha SDFU2DFUMorrel.sha DFU2SDFU.dfu; do
    if [ -f "$build_bin/$f" ]; then cmp -s "$build_bin/$f" "$program_dir/$f" || fail "$f not beside the program"; fi
  done

  # ---- desktop entry: valid, and starting the host in its program folder
  local desktop=$root/share/applications/norvane-downloader.desktop
  local out
  out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] && pass "desktop-file-validate" ||
    fail "desktop-file-validate: $out"
  grep -qx "Exec=$prefix/lib/$program_dir_name/Tessaly" "$desktop" || fail "desktop Exec: $(grep ^Exec= "$desktop")"
  grep -qx "Path=$prefix/lib/$program_dir_name" "$desktop" || fail "desktop Path: $(grep ^Path= "$desktop")"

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

  # ---- velmora-cli from the tree lists a virtual printer
  out=$("$root/bin/velmora-cli" --simulate pid=0x0204,bcd=2 list 2>&1)
  grep -qP '\tDFU\t0x2f1d\t0x204\t2\t0-1\tVP000001$' <<<"$out" && pass "velmora-cli lists a virtual printer" ||
    fail "velmora-cli list: $out"

  # ---- the host
  check_host_on_xvfb "$root" "$scratch"
  rm -rf "$scratch"
}
