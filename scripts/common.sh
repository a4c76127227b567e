# Shared by run-updater.sh, run-tests.sh and build-package.sh: install what is missing, then configure and build.
set -euo pipefail

ZENTRAK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian packages the program and the simulated Zentrak need to build and run (scripts/run-updater.sh,
# scripts/build-package.sh), then those the tests add (dfu-util, the X server and the tools that look
# at it, clang for the fuzz targets, the Debian roots' tools); ZENTRAK_PACKAGES is both. Names both
# Debian 12 and Debian 13 have: no versions that only one release ships (libclang-rt-dev is the
# runtime of the release's default clang). imagemagick makes the package's icons when the build
# configures.
ZENTRAK_PROGRAM_PACKAGES=(
    build-essential cmake pkg-config ccache imagemagick
    juce-modules-source libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev fonts-dejavu-core
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libusb-1.0-0-dev umockdev libumockdev-dev libglib2.0-dev
    cmark   # the troubleshooting page as HTML, which the build makes for the package
)
ZENTRAK_TEST_PACKAGES=(
    git libgtest-dev libgmock-dev googletest
    dfu-util xvfb xauth xdotool x11-utils x11-xserver-utils python3 python3-pytest openbox icewm fluxbox i3-wm
    mutter xfwm4 marco mate-settings-daemon-common   # the big desktops' window managers
    libclang-rt-dev clang
    tesseract-ocr
    debootstrap lintian locales
)
ZENTRAK_PACKAGES=("${ZENTRAK_PROGRAM_PACKAGES[@]}" "${ZENTRAK_TEST_PACKAGES[@]}")

# zentrak_install_packages [PACKAGE...]: installs those missing of the packages named, or of
# ZENTRAK_PACKAGES. As another user than root it stops with the line that installs them.
zentrak_install_packages() {
    local wanted=("$@") missing=() p
    [ $# -gt 0 ] || wanted=("${ZENTRAK_PACKAGES[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        local install="apt-get install --no-install-recommends ${missing[*]}"
        echo "error: these Debian packages are missing: ${missing[*]}" >&2
        if command -v sudo >/dev/null; then
            echo "       install them, then run this again: sudo $install" >&2
        else
            echo "       install them (as root, with its password), then run this again: su -c '$install'" >&2
        fi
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

# zentrak_debian_mirror [APT_DIR]: prints the Debian mirror this machine's apt installs its release
# from: the first deb source for the release itself (not its -security or -updates suites) in
# APT_DIR's (/etc/apt's) sources.list, sources.list.d/*.list (deb lines) and sources.list.d/*.sources
# (deb822 stanzas' URIs), as apt reads them. DEBIAN_MIRROR, when set, is taken instead. Without
# one it says so and returns 1.
zentrak_debian_mirror() {
    local apt=${1:-/etc/apt} mirror="" release file files=()
    if [ -n "${DEBIAN_MIRROR:-}" ]; then
        echo "$DEBIAN_MIRROR"
        return
    fi
    release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for file in "$apt/sources.list" "$apt"/sources.list.d/*.list "$apt"/sources.list.d/*.sources; do
        [ -f "$file" ] && files+=("$file")
    done
    [ ${#files[@]} -eq 0 ] || mirror=$(awk -v release="$release" '
        function debian_suite(suite) { return suite == release || suite ~ /^(stable|testing|unstable|sid)$/ }
        function found(uri) { print uri; done = 1; exit }
        function stanza_end(  i, s, u) {
            if (!done && types ~ /(^| )deb( |$)/ && tolower(enabled) !~ /^(no|false)$/)
                for (i = split(suites, s, " "); i > 0; i--)
                    if (debian_suite(s[i])) { split(uris, u, " "); found(u[1]) }
            types = uris = suites = enabled = ""
        }
        FNR == 1 { stanza_end() }
        FILENAME ~ /\.list$/ {
            sub(/#.*/, ""); sub(/\[[^]]*\]/, "")
            if ($1 == "deb" && debian_suite($3)) found($2)
            next
        }
        /^#/ { next }
        /^[ \t]*$/ { stanza_end(); next }
        { field = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value) }
        field == "types:" { types = value } field == "uris:" { uris = value }
        field == "suites:" { suites = value } field == "enabled:" { enabled = value }
        END { stanza_end() }' "${files[@]}")
    if [ -z "$mirror" ]; then
        echo "error: no Debian mirror for ${release:-this release} in $apt/sources.list or $apt/sources.list.d/:" \
             "add the one apt should install from, or set DEBIAN_MIRROR" >&2
        return 1
    fi
    echo "${mirror%/}"
}

# The release facts that still hold a placeholder, one a line (cmake/Placeholders.cmake); nothing
# when every one is real.
zentrak_placeholders() {
    cmake -DSOURCE_DIR="$ZENTRAK_ROOT" -P "$ZENTRAK_ROOT/cmake/Placeholders.cmake" 2>&1
}
