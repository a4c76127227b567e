#!/usr/bin/env bash
# Installs what is missing, builds the program three ways (plain, AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer) and runs every test of each build; then builds the
# fuzz targets with clang and runs each for a bounded time.
# Starts its own X server (Xvfb) when there is no display, and stops at once when it does not answer.
# Its last lines say, for each build, how many tests passed, failed and did not run; a test that did
# not run (a skip) fails the run unless ZENTRAK_ALLOW_SKIPS=1 (scripts/test-summary.py).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zentrak_install_packages

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -n "${DISPLAY:-}" ]; then
    x_server="the X server at DISPLAY=$DISPLAY"
else
    # Xvfb picks a free display and writes its number once it accepts connections.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
    deadline=$((SECONDS + 10))
    until [ -s "$scratch/display" ] || ! kill -0 $xvfb_pid 2>/dev/null || [ $SECONDS -ge $deadline ]; do
        sleep 0.1
    done
    if ! kill -0 $xvfb_pid 2>/dev/null; then
        echo "error: Xvfb, the X server for the window tests, did not start: $(tail -n 1 "$scratch/xvfb.log")" >&2
        exit 1
    fi
    [ -s "$scratch/display" ] || { echo "error: Xvfb, the X server for the window tests, is not ready after 10 s" >&2; exit 1; }
    export DISPLAY=:$(head -n 1 "$scratch/display")
    x_server="Xvfb, the X server started for the window tests on display $DISPLAY,"
fi
xdpyinfo >/dev/null 2>&1 || { echo "error: $x_server does not answer" >&2; exit 1; }

builds=("${ZENTRAK_BUILDS:-plain address thread fuzz}")
status=0
results=()
for kind in ${builds[@]}; do
    dir="$ZENTRAK_ROOT/build/$kind"
    # Sanitizer builds are debug builds too, so the framework's assertions and leak detector run.
    sanitize=$kind; type=Debug; extra=()
    [ "$kind" = plain ] && sanitize="" && type=RelWithDebInfo
    # The fuzz targets: clang's libFuzzer with AddressSanitizer, optimised so that each run gets far.
    [ "$kind" = fuzz ] && sanitize=address && type=RelWithDebInfo \
        && extra=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZENTRAK_FUZZ=ON)
    echo "=== $kind build ==="
    zentrak_build "$dir" -DZENTRAK_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE="$type" "${extra[@]}"
    echo "=== $kind tests ==="
    rm -f "$dir/ctest-results.xml"
    (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 600 --output-junit "$dir/ctest-results.xml" \
                        ${ZENTRAK_CTEST_ARGS:-}) || status=1
    results+=("$kind=$dir/ctest-results.xml")
done
echo "=== summary ==="
python3 "$ZENTRAK_ROOT/scripts/test-summary.py" "${results[@]}" || status=1
exit $status
