#!/usr/bin/env bash
# Installs what is missing, builds the updater and starts it on this display.
#   scripts/run-updater.sh        with a Zentrak in DFU mode attached: updates it (any device with
#                                 ST's bootloader ID 0483:df11: it names the one it is about to use)
#   scripts/run-updater.sh demo   (or with no Zentrak attached) a simulated Zentrak is plugged in a
#                                 second after the window opens, at a real one's speed: click Update
#                                 and watch a whole update
# It needs a desktop (an X display); a terminal without one gets a one-line error.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ -z "${DISPLAY:-}" ]; then
    echo "error: no display (DISPLAY is not set): run this on a desktop; scripts/run-tests.sh needs none" >&2
    exit 1
fi

zentrak_install_packages "${ZENTRAK_PROGRAM_PACKAGES[@]}"

build="$ZENTRAK_ROOT/build/plain"
ZENTRAK_BUILD_TARGETS="ZentrakFirmwareUpdater zentrak-sim" \
    zentrak_build "$build" -DZENTRAK_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo

updater="$build/Source/ZentrakFirmwareUpdater_artefacts/RelWithDebInfo/ZentrakFirmwareUpdater"
simulator="$build/Simulator/runner/zentrak-sim"

# A Zentrak in DFU mode shows up as ST's DFU bootloader, 0483:df11, and so does every other STM32
# in its bootloader: the program updates whichever it finds, so each one is named before it starts.
attached_bootloaders() {
    local device name
    for device in /sys/bus/usb/devices/*; do
        [ "$(cat "$device/idVendor" 2>/dev/null)" = 0483 ] && [ "$(cat "$device/idProduct" 2>/dev/null)" = df11 ] || continue
        name=$(cat "$device/manufacturer" "$device/product" 2>/dev/null | tr '\n' ' ')
        echo "  bus $(cat "$device/busnum" 2>/dev/null), port ${device##*/}: 0483:df11 ${name}serial $(cat "$device/serial" 2>/dev/null || echo none)"
    done
}

if [ "${1:-}" != demo ] && devices=$(attached_bootloaders) && [ -n "$devices" ]; then
    echo "The updater is about to use this device in ST's bootloader (0483:df11), whatever it is:"
    echo "$devices"
    echo "Update writes the Zentrak's firmware to it (with more than one attached, it updates none)."
    echo "If it is not your Zentrak, close the window without clicking Update."
    exec "$updater"
fi

echo "No Zentrak attached (or demo asked for): a simulated one is plugged in a second after the window opens."
exec "$simulator" --profile zentrak --plug-after 1 -- "$updater"
