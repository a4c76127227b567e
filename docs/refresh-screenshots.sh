#!/usr/bin/env bash
# Refreshes the README's screenshots in this folder: window-programming.png and final-box.png from
# the end-to-end test of a whole update under openbox, framed as on a desktop, window-windows.png
# from the Windows program under Wine (the tests run on X displays of their own; no desktop needed).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

zentrak_install_packages

build="$ZENTRAK_ROOT/build/plain"
cmake -S "$ZENTRAK_ROOT" -B "$build" -DZENTRAK_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ZentrakFirmwareUpdater zentrak-sim --parallel "$(nproc)"
ZENTRAK_DOCS_DIR="$ZENTRAK_ROOT/docs" ctest --test-dir "$build" -R '^(EndToEnd\.complete-update-under-openbox|Windows\.starts-under-wine)$' --output-on-failure
