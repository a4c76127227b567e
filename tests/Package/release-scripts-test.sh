#!/usr/bin/env bash
# What the release and test scripts promise a maker running them as root, each case quick (none
# builds or fetches a release; a stand-in debootstrap stands in for Debian's mirror):
#   release-scripts-test.sh CASE BUILD_DIR SOURCE_DIR OUT_DIR
#   modes-under-umask-027            the package made under umask 027 has the modes made under 022
#   checksums-in-byte-order          SHA256SUMS lists the files in the same order in any locale
#   checksums-need-a-folder          release.sh --checksums without a folder refuses with its usage
#   release-refuses-placeholders     release.sh names each placeholder and builds nothing; it says
#                                    what is wrong with another user's checkout
#   interrupted-release-keeps-the-last an interrupted release leaves the previous one whole and
#                                    nothing of its own
#   deletes-only-what-it-made        an empty, / or foreign folder is refused, not deleted
#   root-setup-in-a-path-with-blanks the Debian 13 root's base is made from a checkout at such a path
#   failed-debootstrap-keeps-nothing a base root that could not be made is not cached, nor its staging
#   mirror-from-apt-sources          the Debian mirror is the one apt's sources name (deb822, one-line),
#                                    and none there is refused with a line that says so
# Needs root (cpack's strip aside, the root scripts check for it); exits 77 (skipped) without.
set -euo pipefail
case=$1 build=$2 source=$3 out=$4
source "$source/scripts/guards.sh"

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root (the scripts it runs are run as root)"; exit 77; }
zentrak_make_folder "$out"

# expect_refusal STATUS LOG TEXT...: the command ended with a failure and said each TEXT.
expect_refusal() {
    local status=$1 log=$2; shift 2
    [ "$status" -ne 0 ] || fail "it went on (exit status 0); it said: $(cat "$log")"
    for text in "$@"; do
        grep -qF -- "$text" "$log" || fail "it did not say '$text'; it said: $(cat "$log")"
    done
}

# Stand-ins first on PATH, and a Debian 13 root cache of this case's own: a debootstrap that makes
# the folders of a root or (fails) half a root and then fails as with a lost mirror, and a chroot that
# logs each command it is given (one word a line, then "--") and runs none.
use_root_stand_ins() {   # works|fails
    mkdir -p "$out/bin"
    { echo '#!/bin/sh'; echo "outcome=$1"; cat <<'STUB'; } >"$out/bin/debootstrap"
# debootstrap [OPTIONS] SUITE TARGET MIRROR
eval "target=\${$(($# - 1))}"
if [ $outcome = fails ]; then
    mkdir -p "$target/etc" "$target/usr/bin" && echo "half-made" >"$target/etc/debian_version"
    echo "E: Failed getting release file" >&2
    exit 1
fi
mkdir -p "$target/proc" "$target/dev" "$target/sys" "$target/etc/dpkg/dpkg.cfg.d" "$target/var/cache/apt/archives"
STUB
    cat >"$out/bin/chroot" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" -- >>"$(dirname "$0")/chroot.log"
STUB
    chmod +x "$out/bin/debootstrap" "$out/bin/chroot"
    export PATH="$out/bin:$PATH" ZENTRAK_DEBIAN13_CACHE="$out/cache"
}

# release_checkout TREE placeholders|real: a checkout without a commit of the release scripts, its
# release facts and firmware either with placeholders or with real ones.
release_checkout() {
    local tree=$1 facts=$1/cmake/ReleaseFacts.cmake
    mkdir -p "$tree/Resources"
    git init -q "$tree"   # wherever this test's folder is
    cp -r "$source/scripts" "$source/cmake" "$source/.gitignore" "$tree/"
    if [ "$2" = placeholders ]; then
        sed -i -e 's|^set(ZENTRAK_HOMEPAGE .*|set(ZENTRAK_HOMEPAGE https://zentrak.example/updater/)|' \
               -e 's|^set(ZENTRAK_SUPPORT_ADDRESS .*|set(ZENTRAK_SUPPORT_ADDRESS support@zentrak.example)|' "$facts"
        cp "$source/Resources/make-resources.sh" "$tree/Resources/"
        "$tree/Resources/make-resources.sh" >/dev/null   # the stand-in firmware among them
    else
        sed -i 's|zentrak\.example|zentrak.test|g' "$facts"
        head -c 4096 /dev/urandom >"$tree/Resources/firmware.bin"
    fi
}

