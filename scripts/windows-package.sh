#!/usr/bin/env bash
# The Windows program and its installer from a Windows build (scripts/build-windows.sh makes one):
#   windows-package.sh BUILD_DIR OUT_DIR
# writes OUT_DIR/ZentrakFirmwareUpdater.exe and OUT_DIR/ZentrakFirmwareUpdater-VERSION-setup.exe.
# With a code-signing certificate given (ZENTRAK_SIGN_PKCS12: a PKCS#12 file with the certificate
# and its key; ZENTRAK_SIGN_PASSWORD: its password; ZENTRAK_SIGN_TIMESTAMP_URL, optional: an
# RFC 3161 time-stamp server, which needs the network) it signs the program before it goes into
# the installer, then the installer; without one it says that both are unsigned.
set -euo pipefail
build=$1 out=$2

source "$build/release-facts.sh"
program=$out/ZentrakFirmwareUpdater.exe
installer=$out/ZentrakFirmwareUpdater-$ZENTRAK_VERSION-setup.exe

# sign FILE: signs FILE in place, with the description and address Windows shows for it.
sign() {
    local password_file status=0
    password_file=$(mktemp)   # the password reaches osslsigncode through a file no one else may read
    printf '%s' "$ZENTRAK_SIGN_PASSWORD" >"$password_file"
    osslsigncode sign -pkcs12 "$ZENTRAK_SIGN_PKCS12" -readpass "$password_file" -h sha256 \
        -n "$2" -i "$ZENTRAK_HOMEPAGE" ${ZENTRAK_SIGN_TIMESTAMP_URL:+-ts "$ZENTRAK_SIGN_TIMESTAMP_URL"} \
        -in "$1" -out "$1.signed" >"$1.signing.log" 2>&1 || status=$?
    rm -f "$password_file"
    if [ $status -ne 0 ]; then
        cat "$1.signing.log" >&2
        echo "error: could not sign $1" >&2
        exit 1
    fi
    mv "$1.signed" "$1"
    rm -f "$1.signing.log"
    echo "signed $1"
}

if [ -n "${ZENTRAK_SIGN_PKCS12:-}" ]; then
    [ -r "$ZENTRAK_SIGN_PKCS12" ] || { echo "error: cannot read ZENTRAK_SIGN_PKCS12 ($ZENTRAK_SIGN_PKCS12)" >&2; exit 1; }
    [ -n "${ZENTRAK_SIGN_PASSWORD+set}" ] || { echo "error: ZENTRAK_SIGN_PKCS12 is set but ZENTRAK_SIGN_PASSWORD is not" >&2; exit 1; }
fi

mkdir -p "$out"
cp "$build/Source/ZentrakFirmwareUpdater_artefacts/Release/ZentrakFirmwareUpdater.exe" "$program"
if [ -n "${ZENTRAK_SIGN_PKCS12:-}" ]; then
    sign "$program" "$ZENTRAK_PRODUCT_NAME"
fi
makensis -V2 -DEXE="$program" -DOUTFILE="$installer" "$build/installer.nsi"
if [ -n "${ZENTRAK_SIGN_PKCS12:-}" ]; then
    sign "$installer" "$ZENTRAK_PRODUCT_NAME installer"
else
    echo "not signed (ZENTRAK_SIGN_PKCS12 is not set): Windows warns whoever starts them"
fi
echo "$program"
echo "$installer"
