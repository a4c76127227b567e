#!/usr/bin/env bash
# Builds the Windows program and its installer on this Debian machine:
#   build/windows/ZentrakFirmwareUpdater.exe
#   build/windows/ZentrakFirmwareUpdater-VERSION-setup.exe
#   build/windows/ZentrakFirmwareUpdaterSimulated.exe   the test program (tests/Windows); never shipped
#   build-windows.sh [--password-stdin] [BUILD_DIR]   builds in BUILD_DIR instead of build/windows
# Both are signed when a certificate is given (see scripts/windows-package.sh); its password is read
# from standard input with --password-stdin (as release.sh hands it on).
# Installs what is missing, then builds libusb, libpng and libjpeg-turbo for Windows from Debian 12's
# source packages. They are built once per set of versions and kept (in /var/cache/zentrak-windows
# when it is writable, so every checkout on this machine shares them).
# The program is built from Debian 12 on any host: against its JUCE 7.0.5, since JUCE 8 (Debian 13's)
# refuses MinGW-w64. On another release, Debian 12's JUCE package is fetched and kept with them.
source "$(dirname "${BASH_SOURCE[0]}")/signing-password.sh"
if [ "${1-}" = --password-stdin ]; then
    read_signing_password
    shift
fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ZENTRAK_ROOT/scripts/guards.sh"
# Each step below that fills the cache works in a scratch folder and moves its result into place at
# its end; interrupted, the script ends as when a step fails, and the step's folders go with it.
trap 'exit 130' INT
trap 'exit 143' TERM

ZENTRAK_PACKAGES+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nsis osslsigncode)
zentrak_install_packages

WINDOWS_BUILD=$(realpath -m "${1:-$ZENTRAK_ROOT/build/windows}")   # the installer script names files below it
HOST=x86_64-w64-mingw32

# apt with a sources list of our own: deb-src lines for the suites this machine installs from. The
# machine's own apt configuration and package lists stay untouched; ours are kept with the cache.
cache_root=${ZENTRAK_WINDOWS_CACHE:-/var/cache/zentrak-windows}
mkdir -p "$cache_root" 2>/dev/null && [ -w "$cache_root" ] || cache_root="$WINDOWS_BUILD/cache"
APT_DIR="$cache_root/apt"
APT_OPTIONS=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d"
             -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache" -o APT::Sandbox::User=root)

HOST_SUITE=$(. /etc/os-release && echo "$VERSION_CODENAME")
update_source_lists() {
    mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache"
    local file mirror
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] && sed 's/^Types:.*/Types: deb-src/' "$file" >"$APT_DIR/sources.list.d/$(basename "$file")"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$file" ] && sed -n 's/^deb /deb-src /p' "$file" >"$APT_DIR/sources.list.d/$(basename "$file").list"
    done
    # Elsewhere Debian 12 from the machine's Debian mirror: its sources, and its JUCE package.
    rm -f "$APT_DIR/sources.list.d/debian12.list"
    if [ "$HOST_SUITE" != bookworm ]; then
        mirror=$(zentrak_debian_mirror) || return
        printf 'deb %s bookworm main\ndeb-src %s bookworm main\n' "$mirror" "$mirror" >"$APT_DIR/sources.list.d/debian12.list"
    fi
    apt-get "${APT_OPTIONS[@]}" update -qq
}

# The three libraries' source packages as the release itself has them (with its point releases;
# the security suite's sources are not always fetchable from a mirror).
SOURCE_NAMES=(libusb-1.0 libpng1.6 libjpeg-turbo)
SOURCE_NAMES=("${SOURCE_NAMES[@]/%//bookworm}")

# Their name_version, from their .dsc files' names.
source_versions() {
    apt-get "${APT_OPTIONS[@]}" source --print-uris -qq "${SOURCE_NAMES[@]}" | grep -o "[^/' ]*\.dsc'" | sed "s/\.dsc'//"
}

# Runs a command with its output kept back, and shown only when it fails.
quietly() {
    local output
    output=$("$@" 2>&1) || { echo "$output" >&2; echo "error: failed: $*" >&2; return 1; }
}

# Unpacks the source package NAME (its .dsc in the current folder, Debian's patches applied) to DIR.
unpack() {
    dpkg-source --no-check -x "$(ls "$1"_*.dsc)" "$2" >/dev/null
}

