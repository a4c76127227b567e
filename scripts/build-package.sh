#!/usr/bin/env bash
# Installs what is missing, builds the updater and makes its Debian package in build/package/.
#   sudo apt install ./build/package/zentrak-firmware-updater_2.0.0_amd64.deb   installs it
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zentrak_install_packages

build="$ZENTRAK_ROOT/build/plain"
zentrak_build "$build" -DZENTRAK_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo
cpack --config "$build/CPackConfig.cmake" -B "$ZENTRAK_ROOT/build/package" >/dev/null
rm -rf "$ZENTRAK_ROOT/build/package/_CPack_Packages"
ls "$ZENTRAK_ROOT"/build/package/*.deb
