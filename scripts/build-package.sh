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
"$ZENTRAK_ROOT/scripts/pack-deb.sh" "$build" "$out"
