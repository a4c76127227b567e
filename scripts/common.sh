# Shared by run-updater.sh, run-tests.sh and build-package.sh: install what is missing, then configure and build.
set -euo pipefail

ZENTRAK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian packages the build, the simulated Zentrak, the window tests and the package test need.
# Names both Debian 12 and Debian 13 have: no versions that only one release ships (libclang-rt-dev
# is the runtime of the release's default clang).
ZENTRAK_PACKAGES=(
    build-essential cmake pkg-config git
    juce-modules-source libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev fonts-dejavu-core
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libusb-1.0-0-dev umockdev libumockdev-dev libglib2.0-dev
    libgtest-dev libgmock-dev googletest
    dfu-util xvfb xdotool x11-utils imagemagick python3 openbox icewm
    libclang-rt-dev clang
    tesseract-ocr ccache
    debootstrap lintian locales
)

zentrak_install_packages() {
    local missing=()
    local p
    for p in "${ZENTRAK_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
        echo "       run this command as root, or: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} ..."
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# zentrak_build DIR [cmake args...]: configure (once) and build into DIR; every target, or those
# ZENTRAK_BUILD_TARGETS names.
zentrak_build() {
    local dir=$1; shift
    # Compiled objects are cached between builds and checkouts (paths below the checkout are
    # made relative, so another clone of the project hits the same entries), unless the caller
    # sets CCACHE_BASEDIR (scripts/release.sh sets it empty).
    export CCACHE_BASEDIR="${CCACHE_BASEDIR-$ZENTRAK_ROOT}" CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
    cmake -S "$ZENTRAK_ROOT" -B "$dir" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)" ${ZENTRAK_BUILD_TARGETS:+--target $ZENTRAK_BUILD_TARGETS}
}