build_dependencies() (
    [ ! -d "$DEPS" ] || exit 0   # built by another run while this one waited for the lock
    work=$(mktemp -d)
    zentrak_remove_at_end "$work" "$DEPS.partial"
    local prefix="$work/prefix"
    cd "$work"
    apt-get "${APT_OPTIONS[@]}" source --download-only -qq "${SOURCE_NAMES[@]}"
    local cross=(-DCMAKE_TOOLCHAIN_FILE="$ZENTRAK_ROOT/cmake/toolchains/mingw-w64.cmake"
                 -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DZENTRAK_WINDOWS_DEPS="$prefix")

    echo "Building libusb for Windows ..."
    unpack libusb-1.0 libusb
    (cd libusb && quietly ./configure --host=$HOST --prefix="$prefix" --disable-shared --enable-static \
        CC=$HOST-gcc-posix && quietly make -j"$(nproc)" install)

    echo "Building libpng for Windows ..."
    unpack libpng1.6 libpng
    quietly cmake -S libpng -B libpng-build "${cross[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF
    quietly cmake --build libpng-build --target install --parallel "$(nproc)"

    echo "Building libjpeg-turbo for Windows ..."
    unpack libjpeg-turbo libjpeg
    quietly cmake -S libjpeg -B libjpeg-build "${cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    quietly cmake --build libjpeg-build --target install --parallel "$(nproc)"
    # The framework's JPEG loader includes the library's internal header too, as Debian installs it.
    cp libjpeg/jpegint.h "$prefix/include/"
    # It also includes jpeglib.h inside a namespace of its own, after the Windows headers: the
    # 'boolean' type must be declared there too, not skipped because the Windows headers have one.
    sed -i '/^#ifndef __RPCNDR_H__/,/^#endif/{/^#ifndef __RPCNDR_H__/d;/^#endif/d}' "$prefix/include/jconfig.h"
    grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"

    # The libraries' pkg-config and CMake files name the folder they were installed to: their home now.
    grep -rlF "$prefix" "$prefix" | xargs sed -i "s|$prefix|$DEPS|g"
    rm -rf "$DEPS.partial"
    cp -a "$prefix" "$DEPS.partial"
    mv "$DEPS.partial" "$DEPS"
)

# with_cache_lock COMMAND...: COMMAND while this run alone uses the cache (another one may be filling
# it, or updating its package lists).
with_cache_lock() (
    zentrak_lock "$cache_root/.lock" "the Windows libraries' cache"
    "$@"
)

# The newest complete library set in the cache: a set moved into place with its libusb core and its
# notices beside it (not one of those itself, nor a step's half-moved result).
newest_library_set() {
    local set
    while IFS= read -r set; do
        set=${set%/}
        case $set in *.libusb-core|*.notices|*.partial) continue ;; esac
        if [ -d "$set.libusb-core" ] && [ -d "$set.notices" ]; then echo "$set"; return; fi
    done < <(ls -dt "$cache_root"/libusb-1.0_*/ 2>/dev/null)
}

mkdir -p "$WINDOWS_BUILD"
# Built once per set of source versions; without the network, the last set built serves.
if with_cache_lock update_source_lists; then
    DEPS="$cache_root/$(with_cache_lock source_versions | sed 's/%2b/+/g' | tr '\n:' ',-' | sed 's/,$//')"
else
    DEPS=$(newest_library_set)
    [ -n "$DEPS" ] || { echo "error: cannot reach Debian's package mirror for the libraries' sources," \
                             "and $cache_root holds no complete set of them" >&2; exit 1; }
    echo "Debian's package mirror cannot be reached: the libraries built last serve, $DEPS" >&2
fi
[ -d "$DEPS" ] || with_cache_lock build_dependencies

