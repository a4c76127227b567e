#!/usr/bin/env bash
# Installs what is missing, builds the program three ways (plain, AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer) and runs every test of each build; then builds the
# fuzz targets with clang and runs each for a bounded time.
# Starts its own X server (Xvfb) when there is no display.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zentrak_install_packages

if [ -z "${DISPLAY:-}" ]; then
    display=:97
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    export DISPLAY=$display
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

builds=("${ZENTRAK_BUILDS:-plain address thread fuzz}")
# The plain build's test Debian13.build-and-end-to-end-in-root wants a Debian 13 root. Making it on a
# machine's first run (debootstrap, packages) waits mostly on the network and the disk, so it starts
# now, beside the builds; the test waits for it if it is not done by then.
if [[ " ${builds[*]} " == *" plain "* ]] && [ "$(. /etc/os-release && echo "$VERSION_CODENAME")" != trixie ] \
    && [ "$(id -u)" -eq 0 ] && [ -z "${ZENTRAK_CTEST_ARGS:-}" ]; then
    mkdir -p "$ZENTRAK_ROOT/build"
    "$ZENTRAK_ROOT/tests/Debian13/in-root.sh" --prepare "$ZENTRAK_ROOT" >"$ZENTRAK_ROOT/build/debian13-root.log" 2>&1 &
fi
status=0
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
    (cd "$dir" && ctest --output-on-failure --timeout 600 ${ZENTRAK_CTEST_ARGS:-}) || status=1
done
exit $status
