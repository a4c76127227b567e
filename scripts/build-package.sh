#!/usr/bin/env bash
# Installs what is missing, builds the updater and makes its Debian package in build/package/.
#   sudo apt install ./build/package/zentrak-firmware-updater_*_amd64.deb   installs it
#   build-package.sh [BUILD_DIR [OUT_DIR]]   builds in BUILD_DIR (build/plain) and writes the package
#                                            to OUT_DIR (build/package)
# The package holds only the program and its files: a BUILD_DIR of its own is configured without
# the simulated Zentrak and the tests, which makes it quicker to build.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zentrak_install_packages

build=${1:-$ZENTRAK_ROOT/build/plain}
out=${2:-$ZENTRAK_ROOT/build/package}
options=(-DZENTRAK_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ $# -ge 1 ] && options+=(-DZENTRAK_SIMULATOR_AND_TESTS=OFF)
zentrak_build "$build" "${options[@]}"
# The package's file times are the build's (cpack reads SOURCE_DATE_EPOCH), so it is the same each time.
source "$build/release-facts.sh"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$ZENTRAK_SOURCE_DATE_EPOCH}
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