# --- The test program's libusb (tests/Windows) ---------------------------------------------------
# libusb's core (io, sync, descriptors, its Windows events and threads) built as the libraries are,
# without its OS backend, and the internal headers a backend is compiled against: the test program
# links it with the simulated Zentrak's backend (Simulator/windows). What ships never links it.
build_libusb_core() (
    [ ! -d "$LIBUSB_CORE" ] || exit 0
    work=$(mktemp -d)
    zentrak_remove_at_end "$work" "$LIBUSB_CORE.partial"
    cd "$work"
    apt-get "${APT_OPTIONS[@]}" source --download-only -qq libusb-1.0/bookworm
    unpack libusb-1.0 libusb
    echo "Building libusb's core for the Windows test program ..."
    (cd libusb && quietly ./configure --host=$HOST --disable-shared --enable-static CC=$HOST-gcc-posix &&
        quietly make -j"$(nproc)" -C libusb)
    local core="$work/core"
    mkdir -p "$core/lib" "$core/include/os"
    $HOST-ar rcs "$core/lib/libusb-1.0-core.a" libusb/libusb/{core,descriptor,hotplug,io,strerror,sync}.o \
        libusb/libusb/os/{events_windows,threads_windows}.o
    cp libusb/config.h libusb/libusb/{libusb,libusbi,version,version_nano}.h "$core/include/"
    cp libusb/libusb/os/{events_windows,threads_windows}.h "$core/include/os/"
    rm -rf "$LIBUSB_CORE.partial"
    mv "$core" "$LIBUSB_CORE.partial"
    mv "$LIBUSB_CORE.partial" "$LIBUSB_CORE"
)
LIBUSB_CORE="$DEPS.libusb-core"
[ -d "$LIBUSB_CORE" ] || with_cache_lock build_libusb_core
# --- end of the test program's libusb ------------------------------------------------------------

# The libraries' copyright files, from their source packages, for the installer's notices.
copyright_files() (
    [ ! -d "$NOTICES" ] || exit 0
    work=$(mktemp -d)
    zentrak_remove_at_end "$work" "$NOTICES.partial"
    cd "$work"
    apt-get "${APT_OPTIONS[@]}" source --download-only -qq "${SOURCE_NAMES[@]}"
    mkdir notices
    for name in "${SOURCE_NAMES[@]%/*}"; do
        tar -xOf "$(ls "$name"_*.debian.tar.*)" debian/copyright >"notices/$name.copyright"
    done
    mv notices "$NOTICES.partial"
    mv "$NOTICES.partial" "$NOTICES"
)
NOTICES="$DEPS.notices"
[ -d "$NOTICES" ] || with_cache_lock copyright_files

# JUCE 7.0.5: this machine's on Debian 12; elsewhere Debian 12's package, unpacked into the cache
# with the paths its CMake files name moved there (its juceaide runs on the later release too).
JUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
fetch_juce() (
    [ ! -d "$juce_home" ] || exit 0
    work=$(mktemp -d)
    zentrak_remove_at_end "$work" "$juce_home.partial"
    (cd "$work" && apt-get "${APT_OPTIONS[@]}" download -qq juce-modules-source/bookworm juce-modules-source-data/bookworm)
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/tree"; done
    grep -rlF /usr/ "$work/tree/usr/lib/x86_64-linux-gnu/cmake" | xargs sed -i -E \
        "s#/usr/(share/juce|lib/x86_64-linux-gnu/juce|lib/x86_64-linux-gnu/cmake)#$juce_home/usr/\\1#g"
    rm -rf "$juce_home.partial"
    mv "$work/tree" "$juce_home.partial"
    mv "$juce_home.partial" "$juce_home"
)
if [ "$HOST_SUITE" != bookworm ]; then
    juce_home="$cache_root/juce-7.0.5"
    [ -d "$juce_home" ] || with_cache_lock fetch_juce   # one fetch at a time, as for the libraries
    JUCE_DIR="$juce_home$JUCE_DIR"
fi

echo "=== windows build ==="
zentrak_build "$WINDOWS_BUILD" -DCMAKE_TOOLCHAIN_FILE="$ZENTRAK_ROOT/cmake/toolchains/mingw-w64.cmake" \
    -DJUCE_DIR="$JUCE_DIR" \
    -DZENTRAK_WINDOWS_DEPS="$DEPS" -DCMAKE_BUILD_TYPE=Release -DZENTRAK_WINDOWS_NOTICES="$NOTICES" \
    -DZENTRAK_WINDOWS_LIBUSB_CORE="$LIBUSB_CORE"   # the test program's libusb (see above)

echo "=== windows installer ==="
with_signing_password "$ZENTRAK_ROOT/scripts/windows-package.sh" "$WINDOWS_BUILD" "$WINDOWS_BUILD"

echo "The program imports these DLLs, all part of Windows:"
$HOST-objdump -p "$WINDOWS_BUILD/ZentrakFirmwareUpdater.exe" | sed -n 's/^\tDLL Name: /  /p'
