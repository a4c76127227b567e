#!/usr/bin/env bash
# What scripts/build-windows.sh does with its cache of the Windows libraries when Debian's mirror
# cannot be reached or a run is interrupted, with stand-ins for apt-get (the mirror) and cmake (the
# program's build, which these cases never reach for real), and a cache of this case's own:
#   build-script-test.sh CASE SOURCE_DIR OUT_DIR
#   offline-takes-a-library-set  without the mirror, the newest complete library set serves (not the
#                                libusb core beside it, nor a half-moved one); the package lists are
#                                updated under the cache's lock
#   interrupted-by-INT, interrupted-by-TERM
#                                the signal in the middle of building the libraries leaves neither
#                                their work folder nor anything in the cache
#   signing-password-not-in-environment
#                                with a signing certificate and its password given, the programs it
#                                starts (apt-get and cmake here) find the password nowhere in their
#                                environment
set -euo pipefail
case=$1 source=$2 out=$3
source "$source/scripts/guards.sh"

fail() { echo "FAILED: $*" >&2; exit 1; }
zentrak_make_folder "$out"
cache="$out/cache" scratch="$out/tmp"
mkdir -p "$out/bin" "$cache" "$scratch"
# Both stand-ins fail as soon as they find the signing password (MARK's value) elsewhere in their environment.
refuse_mark='if [ -n "${MARK:-}" ] && env | grep -v "^MARK=" | grep -qF -- "$MARK"; then echo "$0 $*: the password is in its environment" >>"'$out'/leaks"; exit 1; fi'
# apt-get: the script's own calls (with its package lists in the cache) go to the stand-in's MIRROR
# behaviour; the machine's own apt-get gets the rest.
cat >"$out/bin/apt-get" <<STUB
#!/usr/bin/env bash
$refuse_mark
case "\$*" in *Dir::State::Lists=*) ;; *) exec /usr/bin/apt-get "\$@" ;; esac
if flock -n "$cache/.lock" true; then echo "apt-get \$*: not under the lock" >>"$out/apt-calls"
else echo "apt-get \$*: under the lock" >>"$out/apt-calls"; fi
case "\$*" in
*" update "*|*" update") [ "\$MIRROR" = reachable ] || { echo "E: could not connect" >&2; exit 100; } ;;
*--print-uris*) for name in libusb-1.0_1.0.26-1 libpng1.6_1.6.39-2 libjpeg-turbo_2.1.5-2; do
                    echo "'http://mirror.example/\$name.dsc' \$name.dsc 1 SHA256:0"; done ;;
*--download-only*) echo "\$PWD" >"$out/downloading-in"; sleep 60 ;;
esac
STUB
printf '#!/bin/sh\n%s\necho "$*" >"%s/cmake-args"\nexit 1\n' "$refuse_mark" "$out" >"$out/bin/cmake"
chmod +x "$out/bin/apt-get" "$out/bin/cmake"
export PATH="$out/bin:$PATH" ZENTRAK_WINDOWS_CACHE="$cache" TMPDIR="$scratch"

# make_library_sets: made one after the other, as runs make them: an older set, the newest set, its
# core and its notices, then a newer set that a run left half-moved, and one with a core but no notices.
make_library_sets() {
    for folder in libusb-1.0_1.0.25-1,old libusb-1.0_1.0.25-1,old.libusb-core libusb-1.0_1.0.25-1,old.notices \
                  libusb-1.0_1.0.26-1,new libusb-1.0_1.0.26-1,new.libusb-core libusb-1.0_1.0.26-1,new.notices \
                  libusb-1.0_1.0.27-1,half.partial libusb-1.0_1.0.27-1,unfinished \
                  libusb-1.0_1.0.28-1,no-notices libusb-1.0_1.0.28-1,no-notices.libusb-core; do
        made=$((${made:-1700000000} + 60))
        mkdir "$cache/$folder" && touch -d "@$made" "$cache/$folder"
    done
}

case $case in
offline-takes-a-library-set)
    make_library_sets
    status=0
    MIRROR=unreachable "$source/scripts/build-windows.sh" "$out/build" >"$out/run.log" 2>&1 || status=$?
    cat "$out/run.log"
    [ -f "$out/cmake-args" ] || fail "it did not come to the program's build (exit status $status)"
    for option in "-DZENTRAK_WINDOWS_DEPS=$cache/libusb-1.0_1.0.26-1,new " \
                  "-DZENTRAK_WINDOWS_LIBUSB_CORE=$cache/libusb-1.0_1.0.26-1,new.libusb-core"; do
        grep -qF -- "$option" "$out/cmake-args" || fail "the build was not given $option: $(cat "$out/cmake-args")"
    done
    grep -q ' update .*under the lock' "$out/apt-calls" || fail "no package list update"
    ! grep 'not under the lock' "$out/apt-calls" || fail "apt-get ran without the cache's lock (above)"
    echo "the newest complete set served; apt-get ran under the cache's lock"
    ;;
interrupted-by-INT|interrupted-by-TERM)
    signal=${case#interrupted-by-}
    set -m   # the script in a process group of its own, as a terminal's job, which the signal reaches
    MIRROR=reachable "$source/scripts/build-windows.sh" "$out/build" >"$out/run.log" 2>&1 &
    run=$!
    set +m
    for _ in $(seq 300); do [ -s "$out/downloading-in" ] && break; sleep 0.1; done
    [ -s "$out/downloading-in" ] || { cat "$out/run.log"; fail "the libraries' build did not start"; }
    work=$(cat "$out/downloading-in")
    [ -d "$work" ] || fail "no work folder $work while the sources download"
    kill -"$signal" -- -"$run"
    status=0
    wait "$run" || status=$?
    cat "$out/run.log"
    [ "$status" -ne 0 ] || fail "it ended with status 0 after SIG$signal"
    left=$(find "$scratch" "$cache" -mindepth 1 -maxdepth 1 ! -name .lock ! -name apt -printf '%p ')
    [ -z "$left" ] || fail "after SIG$signal these are left: $left"
    echo "SIG$signal while building the libraries (exit status $status): the work folder $work and the cache's sets are gone"
    ;;
signing-password-not-in-environment)
    make_library_sets
    touch "$out/signer.p12"
    status=0
    MARK=not-for-the-compilers-$$ MIRROR=unreachable ZENTRAK_SIGN_PKCS12="$out/signer.p12" \
        ZENTRAK_SIGN_PASSWORD=not-for-the-compilers-$$ "$source/scripts/build-windows.sh" "$out/build" >"$out/run.log" 2>&1 \
        || status=$?
    cat "$out/run.log"
    [ ! -f "$out/leaks" ] || fail "$(cat "$out/leaks")"
    [ -f "$out/cmake-args" ] || fail "it did not come to the program's build (exit status $status)"
    grep -q ' update ' "$out/apt-calls" || fail "no package list update"
    echo "apt-get and cmake ran without the signing password in their environment"
    ;;
*)
    echo "usage: $0 CASE SOURCE_DIR OUT_DIR (cases: the comment at its top)" >&2
    exit 2
    ;;
esac
