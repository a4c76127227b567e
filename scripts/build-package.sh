#!/usr/bin/env bash
# Installs what is missing, builds the updater and makes its Debian package in build/package/.
#   sudo apt install ./build/package/zentrak-firmware-updater_*_amd64.deb   installs it
#   build-package.sh [BUILD_DIR [OUT_DIR]]   builds in BUILD_DIR (build/package-build) and writes the
#                                            package to OUT_DIR (build/package)
# The package holds only the program and its files: its tree is its own, configured without the
# simulated Zentrak and the tests (quicker to build), and never the test command's build/plain.
# Run as root in another user's checkout, it gives what it made below build/ back to the
# checkout's owner, whose own runs then write there as before. It says when the package carries
# the release facts' placeholders (a trial package; scripts/release.sh refuses them).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zentrak_install_packages "${ZENTRAK_PROGRAM_PACKAGES[@]}"

build=${1:-$ZENTRAK_ROOT/build/package-build}
out=${2:-$ZENTRAK_ROOT/build/package}

owner=$(stat -c %u:%g "$ZENTRAK_ROOT")
made_build_folder=false
[ -e "$ZENTRAK_ROOT/build" ] || made_build_folder=true
give_back() {   # what this run made below the checkout's build/, to the checkout's owner
    local dir
    [ "$(id -u)" -eq 0 ] && [ "${owner%%:*}" -ne 0 ] || return 0
    ! $made_build_folder || [ ! -d "$ZENTRAK_ROOT/build" ] || chown "$owner" -- "$ZENTRAK_ROOT/build"
    for dir in "$build" "$out"; do
        case $(realpath -m -- "$dir")/ in
            "$ZENTRAK_ROOT/build/"*) [ ! -e "$dir" ] || chown -R --no-dereference "$owner" -- "$dir" ;;
        esac
    done
}
trap give_back EXIT

placeholders=$(zentrak_placeholders)
if [ -n "$placeholders" ]; then
    echo "warning: this package carries the release facts' placeholders (fine for a trial, not for users;" \
         "README, Making a release):"
    echo "$placeholders" | sed 's/^/  /'
fi
zentrak_build "$build" -DZENTRAK_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRAK_SIMULATOR_AND_TESTS=OFF
"$ZENTRAK_ROOT/scripts/pack-deb.sh" "$build" "$out"
