# Sourced by install-test.sh and the Debian 13 build root: scratch Debian roots.
# A root's base (debootstrap's minimal system plus what the checks need) is made once and kept as a
# tarball outside every checkout, so each clone and each run unpacks it in seconds; the packages apt
# fetches into it are kept beside it.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"   # the machine's Debian mirror
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/guards.sh"   # the steps' clean-up
ZENTRAK_ROOT_CACHE=${ZENTRAK_ROOT_CACHE:-/var/cache/zentrak-package-test}
# What the checks run inside the root: the validators, udev, and what zentrak-sim needs (umockdev).
ROOT_TOOLS=${ROOT_TOOLS-desktop-file-utils,appstream,udev,umockdev,libumockdev0}

# in_root COMMAND...: COMMAND in the root at $root, with an environment of its own (and the
# NAME=value words of the array ROOT_ENVIRONMENT).
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "${ROOT_ENVIRONMENT[@]}" "$@"
}

# mount_root_systems [PATH...]: in the root at $root, the system's file systems, apt's downloads
# kept in the cache, the machine's name servers, and each PATH of this machine at the same path.
# Called in a mount namespace of its own, whose end unmounts them whatever happens.
mount_root_systems() {
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mkdir -p "$ZENTRAK_ROOT_CACHE/apt-archives/partial"
    mount --bind "$ZENTRAK_ROOT_CACHE/apt-archives" "$root/var/cache/apt/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    local path
    for path; do
        mkdir -p "$path" "$root$path"
        mount --bind "$path" "$root$path"
    done
}

# debian_root_base SUITE [SETUP KEY]: prints the path of the base tarball of Debian SUITE (bookworm,
# trixie), making it when it is not there yet. SETUP, when given, is a command, one word (a
# function's name, so that paths with blanks stay whole), run with the fresh root's path before it
# is packed; KEY stands for what SETUP installs, so that a change to it makes a new base.
# When a step fails it returns non-zero, keeps nothing and leaves no staging folder; callers check
# (it runs in a command substitution, where errexit does not reach).
debian_root_base() {
    local suite=$1 setup=${2:-} key tarball lock
    DEBIAN_MIRROR=$(zentrak_debian_mirror) || return
    key=$(printf '%s %s' "$DEBIAN_MIRROR" "$ROOT_TOOLS${setup:+ $3}" | sha256sum | cut -c1-12)
    tarball="$ZENTRAK_ROOT_CACHE/$suite-$key.tar"
    mkdir -p "$ZENTRAK_ROOT_CACHE" || return
    # One maker at a time: another run (or the test command's early start) may be making it now.
    exec {lock}>"$ZENTRAK_ROOT_CACHE/.lock-$suite-$key"
    flock "$lock" || return
    if [ ! -s "$tarball" ]; then
        echo "making the $suite base root (once; kept as $tarball)" >&2
        if ! make_root_base "$suite" "$tarball" "$setup" >&2; then
            exec {lock}>&-
            echo "error: the $suite base root could not be made; nothing is kept" >&2
            return 1
        fi
    fi
    exec {lock}>&-
    echo "$tarball"
}

# make_root_base SUITE TARBALL SETUP: each step checked, and the staging folder and a half-written
# tarball deleted whatever the end (a failure, SIGINT, SIGTERM). debootstrap mounts file systems in
# the root it makes: in a mount namespace of its own they end with it, even when it fails.
make_root_base() (
    suite=$1 tarball=$2 setup=$3
    staging=$(mktemp -d "$ZENTRAK_ROOT_CACHE/staging.XXXXXX") || exit
    zentrak_remove_at_end "$staging" "$tarball.part"
    unshare --mount --propagation private \
        debootstrap --variant=minbase ${ROOT_TOOLS:+--include="$ROOT_TOOLS"} "$suite" "$staging" "$DEBIAN_MIRROR" || exit
    if [ -n "$setup" ]; then
        "$setup" "$staging" || exit
    fi
    chroot "$staging" apt-get clean || exit
    tar -C "$staging" -cf "$tarball.part" . || exit
    mv "$tarball.part" "$tarball"
)
