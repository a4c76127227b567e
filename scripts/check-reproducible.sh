#!/usr/bin/env bash
# Shows that a release can be made again, byte for byte: clones this checkout's commit twice, into
# two folders at different paths, makes the release in each with scripts/release.sh, one after the
# other (the second compiles everything itself: ccache is off for it; --with-ccache lets it reuse
# the first's objects, which is quicker and still shows what paths and times change), and compares
# every artefact's hash. Where two differ, diffoscope says how. All of it goes to build/reproducible/:
#   SHA256SUMS.first, SHA256SUMS.second   the two releases' checksums
#   diffoscope-NAME.txt                   for each artefact that differs
# As root on Debian 12, like release.sh; exits 1 when an artefact differs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ZENTRAK_PACKAGES+=(diffoscope-minimal)
zentrak_install_packages

second_environment=(CCACHE_DISABLE=1)
[ "${1:-}" = --with-ccache ] && second_environment=()
out=$ZENTRAK_ROOT/build/reproducible
commit=$(git -C "$ZENTRAK_ROOT" rev-parse HEAD)
rm -rf --one-file-system "$out"
mkdir -p "$out"
first=$out/first/zentrak
second=$out/a-second-clone-elsewhere/zentrak-firmware-updater

release() {   # release CLONE NAME [ENV...]: the release of the commit in a fresh clone at CLONE
    local clone=$1 name=$2; shift 2
    git clone -q --no-local "$ZENTRAK_ROOT" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
    echo "=== release in $clone (log: $out/$name.log) ==="
    env "$@" "$clone/scripts/release.sh" >"$out/$name.log" 2>&1 || { tail -40 "$out/$name.log"; echo "error: the release in $clone failed" >&2; exit 1; }
    cp "$clone/build/release/SHA256SUMS" "$out/SHA256SUMS.$name"
}
started=$(date +%s)
release "$first" first
release "$second" second "${second_environment[@]}"
echo "the two releases took $(( $(date +%s) - started )) s"

echo "=== $first/build/release/SHA256SUMS | $second/build/release/SHA256SUMS ==="
paste -d'|' "$out/SHA256SUMS.first" "$out/SHA256SUMS.second" | sed 's/|/ | /'
status=0
while read -r _ name; do
    if cmp -s "$first/build/release/$name" "$second/build/release/$name"; then
        echo "same:    $name"
    else
        echo "DIFFERS: $name (diffoscope: $out/diffoscope-$name.txt)"
        diffoscope --text "$out/diffoscope-$name.txt" "$first/build/release/$name" "$second/build/release/$name" >/dev/null || true
        status=1
    fi
done <"$out/SHA256SUMS.first"
exit $status
