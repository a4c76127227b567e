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
    cmark   # the troubleshooting page as HTML, for the package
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
