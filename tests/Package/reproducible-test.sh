#!/usr/bin/env bash
# The Debian package is the same, byte for byte, when made from the same source in another folder:
# the package made from this build is compared with the one that scripts/build-package.sh makes
# from a copy of the source at another path, under umask 027 and in another time zone (a fresh
# build of its own, which shares this build's compiled objects through ccache only where they are
# alike; scripts/check-reproducible.sh also compiles without it). Both take their times from one
# SOURCE_DATE_EPOCH. A quick slice of scripts/check-reproducible.sh, which compares whole releases.
#   reproducible-test.sh BUILD_DIR SOURCE_DIR OUT_DIR SOURCE_DATE_EPOCH
set -euo pipefail
build=$1 source=$2 out=$3
export SOURCE_DATE_EPOCH=$4

fail() { echo "FAILED: $*" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/guards.sh"
zentrak_make_folder "$out"
mkdir -p "$out/here" "$out/another/checkout"
copy=$out/another/checkout/zentrak
mkdir "$copy"

# The source as it is in this checkout, changes not yet committed included (a source tarball has
# no git: then all of it but the build folder).
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        (cd "$source" && while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done) |
        tar -C "$source" --null -T - -cf - | tar -C "$copy" -xf -
else
    tar -C "$source" --exclude=./build -cf - . | tar -C "$copy" -xf -
fi

"$source/scripts/pack-deb.sh" "$build" "$out/here" || fail "the package of this build"
# The copy's as another maker's machine would make it: under umask 027, in another time zone.
(umask 027 && TZ=Pacific/Kiritimati exec "$copy/scripts/build-package.sh" "$copy/build/package-build" "$out/another") \
    >"$out/copy-build.log" 2>&1 || { tail -50 "$out/copy-build.log"; fail "the package of the copy at $copy"; }

here=$(echo "$out"/here/*.deb) there=$(echo "$out"/another/*.deb)
[ -f "$here" ] && [ -f "$there" ] || fail "no package made (here: $here, there: $there)"
sha256sum "$here" "$there"
if ! cmp -s "$here" "$there"; then
    # Say where they differ: the members of the package, then the files inside them.
    for deb in "$here" "$there"; do
        dir=$deb.contents
        mkdir -p "$dir"
        dpkg-deb -R "$deb" "$dir/files"
        (cd "$dir/files" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$dir.sums"
        ar tv "$deb" >"$dir.members"
        dpkg-deb --contents "$deb" >"$dir.list"
    done
    diff "$here.contents.members" "$there.contents.members" || true
    diff "$here.contents.list" "$there.contents.list" || true
    diff "$here.contents.sums" "$there.contents.sums" || true
    fail "the package made at $copy differs from the one made here"
fi
echo "the package made from a copy at another path is the same: $(basename "$here")"
