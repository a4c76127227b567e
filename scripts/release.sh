#!/usr/bin/env bash
# Makes a release from this checkout's commit, in build/release/:
#   zentrak-firmware-updater_VERSION_amd64.deb       the Debian package
#   ZentrakFirmwareUpdater-VERSION.exe               the Windows program
#   ZentrakFirmwareUpdater-VERSION-setup.exe         its installer
#   zentrak-firmware-updater-VERSION.tar.gz          the source (git archive of the commit)
#   RELEASE-NOTES.txt                                the changelog's entry for this version
#   SHA256SUMS                                       the checksums of the five above
# The same commit gives the same bytes in any clone at any time (scripts/check-reproducible.sh
# checks it). The Windows files are signed when a certificate is given (ZENTRAK_SIGN_PKCS12 and
# ZENTRAK_SIGN_PASSWORD; see scripts/windows-package.sh), and left unsigned, saying so, otherwise.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ZENTRAK_ROOT"

# A release is the bytes of one commit: nothing else may go into it.
git rev-parse --verify -q HEAD >/dev/null || { echo "error: $ZENTRAK_ROOT is not a git checkout with a commit" >&2; exit 1; }
changes=$(git status --porcelain --untracked-files=all)
if [ -n "$changes" ]; then
    echo "error: the checkout has changes that are not committed, and a release is made from a commit only:" >&2
    echo "$changes" | sed 's/^/  /' >&2
    echo "commit them or put them aside (git stash -u), then run this again" >&2
    exit 1
fi

# Every time written into the artefacts is the commit's.
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
work=$ZENTRAK_ROOT/build/release-work
out=$ZENTRAK_ROOT/build/release
rm -rf "$out"
mkdir -p "$out" "$work"

echo "=== Debian package ==="
"$ZENTRAK_ROOT/scripts/build-package.sh" "$work/linux" "$out"
source "$work/linux/release-facts.sh"

echo "=== Windows program and installer ==="
"$ZENTRAK_ROOT/scripts/build-windows.sh" "$work/windows"
cp "$work/windows/ZentrakFirmwareUpdater.exe" "$out/ZentrakFirmwareUpdater-$ZENTRAK_VERSION.exe"
cp "$work/windows/ZentrakFirmwareUpdater-$ZENTRAK_VERSION-setup.exe" "$out/"

echo "=== source ==="
name=$ZENTRAK_PACKAGE_NAME-$ZENTRAK_VERSION
git archive --format=tar --prefix="$name/" HEAD | gzip -9n >"$out/$name.tar.gz"

# The changelog's newest entry (as the package installs it, the release facts written in).
{
    echo "$ZENTRAK_PRODUCT_NAME $ZENTRAK_VERSION ($ZENTRAK_RELEASE_ISO_DATE)"
    echo
    sed -n '3,/^ -- /{/^ -- /d;p}' "$work/linux/packaging/generated/changelog" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
    echo
    echo "$ZENTRAK_HOMEPAGE"
} >"$out/RELEASE-NOTES.txt"

cd "$out"
LC_ALL=C sha256sum -- * >SHA256SUMS
echo "=== build/release ==="
cat SHA256SUMS