case $case in
modes-under-umask-027)
    # Made from the plain build as a maker with a stricter umask would make it.
    for mask in 022 027; do
        (umask $mask && "$source/scripts/pack-deb.sh" "$build" "$out/$mask") >/dev/null || fail "the package under umask $mask"
        dpkg-deb --contents "$out/$mask"/*.deb | awk '{print $1, $6}' >"$out/modes-$mask.txt"
    done
    cat "$out/modes-027.txt"
    # Folders and the program world-readable and -executable, the other files world-readable, and none
    # writable by anyone but root.
    wrong=$(awk '!($1 == "drwxr-xr-x" || $1 == "-rw-r--r--" || ($1 == "-rwxr-xr-x" && $2 ~ /^\.\/usr\/bin\//))' \
            "$out/modes-027.txt")
    [ -z "$wrong" ] || fail "under umask 027 these have other modes than a package's:"$'\n'"$wrong"
    diff "$out/modes-022.txt" "$out/modes-027.txt" || fail "the package's modes depend on the umask (above)"
    cmp "$out/022"/*.deb "$out/027"/*.deb || fail "the package made under umask 027 differs from the one under 022"
    echo "under umask 027 the package is the same, byte for byte, as under 022"
    ;;
checksums-in-byte-order)
    # A locale whose collation puts lower case beside upper case: the release's files in another order.
    mkdir "$out/locales"
    localedef -i en_US -f UTF-8 "$out/locales/en_US.UTF-8" 2>"$out/localedef.log" \
        || { cat "$out/localedef.log"; fail "localedef en_US.UTF-8 (the locales package has its source)"; }
    files="$out/release"
    zentrak_make_folder "$files"   # as release.sh makes it
    for name in zentrak-firmware-updater_2_amd64.deb ZentrakFirmwareUpdater-2.exe ZentrakFirmwareUpdater-2-setup.exe \
                zentrak-firmware-updater-2.tar.gz RELEASE-NOTES.txt; do
        echo "$name" >"$files/$name"
    done
    in_locale() { env -u LC_ALL -u LC_COLLATE LOCPATH="$out/locales" LANG=en_US.UTF-8 "$@"; }
    bytes_order=$(cd "$files" && printf '%s\n' * | LC_ALL=C sort)
    locale_order=$(cd "$files" && in_locale bash -c 'printf "%s\n" *')
    [ "$bytes_order" != "$locale_order" ] || fail "en_US.UTF-8 sorts these names as bytes do: it shows nothing"
    in_locale "$source/scripts/release.sh" --checksums "$files"
    cat "$files/SHA256SUMS"
    listed=$(awk '{print $2}' "$files/SHA256SUMS")
    [ "$listed" = "$bytes_order" ] || fail "SHA256SUMS in the locale's order, not the names' bytes' order:"$'\n'"$listed"
    (cd "$files" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
    ;;
checksums-need-a-folder)
    # Without a folder, or with an empty one, it writes nothing (not into the folder it runs in) and says how.
    mkdir "$out/here"
    for arguments in "--checksums ''" --checksums "--checksums '$out/release' more"; do
        eval "set -- $arguments"
        status=0
        (cd "$out/here" && "$source/scripts/release.sh" "$@") >"$out/usage.log" 2>&1 || status=$?
        expect_refusal $status "$out/usage.log" "usage: $source/scripts/release.sh [--checksums DIR]"
        [ "$status" -eq 2 ] || fail "release.sh $arguments: exit status $status, not 2 (a usage error)"
        [ -z "$(ls -A "$out/here")" ] || fail "release.sh $arguments wrote into the folder it ran in: $(ls -A "$out/here")"
    done
    cat "$out/usage.log"
    ;;
release-refuses-placeholders)
    # A checkout's release facts and firmware, the one with placeholders, the other with the real ones.
    for kind in placeholders real; do
        release_checkout "$out/$kind" $kind
    done
    status=0
    env -u ZENTRAK_ALLOW_PLACEHOLDERS "$out/placeholders/scripts/release.sh" >"$out/refused.log" 2>&1 || status=$?
    expect_refusal $status "$out/refused.log" "the release facts hold placeholders" \
        "ZENTRAK_HOMEPAGE (cmake/ReleaseFacts.cmake) is a placeholder: https://zentrak.example/updater/" \
        "ZENTRAK_SUPPORT_ADDRESS (cmake/ReleaseFacts.cmake) is a placeholder: support@zentrak.example" \
        "Resources/firmware.bin is the stand-in image"
    [ ! -e "$out/placeholders/build" ] || fail "release.sh refused, but after it had begun to build"
    # Let through, by the maker or by the real facts, it goes on: to the next check, that of the commit.
    for run in "placeholders ZENTRAK_ALLOW_PLACEHOLDERS=1" "real ZENTRAK_ALLOW_PLACEHOLDERS="; do
        set -- $run
        status=0
        env "$2" "$out/$1/scripts/release.sh" >"$out/$1.log" 2>&1 || status=$?
        expect_refusal $status "$out/$1.log" "is not a git checkout"
        if [ "$1" = real ] && grep -q "is a placeholder\|stand-in" "$out/$1.log"; then fail "real facts taken for placeholders: $(cat "$out/$1.log")"; fi
    done
    # Another user's checkout: git will not read it as root, and release.sh says why.
    chown -R nobody "$out/real"
    status=0
    env HOME="$out" GIT_CONFIG_NOSYSTEM=1 "$out/real/scripts/release.sh" >"$out/owner.log" 2>&1 || status=$?
    expect_refusal $status "$out/owner.log" "$out/real belongs to nobody, not to root" "safe.directory"
    cat "$out/refused.log" "$out/owner.log"
    ;;
interrupted-release-keeps-the-last)
    # A committed checkout whose Debian package step stands in: it writes part of a package, says it
    # has begun, and waits; there the release is interrupted as Ctrl-C (its process group gets SIGINT)
    # or a stopping service (SIGTERM) interrupts it.
    tree=$out/checkout
    release_checkout "$tree" real
    cat >"$tree/scripts/build-package.sh" <<'STUB'
#!/bin/sh
# build-package.sh BUILD_DIR OUT_DIR: half a package, then a build that takes its time; interrupted, it
# fails as build tools do (it ends by exit, not by the signal)
head -c 1000 /dev/urandom >"$2/zentrak-firmware-updater_9_amd64.deb"
sleep 300 &
trap 'kill $!; exit 1' INT TERM
touch "$(dirname "$0")/../begun"
wait $!
STUB
    git -C "$tree" add -A && git -C "$tree" -c user.name=test -c user.email=test@zentrak.test commit -qm release
    previous=$tree/build/release
    zentrak_make_folder "$previous"
    echo "the previous release" >"$previous/zentrak-firmware-updater_8_amd64.deb"
    (cd "$previous" && sha256sum -- * >SHA256SUMS)
    whole=$(cd "$previous" && find . -type f -exec sha256sum {} + | sort)
    for signal in INT TERM; do
        rm -f "$tree/begun"
        set -m   # its own process group, with SIGINT at its default, as a terminal's foreground job
        "$tree/scripts/release.sh" >"$out/$signal.log" 2>&1 &
        set +m
        pid=$!
        for _ in $(seq 300); do [ -e "$tree/begun" ] || ! kill -0 $pid 2>/dev/null && break; sleep 0.1; done
        [ -e "$tree/begun" ] || { kill -KILL -- -$pid 2>/dev/null
                                  fail "the release did not reach its Debian package step: $(cat "$out/$signal.log")"; }
        kill -$signal -- -$pid
        status=0
        wait $pid || status=$?
        [ "$(cd "$previous" && find . -type f -exec sha256sum {} + | sort)" = "$whole" ] \
            || fail "SIG$signal during a release changed the previous one: $(ls -A "$previous")"
        left=$(cd "$tree/build" && find . -mindepth 1 -maxdepth 1 ! -name release ! -name .release.lock -printf '%f ')
        [ -z "$left" ] || fail "SIG$signal during a release left in build/: $left"
        [ $status -eq $((128 + $(kill -l $signal))) ] || fail "SIG$signal: release.sh ended with $status; it said: $(cat "$out/$signal.log")"
    done
    echo "SIGINT and SIGTERM at the Debian package step: the previous release whole, nothing else left in build/"
    ;;
deletes-only-what-it-made)
    # The helper every deleting script uses: what it refuses, and what it deletes.
    mkdir -p "$out/foreign" "$out/made"
    echo keep >"$out/foreign/file"
    zentrak_make_folder "$out/made/folder"
    # A link to a folder that is the scripts' own: refused for being a link, not for a missing mark.
    ln -s "$out/made/folder" "$out/link"
    for refused in "" / // /. "$out/foreign" "$out/link"; do
        status=0
        zentrak_remove_folder "$refused" 2>"$out/refusal.log" || status=$?
        expect_refusal $status "$out/refusal.log" "refusing to delete"
    done
    [ -f "$out/foreign/file" ] || fail "a folder these scripts did not make was deleted"
    [ -L "$out/link" ] || fail "a link to a folder these scripts made was deleted"
    zentrak_remove_folder "$out/made/folder"
    [ ! -e "$out/made/folder" ] || fail "a folder made by zentrak_make_folder was not deleted"
    # The Debian 13 root script, given an empty output folder (its root would be /root) or one whose
    # root/ it did not make, refuses before it makes or deletes anything. /root is a scratch file
    # system here, in a mount namespace of this case's own.
    mkdir -p "$out/cache" "$out/foreign-out/root"
    echo keep >"$out/foreign-out/root/file"
    use_root_stand_ins fails
    for given in "" "$out/foreign-out"; do
        status=0
        unshare --mount --propagation private bash -c 'mount -t tmpfs scratch /root && echo keep >/root/file &&
            "$1/tests/Debian13/in-root.sh" "$1" "$2" --end-to-end; status=$?
            [ -f /root/file ] || { echo "/root was emptied"; exit 99; }; exit $status' - "$source" "$given" \
            >"$out/in-root.log" 2>&1 || status=$?
        [ $status -ne 99 ] || fail "in-root.sh with OUT_DIR '$given' emptied /root: $(cat "$out/in-root.log")"
        expect_refusal $status "$out/in-root.log" "$([ -z "$given" ] && echo "OUT_DIR is empty" || echo "refusing to delete")"
        ! grep -q "making the trixie base root" "$out/in-root.log" || fail "in-root.sh began a root before it refused"
    done
    [ -f "$out/foreign-out/root/file" ] || fail "in-root.sh deleted a root/ it had not made"
    echo "refused: an empty path, /, a folder not made by these scripts, a link; in-root.sh: an empty OUT_DIR, another's root/"
    ;;
root-setup-in-a-path-with-blanks)
    # The Debian 13 root's base made from a checkout whose path holds blanks: its setup runs the
    # command's own first step in the root, from that checkout.
    tree="$out/a checkout"
    mkdir -p "$tree/tests"
    cp -r "$source/scripts" "$tree/"
    cp -r "$source/tests/Debian13" "$source/tests/Package" "$tree/tests/"
    use_root_stand_ins works
    status=0
    "$tree/tests/Debian13/in-root.sh" --prepare "$tree" >"$out/prepare.log" 2>&1 || status=$?
    cat "$out/prepare.log"
    [ $status -eq 0 ] || fail "in-root.sh --prepare from '$tree' ended with $status"
    [ -n "$(find "$out/cache" -maxdepth 1 -name 'trixie-*.tar')" ] || fail "no base root was kept in $out/cache"
    grep -qxF -- "source '$tree/scripts/common.sh' && zentrak_install_packages" "$out/bin/chroot.log" \
        || fail "the root's setup did not run the command's first step from '$tree'; chroot was given:"$'\n'"$(cat "$out/bin/chroot.log")"
    ;;
failed-debootstrap-keeps-nothing)
    use_root_stand_ins fails
    for run in "$source $out/run --end-to-end" "--prepare $source"; do
        status=0
        # shellcheck disable=SC2086   # the run's arguments
        "$source/tests/Debian13/in-root.sh" $run >"$out/run.log" 2>&1 || status=$?
        expect_refusal $status "$out/run.log" "E: Failed getting release file"
        left=$(find "$out/cache" -mindepth 1 -maxdepth 1 ! -name '.lock-*' -printf '%f ')
        [ -z "$left" ] || fail "in-root.sh $run left this in the cache after debootstrap failed: $left"
        [ ! -e "$out/run/root" ] || fail "in-root.sh $run unpacked a root after debootstrap failed"
    done
    cat "$out/run.log"
    ;;
mirror-from-apt-sources)
    # The mirror that debootstrap and the Windows build's Debian 12 sources use, from sample apt
    # folders: (folder, the mirror it names, or none).
    source "$source/scripts/common.sh"
    release=$(. /etc/os-release && echo "$VERSION_CODENAME")
    unset DEBIAN_MIRROR
    mkdir -p "$out"/{deb822,one-line,none}/sources.list.d
    cat >"$out/deb822/sources.list.d/debian.sources" <<SOURCES
Types: deb
# http://archive.example/debian-snapshot
URIs: http://security.example/debian-security
Suites: $release-security
Components: main

Types: deb
URIs: http://off.example/debian
Suites: $release
Enabled: no

Types: deb deb-src
URIs: http://mirror.example/debian/ http://second.example/debian
Suites: $release $release-updates
Components: main
SOURCES
    printf 'Types: deb\nURIs: http://vendor.example/apt\nSuites: nodistro\nComponents: main\n' \
        >"$out/deb822/sources.list.d/vendor.sources"
    cat >"$out/one-line/sources.list" <<SOURCES
# deb http://commented.example/debian $release main
deb-src http://source.example/debian $release main
deb http://security.example/debian-security $release-security main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian $release main
SOURCES
    cp "$out/deb822/sources.list.d/vendor.sources" "$out/none/sources.list.d/"
    printf 'deb http://security.example/debian-security %s-security main\n' "$release" >"$out/none/sources.list"
    for sample in deb822:http://mirror.example/debian one-line:http://mirror.example/debian none:; do
        folder=${sample%%:*} expected=${sample#*:} status=0
        found=$(zentrak_debian_mirror "$out/$folder" 2>"$out/$folder.log") || status=$?
        [ "$found" = "$expected" ] || fail "$folder: the mirror '$found', not '$expected'"
        if [ -z "$expected" ]; then
            expect_refusal $status "$out/$folder.log" "error: no Debian mirror for $release in $out/$folder/sources.list"
        fi
        echo "$folder: ${found:-$(cat "$out/$folder.log")}"
    done
    ! grep -rnE 'deb\.debian\.org|ftp\.[a-z.]*debian|debian\.(net|org)/debian' "$source/scripts" "$source/tests" \
        || fail "a mirror's host name is written in the scripts (above)"
    ;;
*)
    echo "usage: $0 CASE BUILD_DIR SOURCE_DIR OUT_DIR (cases: the comment at its top)" >&2
    exit 2
    ;;
esac
