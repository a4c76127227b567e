#!/usr/bin/env bash
# The Debian package of a configured and built tree, the same bytes whatever the umask of whoever
# makes it: pack-deb.sh BUILD_DIR OUT_DIR writes OUT_DIR/NAME_VERSION_amd64.deb and prints its path.
# cpack gives the folders it installs into, and the package's own members, the modes the umask
# leaves (under 027 folders users cannot read), so it runs under 022. Its file times are the
# release's (SOURCE_DATE_EPOCH, the release date's unless given).
set -euo pipefail
build=$1 out=$2
[ -n "$out" ] || { echo "error: OUT_DIR is empty" >&2; exit 2; }
source "$build/release-facts.sh"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$ZENTRAK_SOURCE_DATE_EPOCH}
umask 022
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; exit 1; }
rm -rf --one-file-system "$out/_CPack_Packages" "$out/cpack.log"
ls "$out"/*.deb
