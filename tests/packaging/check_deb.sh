#!/usr/bin/env bash
# The Debian package: cpack -G DEB from the build, its control fields, lintian,
# then the unpacked package (dpkg-deb -x) checked as an installed tree.
#   check_deb.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/installed_tree.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate xvfb-run xwininfo; do require_tool $tool; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made ${#debs[@]} packages" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb") in $((SECONDS - start)) s"

# ---- control fields: the libraries the programs link, and Qt's X11 plug-in
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6widgets6 libqt6gui6 libusb-1.0-0 qt6-qpa-plugins zlib1g libssl3 libc6; do
  grep -qE "(^|, )$want( |,|$)" <<<"$depends" || fail "Depends lacks $want: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = norvane-downloader ] || fail "package name $(dpkg-deb -f "$deb" Package)"
pass "Depends: $depends"

# ---- lintian: no errors (warnings are listed in the README)
start=$SECONDS
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
status=$?
echo "lintian in $((SECONDS - start)) s:"; sed 's/^/  /' "$work/lintian.log"
[ $status -eq 0 ] && pass "lintian: no errors" || fail "lintian exited with $status"

# ---- the unpacked package
dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }
check_installed_tree "$work/root/usr" /usr "$build/bin"
[ "$failures" -eq 0 ] && echo "all package checks passed" || { echo "$failures package checks failed" >&2; exit 1; }
