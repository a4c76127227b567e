# Sourced by install-test.sh: a scratch Debian 12 root for the installed package.
# Its base (debootstrap's minimal system plus the checking tools) is made once and kept as a
# tarball outside every checkout, so each clone and each run unpacks it in seconds; the packages
# apt fetches into it are kept beside it.

ZENTRAK_ROOT_CACHE=${ZENTRAK_ROOT_CACHE:-/var/cache/zentrak-package-test}
DEBIAN_MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the checks run inside the root: the validators, udev, and what zentrak-sim needs (umockdev).
ROOT_TOOLS=desktop-file-utils,appstream,udev,umockdev,libumockdev0

# debian_root_base: prints the path of the base tarball, making it when it is not there yet.
debian_root_base() {
    local key tarball staging
    key=$(printf '%s %s' "$DEBIAN_MIRROR" "$ROOT_TOOLS" | sha256sum | cut -c1-12)
    tarball="$ZENTRAK_ROOT_CACHE/bookworm-$key.tar"
    if [ ! -s "$tarball" ]; then
        mkdir -p "$ZENTRAK_ROOT_CACHE"
        staging=$(mktemp -d "$ZENTRAK_ROOT_CACHE/staging.XXXXXX")
        echo "making the Debian 12 base root (once; kept as $tarball)" >&2
        debootstrap --variant=minbase --include="$ROOT_TOOLS" bookworm "$staging" "$DEBIAN_MIRROR" >&2
        chroot "$staging" apt-get clean
        tar -C "$staging" -cf "$tarball.part" .
        mv "$tarball.part" "$tarball"
        rm -rf --one-file-system "$staging"
    fi
    echo "$tarball"
}
