#!/usr/bin/env bash
# The README's test command in a fresh Debian 13 ("trixie") root, as a newcomer on that release runs
# it: its packages installed there by the command's own step, the plain build against Debian 13's
# compiler, JUCE and libusb, and that build's tests on an X server of the root's own.
#   in-root.sh SOURCE_DIR OUT_DIR [--end-to-end | CTEST ARGS]
# With no CTEST ARGS every test of the plain build runs (the test command's whole plain run there).
# --end-to-end builds the program and the simulated Zentrak only and runs the end-to-end cases (which
# include the README's demo command): the test command's own run in the root, its time bounded.
# The root's base (debootstrap's minimal system with the command's packages installed) is made once
# and kept in /var/cache/zentrak-debian13/ with the root's compiler cache; each run unpacks a fresh
# root from it. Needs root (debootstrap, chroot, mounts) and, the first time, Debian's mirror.
# ZENTRAK_ROOT_RELEASE=bookworm does the same in a Debian 12 root (from a Debian 13 machine).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() { echo "FAILED: $*" >&2; exit 1; }
export STARTED=${STARTED:-$(date +%s)}
step() { printf '%s +%ss %s\n' "$(date +%T)" "$(($(date +%s) - STARTED))" "$*"; }

release=${ZENTRAK_ROOT_RELEASE:-trixie}
case $release in
    trixie)   name="Debian 13" ;;
    bookworm) name="Debian 12" ;;
    *)        echo "ZENTRAK_ROOT_RELEASE: bookworm or trixie, not $release" >&2; exit 2 ;;
esac
export ZENTRAK_ROOT_CACHE=${ZENTRAK_DEBIAN13_CACHE:-/var/cache/zentrak-debian13} ROOT_TOOLS=
source "$here/../Package/debian-root.sh"
source "$here/../../scripts/guards.sh"

ROOT_ENVIRONMENT=(CCACHE_DIR=/var/cache/ccache DEBIAN_FRONTEND=noninteractive PYTHONDONTWRITEBYTECODE=1)
# The system's file systems, the checkout at its own path, apt's downloads and the compiler cache;
# the package test's roots (any release's, the host's too) and the Windows build's libraries (this
# release's toolchain's) are kept between runs as well.
mount_root() {
    local cache=$ZENTRAK_ROOT_CACHE package_roots=/var/cache/zentrak-package-test
    # The root a mount point of its own, so that the package test can make its namespace private there.
    mount --bind "$root" "$root"
    mount_root_systems "$source" "$package_roots"
    mkdir -p "$cache/ccache" "$root/var/cache/ccache" "$cache/windows-$release" "$root/var/cache/zentrak-windows"
    mount --bind "$cache/ccache" "$root/var/cache/ccache"
    mount --bind "$cache/windows-$release" "$root/var/cache/zentrak-windows"
}

# Each in a mount namespace of its own, so that its mounts end with it whatever happens.
case "${1:-}" in
--install)   # SOURCE ROOT: the base's setup, the README commands' own first step
    source=$2 root=$3
    exec unshare --mount --propagation private "$0" --install-inside "$source" "$root"
    ;;
--install-inside)
    source=$2 root=$3
    mount_root
    # A scratch root: dpkg need not sync each file it writes (minutes on a busy machine).
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/scratch-root"
    in_root bash -c "source '$source/scripts/common.sh' && zentrak_install_packages"
    exit
    ;;
--inside)    # SOURCE OUT [CTEST ARGS]; a process namespace too, so nothing started here outlives it
    source=$2 out=$3 root=$3/root; shift 3
    mount_root
    # The root's build tree is its own, in place of the checkout's build/ (the host's builds stay).
    mkdir -p "$out/build"
    mount --bind "$out/build" "$root$source/build"
    # An X server of the root's own (the tests' starter, tests/common/xserver.py), on a display no
    # other server has; it ends with this process namespace.
    display=$(in_root python3 "$source/tests/common/xserver.py" 1280x1024x24 /tmp/xvfb.log 10) ||
        { cat "$root/tmp/xvfb.log"; fail "Xvfb did not start in the root"; }
    targets=()
    if [ "${1:-}" = --end-to-end ]; then
        targets=(ZENTRAK_BUILD_TARGETS="ZentrakFirmwareUpdater zentrak-sim")
        # Not device-command: it starts the README's run command under zentrak-sim, so the command's
        # cmake runs under umockdev's preload, whose table of descriptors Debian 13's umockdev lets
        # cmake overflow (cmake aborts: "fd_map_add(): overflow"). demo runs the same command with
        # its build outside the preload.
        set -- -R '^EndToEnd\.' -E '^EndToEnd\.device-command(-under-.*)?$'
    fi
    step "the README's test command in the root: its plain build${targets:+ (the program and zentrak-sim)}, then ctest $*"
    in_root ZENTRAK_USE_DISPLAY=1 DISPLAY=":${display% *}" ZENTRAK_BUILDS=plain ZENTRAK_CTEST_ARGS="$*" "${targets[@]}" \
        "$source/scripts/run-tests.sh"
    exit
    ;;
esac

# The base's setup: the command's packages installed into the fresh root.
install_into_base() {
    "$0" --install "$source" "$1"
}
# The base: made here when no other run has made it (or is making it: then this waits for it).
root_base() {
    [ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
    for tool in debootstrap unshare; do
        command -v $tool >/dev/null || fail "$tool is missing (scripts/common.sh installs it)"
    done
    local packages
    packages=$(bash -c "source '$source/scripts/common.sh' && echo \"\${ZENTRAK_PACKAGES[*]}\"")
    debian_root_base $release install_into_base "$packages"
}
if [ "${1:-}" = --prepare ]; then   # SOURCE: only the base, made ahead of a run
    source=$(cd "$2" && pwd)
    step "preparing the $name root"
    root_base >/dev/null
    step "the $name root is ready"
    exit
fi

[ $# -ge 2 ] || { echo "usage: $0 SOURCE_DIR OUT_DIR [--end-to-end | CTEST ARGS]" >&2; exit 2; }
source=$(cd "$1" && pwd) out=$2; shift 2
[ -n "$out" ] || { echo "error: OUT_DIR is empty" >&2; exit 2; }
mkdir -p "$out" "$source/build"   # the latter where the root's build tree is put
# One run at a time in OUT_DIR: it holds the root, the display file and the build tree.
zentrak_lock "$out/.lock" "$out"
zentrak_remove_folder "$out/root"   # one an interrupted run left; refused, before anything is made, when not ours

step "the $name root"
base=$(root_base) || fail "the $name root's base could not be made"
zentrak_make_folder "$out/root"
tar -C "$out/root" -xf "$base"

status=0
unshare --mount --propagation private --pid --fork "$0" --inside "$source" "$out" "$@" || status=$?
zentrak_remove_folder "$out/root"
step "done"
exit $status
