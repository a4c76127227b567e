# Sourced by install-test.sh and the Debian 13 build root: scratch Debian roots.
# A root's base (debootstrap's minimal system plus what the checks need) is made once and kept as a
# tarball outside every checkout, so each clone and each run unpacks it in seconds; the packages apt
# fetches into it are kept beside it.

ZENTRAK_ROOT_CACHE=${ZENTRAK_ROOT_CACHE:-/var/cache/zentrak-package-test}
DEBIAN_MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the checks run inside the root: the validators, udev, and what zentrak-sim needs (umockdev).
ROOT_TOOLS=${ROOT_TOOLS-desktop-file-utils,appstream,udev,umockdev,libumockdev0}

# debian_root_base SUITE [SETUP KEY]: prints the path of the base tarball of Debian SUITE (bookworm,
# trixie), making it when it is not there yet. SETUP, when given, is run with the fresh root's path
# before it is packed; KEY stands for what SETUP installs, so that a change to it makes a new base.
debian_root_base() {
    local suite=$1 setup=${2:-} key tarball staging lock
    key=$(printf '%s %s' "$DEBIAN_MIRROR" "$ROOT_TOOLS${setup:+ $3}" | sha256sum | cut -c1-12)
    tarball="$ZENTRAK_ROOT_CACHE/$suite-$key.tar"
    mkdir -p "$ZENTRAK_ROOT_CACHE"
    # One maker at a time: another run (or the test command's early start) may be making it now.
    exec {lock}>"$ZENTRAK_ROOT_CACHE/.lock-$suite-$key"
    flock "$lock"
    if [ ! -s "$tarball" ]; then
        staging=$(mktemp -d "$ZENTRAK_ROOT_CACHE/staging.XXXXXX")
        echo "making the $suite base root (once; kept as $tarball)" >&2
        debootstrap --variant=minbase ${ROOT_TOOLS:+--include="$ROOT_TOOLS"} "$suite" "$staging" "$DEBIAN_MIRROR" >&2
        [ -z "$setup" ] || $setup "$staging" >&2   # a command and its arguments, then the root
        chroot "$staging" apt-get clean
        tar -C "$staging" -cf "$tarball.part" .
        mv "$tarball.part" "$tarball"
        rm -rf --one-file-system "$staging"
    fi
    exec {lock}>&-
    echo "$tarball"
}
