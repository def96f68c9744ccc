#!/usr/bin/env bash
# cmake --install into a scratch prefix, then the installed tree's checks:
# layout, support files, desktop entry, manual page, velmora-cli and the host.
#   check_install.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/installed_tree.sh"
require_tool desktop-file-validate
require_tool xvfb-run
require_tool xwininfo

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/P" >"$prefix/install.log" 2>&1 || {
  cat "$prefix/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
check_installed_tree "$prefix/P" "$prefix/P" "$build/bin"
[ "$failures" -eq 0 ] && echo "all install checks passed" || { echo "$failures install checks failed" >&2; exit 1; }
