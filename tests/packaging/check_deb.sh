#!/usr/bin/env bash
# The Debian packages: cpack -G DEB from the build, their control fields,
# lintian, then the unpacked main package (dpkg-deb -x) on its own - no test
# tool, no synthetic file, hardened binaries, its documents - and with the
# -sim package unpacked over it, checked as an installed tree.
#   check_deb.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/installed_tree.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate xvfb-run xwininfo xprop readelf appstreamcli; do
  require_tool $tool
done

# Lintian tags kept, each with its reason in the README ("The Debian packages").
lintian_kept=(
  maintscript-calls-ldconfig
  initial-upload-closes-no-bugs
  no-manual-page
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
main=("$work"/out/norvane-downloader_*.deb)
sim=("$work"/out/norvane-downloader-sim_*.deb)
[ -f "${main[0]}" ] && [ -f "${sim[0]}" ] || { echo "FAIL: cpack made $(ls "$work/out")" >&2; exit 1; }
main=${main[0]} sim=${sim[0]}
echo "packages: $(basename "$main") $(basename "$sim") in $((SECONDS - start)) s"

# ---- control fields: the libraries the programs link, Qt's X11 plug-in; no emulation library in the main one
depends=$(dpkg-deb -f "$main" Depends)
for want in libqt6widgets6 libqt6gui6 libusb-1.0-0 qt6-qpa-plugins zlib1g libssl3 libc6; do
  grep -qE "(^|, )$want( |,|$)" <<<"$depends" || fail "Depends lacks $want: $depends"
done
grep -qiE "umockdev|usbsim" <<<"$depends" && fail "the main package depends on the emulation: $depends"
[ "$(dpkg-deb -f "$main" Package)" = norvane-downloader ] || fail "package name $(dpkg-deb -f "$main" Package)"
[ "$(dpkg-deb -f "$main" Version)" = "$program_version-1" ] || fail "version $(dpkg-deb -f "$main" Version)"
pass "main Depends: $depends"
depends=$(dpkg-deb -f "$sim" Depends)
for want in "norvane-downloader (= $program_version-1)" umockdev libumockdev0; do
  grep -qF "$want" <<<"$depends" || fail "-sim Depends lacks $want: $depends"
done
pass "-sim Depends: $depends"

# ---- lintian: no error, no warning but the kept ones
start=$SECONDS
lintian --fail-on error,warning --suppress-tags "$(IFS=,; echo "${lintian_kept[*]}")" --tag-display-limit 0 \
  "$main" "$sim" >"$work/lintian.log" 2>&1
status=$?
echo "lintian in $((SECONDS - start)) s:"; sed 's/^/  /' "$work/lintian.log"
[ $status -eq 0 ] && pass "lintian: no errors, no warnings beyond the kept ones" || fail "lintian exited with $status"

# ---- the site folder is no package's: nothing under var/ or etc/, no
# maintainer script that touches it, so an upgrade or a purge keeps the
# vendor's files a site put there
for deb in "$main" "$sim"; do
  owned=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -E '^\./(var|etc)/')
  [ -z "$owned" ] || fail "$(basename "$deb") owns $owned"
  dpkg-deb -e "$deb" "$work/control-$(basename "$deb")"
  while read -r script; do
    fail "$(basename "$script") of $(basename "$deb") names the site folder"
  done < <(grep -l "var/lib/norvane-downloader" "$work/control-$(basename "$deb")"/{preinst,postinst,prerm,postrm} 2>/dev/null)
done
pass "no package owns or touches the site folder"

# ---- the changelog follows the project's version
zcat "$build/packaging/changelog.Debian.gz" | head -n 1 | grep -qF "($program_version-1)" ||
  fail "changelog: $(zcat "$build/packaging/changelog.Debian.gz" | head -n 1)"

# ---- the unpacked main package alone, then with the -sim package over it
dpkg-deb -x "$main" "$work/root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }
check_main_tree "$work/root/usr"
dpkg-deb -x "$sim" "$work/root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }
check_installed_tree "$work/root/usr" /usr "$build/bin"
[ "$failures" -eq 0 ] && echo "all package checks passed" || { echo "$failures package checks failed" >&2; exit 1; }
