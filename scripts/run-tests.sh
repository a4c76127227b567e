#!/usr/bin/env bash
# Installs what is missing, builds the program three ways (plain, AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer) and runs every test of each build; then builds the
# fuzz targets with clang and runs each for a bounded time. On a Debian 12 machine it then builds the
# program against Debian 13 in a scratch root (tests/Debian13/in-root.sh) and runs the end-to-end
# cases there; the root is made beside the builds, once per machine.
# Starts its own X server (Xvfb) for the window tests, and stops at once when it does not answer;
# with ZENTRAK_USE_DISPLAY=1 they run on the X server at DISPLAY instead (a desktop's: its windows
# pop up there, and a moved mouse can fail a test). One run at a time in a checkout (build/).
# Each build's tests run in parallel, as many at once as the machine has cores (at least two): most
# wait on simulated devices, and each owns its scratch folder, X display and Wine prefix (CTest's
# RESOURCE_LOCK where one is shared). Every option a build relies on is set here, whatever its
# cache holds (scripts/build-package.sh may have made another tree), the variables that would pick
# or change the tests are cleared (scripts/test-command.sh), and a build without a kind of test it
# must have (the simulator and the tests off, a folder gone) fails the run.
# Its last lines say, for each build, how many tests passed, failed and did not run; a test that did
# not run (a skip) fails the run unless ZENTRAK_ALLOW_SKIPS=1, and so does one whose runner ran no
# test (scripts/test-summary.py); then the
# seconds each phase took.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ZENTRAK_ROOT/scripts/guards.sh"
source "$ZENTRAK_ROOT/scripts/test-command.sh"
zentrak_clear_test_environment
zentrak_stop_on_signals

zentrak_install_packages

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ "${ZENTRAK_USE_DISPLAY:-}" = 1 ]; then
    [ -n "${DISPLAY:-}" ] || { echo "error: ZENTRAK_USE_DISPLAY=1, but DISPLAY is not set" >&2; exit 1; }
    x_server="the X server at DISPLAY=$DISPLAY (ZENTRAK_USE_DISPLAY=1)"
else
    # Xvfb on a free display, left running (tests/common/xserver.py, the tests' own starter).
    started=0
    server=$(python3 "$ZENTRAK_ROOT/tests/common/xserver.py" 1280x1024x24 "$scratch/xvfb.log" 10) || started=$?
    if [ $started = 1 ]; then
        echo "error: Xvfb, the X server for the window tests, did not start: $(tail -n 1 "$scratch/xvfb.log")" >&2
        exit 1
    fi
    [ $started = 0 ] || { echo "error: Xvfb, the X server for the window tests, is not ready after 10 s" >&2; exit 1; }
    read -r display xvfb_pid <<<"$server"
    trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
    export DISPLAY=:$display
    x_server="Xvfb, the X server started for the window tests on display $DISPLAY,"
fi
xdpyinfo >/dev/null 2>&1 || { echo "error: $x_server does not answer" >&2; exit 1; }
# Taken after the X server starts, which would otherwise hold it after an interrupted run.
zentrak_lock "$ZENTRAK_ROOT/build/.test-command.lock" "this checkout's build folders ($ZENTRAK_ROOT/build)"

. /etc/os-release
default_builds="plain address thread fuzz"
[ "$VERSION_CODENAME" = trixie ] || default_builds+=" debian13"   # on Debian 13, the plain build is that
builds=(${ZENTRAK_BUILDS:-$default_builds})
status=0
results=()
not_run=()
times=()
debian13_out="$ZENTRAK_ROOT/build/debian13"
debian13_root="$ZENTRAK_ROOT/tests/Debian13/in-root.sh"
if [[ " ${builds[*]} " == *" debian13 "* ]]; then
    if [ "$(id -u)" -ne 0 ]; then
        builds=(${builds[@]/debian13})
        not_run+=("debian13=needs root (debootstrap, chroot, mounts)")
    else
        # Making the root is mostly downloading and unpacking: it goes on while the builds compile.
        mkdir -p "$debian13_out"
        "$debian13_root" --prepare "$ZENTRAK_ROOT" >"$debian13_out/prepare.log" 2>&1 &
        debian13_prepare=$!
    fi
fi

for kind in ${builds[@]}; do
    if [ "$kind" = debian13 ]; then
        echo "=== debian13 build and end-to-end tests, in a Debian 13 root ==="
        rm -f "$debian13_out/build/plain/ctest-results.xml"
        started=$SECONDS
        if wait $debian13_prepare; then
            times+=("debian13 root ready $((SECONDS - started)) s after the other builds")
            started=$SECONDS
            "$debian13_root" "$ZENTRAK_ROOT" "$debian13_out" --end-to-end &
            wait $! || status=1
            times+=("debian13 build and tests $((SECONDS - started)) s")
        else
            tail -n 20 "$debian13_out/prepare.log"
            echo "error: the Debian 13 root could not be made (above; $debian13_out/prepare.log)" >&2
            status=1
        fi
        results+=("$kind=$debian13_out/build/plain/ctest-results.xml")
        continue
    fi
    dir="$ZENTRAK_ROOT/build/$kind"
    # Sanitizer builds are debug builds too, so the framework's assertions and leak detector run.
    sanitize=$kind; type=Debug; fuzz=OFF; extra=()
    [ "$kind" = plain ] && sanitize="" && type=RelWithDebInfo
    # The fuzz targets: clang's libFuzzer with AddressSanitizer, optimised so that each run gets far.
    [ "$kind" = fuzz ] && sanitize=address && type=RelWithDebInfo && fuzz=ON \
        && extra=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZENTRAK_FUZZ_SECONDS=30)
    echo "=== $kind build ==="
    started=$SECONDS
    zentrak_build "$dir" -DZENTRAK_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE="$type" -DZENTRAK_FUZZ=$fuzz \
        -DZENTRAK_SIMULATOR_AND_TESTS=ON -DBUILD_TESTING=ON "${extra[@]}"
    times+=("$kind build $((SECONDS - started)) s")
    echo "=== $kind tests ($(zentrak_test_jobs) at once) ==="
    started=$SECONDS
    zentrak_run_build_tests "$kind" "$dir" ${ZENTRAK_CTEST_ARGS:-} || status=1
    times+=("$kind tests $((SECONDS - started)) s")
    results+=("$kind=$dir/ctest-results.xml")
done
echo "=== summary ==="
python3 "$ZENTRAK_ROOT/scripts/test-summary.py" "${not_run[@]/#/--not-run=}" "${results[@]}" || status=1
printf -v phases '%s, ' "${times[@]}"
echo "time: ${phases%, }; $SECONDS s in all, on $(nproc) cores (load average $(cut -d' ' -f1-3 /proc/loadavg))"
exit $status
