#!/usr/bin/env bash
# Makes a release from this checkout's commit, in build/release/:
#   zentrak-firmware-updater_VERSION_amd64.deb       the Debian package
#   ZentrakFirmwareUpdater-VERSION.exe               the Windows program
#   ZentrakFirmwareUpdater-VERSION-setup.exe         its installer
#   zentrak-firmware-updater-VERSION.tar.gz          the source (git archive of the commit)
#   RELEASE-NOTES.txt                                the changelog's entry for this version
#   SHA256SUMS                                       the checksums of the five above
# The same commit gives the same bytes in any clone at any time, whatever the umask, time zone and
# locale (scripts/check-reproducible.sh checks it). The Windows files are signed when a certificate
# is given (ZENTRAK_SIGN_PKCS12 and ZENTRAK_SIGN_PASSWORD; see scripts/windows-package.sh), and left
# unsigned, saying so, otherwise. It refuses, before building anything, while the release facts hold
# placeholders (cmake/Placeholders.cmake names them), unless ZENTRAK_ALLOW_PLACEHOLDERS=1.
#   release.sh                    the release
#   release.sh --checksums DIR    its last step alone: DIR/SHA256SUMS of the other files in DIR
source "$(dirname "${BASH_SOURCE[0]}")/signing-password.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ZENTRAK_ROOT/scripts/guards.sh"

# write_checksums DIR: in the bytes' order of the names, whatever the locale's collation says
# (hidden files, such as the folder's mark, are not the release's).
write_checksums() {
    (cd "$1" && find . -maxdepth 1 -type f ! -name SHA256SUMS ! -name '.*' -printf '%f\0' | LC_ALL=C sort -z |
        xargs -0 sha256sum -- >SHA256SUMS)
}
if [ $# -ne 0 ] && { [ "$1" != --checksums ] || [ $# -ne 2 ] || [ -z "$2" ]; }; then
    echo "usage: $0 [--checksums DIR]" >&2
    exit 2
fi
if [ $# -eq 2 ]; then
    write_checksums "$2"
    exit
fi
cd "$ZENTRAK_ROOT"

placeholders=$(zentrak_placeholders)
if [ -n "$placeholders" ]; then
    if [ "${ZENTRAK_ALLOW_PLACEHOLDERS:-}" != 1 ]; then
        echo "error: the release facts hold placeholders, and a release would publish them:" >&2
        echo "$placeholders" | sed 's/^/  /' >&2
        echo "set the real ones (README, Making a release), or ZENTRAK_ALLOW_PLACEHOLDERS=1 for a trial release" >&2
        exit 1
    fi
    echo "warning: a trial release with placeholders (ZENTRAK_ALLOW_PLACEHOLDERS=1):"
    echo "$placeholders" | sed 's/^/  /'
fi

# A release is the bytes of one commit: nothing else may go into it.
if ! git_error=$(git rev-parse --verify -q HEAD 2>&1 >/dev/null); then
    if [[ $git_error == *"dubious ownership"* ]]; then
        echo "error: $ZENTRAK_ROOT belongs to $(stat -c %U "$ZENTRAK_ROOT"), not to $(id -un), who runs this, and git" \
             "refuses to read another user's checkout. Run release.sh as $(stat -c %U "$ZENTRAK_ROOT"), or trust it:" \
             "git config --global --add safe.directory $ZENTRAK_ROOT" >&2
    else
        echo "error: $ZENTRAK_ROOT is not a git checkout with a commit${git_error:+ ($git_error)}" >&2
    fi
    exit 1
fi
changes=$(git status --porcelain --untracked-files=all)
if [ -n "$changes" ]; then
    echo "error: the checkout has changes that are not committed, and a release is made from a commit only:" >&2
    echo "$changes" | sed 's/^/  /' >&2
    echo "commit them or put them aside (git stash -u), then run this again" >&2
    exit 1
fi

. /etc/os-release
if [ "$VERSION_CODENAME" != bookworm ]; then
    echo "warning: this machine runs $PRETTY_NAME, not Debian 12: the package made here installs on this release" \
         "(and its successors) only, and the Linux program links this release's JUCE (JUCE 8 on Debian 13, under" \
         "the AGPL-3.0, which then covers the program). Releases are made on Debian 12 (README, Making a release)."
fi

# The compilers see the sources' absolute paths, which -ffile-prefix-map writes alike from any
# clone. ccache would make them relative to the build folder first (its base folder), and those
# reach the debug information, and so the program's build ID, otherwise than in a compile without
# it: then the release would depend on whether the maker's ccache is on.
export CCACHE_BASEDIR=
# Every time written into the artefacts is the commit's. A fresh build folder: make would keep
# objects compiled with another commit's time (it does not see SOURCE_DATE_EPOCH change).
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
# The release is made in the work folder and takes the previous one's place only when complete: a
# run that fails or is interrupted leaves the previous release whole, and nothing of its own.
work=$ZENTRAK_ROOT/build/release-work
release=$ZENTRAK_ROOT/build/release
zentrak_lock "$ZENTRAK_ROOT/build/.release.lock" "$release and $work"
zentrak_make_folder "$work"
zentrak_remove_on_exit "$work"
out=$work/release
zentrak_make_folder "$out"

echo "=== Debian package ==="
"$ZENTRAK_ROOT/scripts/build-package.sh" "$work/linux" "$out"
source "$work/linux/release-facts.sh"

echo "=== Windows program and installer ==="
with_signing_password "$ZENTRAK_ROOT/scripts/build-windows.sh" "$work/windows"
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

write_checksums "$out"
zentrak_remove_folder "$release"
mv -- "$out" "$release"
echo "=== build/release ==="
cat "$release/SHA256SUMS"
