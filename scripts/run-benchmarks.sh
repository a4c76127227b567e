#!/usr/bin/env bash
# Installs what is missing, builds the plain tree and measures the updater against simulated Zentraks
# on an X server of its own (Xvfb): complete updates beside the design's floor and beside dfu-util,
# USB requests, CPU while waiting, start-up time and memory. Prints the tables and writes them, with
# the machine they were measured on, to docs/benchmarks.md and the progress picture to
# docs/benchmark-progress.png. Takes about five minutes; it is not part of the tests.
#   scripts/run-benchmarks.sh            every profile (three updates each), 30 s of CPU per case
#   scripts/run-benchmarks.sh quick      a smoke run (zentrak only, 2 s of CPU), written below build/
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Xorg with its dummy driver: a display that reports its refresh rate, as a desktop's does.
ZENTRAK_PACKAGES+=(gnuplot-nox xserver-xorg-core xserver-xorg-video-dummy)
zentrak_install_packages

build="$ZENTRAK_ROOT/build/plain"
cmake -S "$ZENTRAK_ROOT" -B "$build" -DZENTRAK_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ZentrakFirmwareUpdater zentrak-sim --parallel "$(nproc)" >/dev/null

options=(--markdown "$ZENTRAK_ROOT/docs/benchmarks.md" --picture "$ZENTRAK_ROOT/docs/benchmark-progress.png")
if [ "${1:-}" = quick ]; then
    mkdir -p "$build/benchmark"
    options=(--markdown "$build/benchmark/benchmarks.md" --picture "$build/benchmark/benchmark-progress.png"
             --profiles zentrak --updates 1 --cpu-seconds 2 --startups 1)
fi

# Debian's interpreter, which has the tests' library's python3-pytest.
exec /usr/bin/python3 "$ZENTRAK_ROOT/scripts/benchmarks/benchmark.py" \
    --app "$build/Source/ZentrakFirmwareUpdater_artefacts/RelWithDebInfo/ZentrakFirmwareUpdater" \
    --sim "$build/Simulator/runner/zentrak-sim" \
    --firmware "$ZENTRAK_ROOT/Resources/firmware.bin" \
    "${options[@]}"
