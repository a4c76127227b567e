#!/usr/bin/env bash
# Shows that a release can be made again, byte for byte, on another maker's machine: clones this
# checkout's commit twice, into two folders at different paths, makes the release in each with
# scripts/release.sh, one after the other, the second as another machine would: under umask 027,
# in another time zone and compiling everything itself (ccache is off for it; --with-ccache lets it
# reuse the first's objects, which is quicker and still shows what paths, modes and times change),
# and compares every artefact's hash. Where two differ, diffoscope says how. The release facts'
# placeholders are let through (ZENTRAK_ALLOW_PLACEHOLDERS=1): what is checked is the bytes, not
# the facts. All of it goes to build/reproducible/:
#   SHA256SUMS.first, SHA256SUMS.second   the two releases' checksums
#   diffoscope-NAME.txt                   for each artefact that differs
# As root on Debian 12, like release.sh; exits 1 when an artefact differs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ZENTRAK_ROOT/scripts/guards.sh"

ZENTRAK_PACKAGES+=(diffoscope-minimal)
zentrak_install_packages

# The first release as this shell has it; the second in the time zone farthest from UTC.
second_environment=(TZ=Pacific/Kiritimati)
[ "${1:-}" = --with-ccache ] || second_environment+=(CCACHE_DISABLE=1)
export ZENTRAK_ALLOW_PLACEHOLDERS=1
out=$ZENTRAK_ROOT/build/reproducible
commit=$(git -C "$ZENTRAK_ROOT" rev-parse HEAD)
zentrak_lock "$ZENTRAK_ROOT/build/.reproducible.lock" "$out"
zentrak_make_folder "$out"
first=$out/first/zentrak
second=$out/a-second-clone-elsewhere/zentrak-firmware-updater

release() {   # release CLONE NAME UMASK [ENV...]: the release of the commit in a fresh clone at CLONE
    local clone=$1 name=$2 mask=$3; shift 3
    (umask "$mask" && git clone -q --no-local "$ZENTRAK_ROOT" "$clone" && git -C "$clone" checkout -q --detach "$commit")
    echo "=== release in $clone, umask $mask${*:+, $*} (log: $out/$name.log) ==="
    (umask "$mask" && exec env "$@" "$clone/scripts/release.sh") >"$out/$name.log" 2>&1 ||
        { tail -40 "$out/$name.log"; echo "error: the release in $clone failed" >&2; exit 1; }
    cp "$clone/build/release/SHA256SUMS" "$out/SHA256SUMS.$name"
}
started=$(date +%s)
release "$first" first "$(umask)"
release "$second" second 027 "${second_environment[@]}"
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
