#!/usr/bin/env bash
# The Windows program and its installer from a Windows build (scripts/build-windows.sh makes one):
#   windows-package.sh BUILD_DIR OUT_DIR
# writes OUT_DIR/ZentrakFirmwareUpdater.exe and OUT_DIR/ZentrakFirmwareUpdater-VERSION-setup.exe.
# With a code-signing certificate given (ZENTRAK_SIGN_PKCS12: a PKCS#12 file with the certificate
# and its key; ZENTRAK_SIGN_PASSWORD: its password; ZENTRAK_SIGN_TIMESTAMP_URL, optional: an
# RFC 3161 time-stamp server, which needs the network) it signs the program before it goes into
# the installer, then the installer; without one it says that both are unsigned. Without a
# time-stamp server the signing time is the release's (SOURCE_DATE_EPOCH), so signing the same
# file with the same certificate gives the same bytes.
set -euo pipefail
build=$1 out=$2

source "$build/release-facts.sh"
program=$out/ZentrakFirmwareUpdater.exe
installer=$out/ZentrakFirmwareUpdater-$ZENTRAK_VERSION-setup.exe

# The password is kept in this shell only: no program started from here gets it in its environment.
password=${ZENTRAK_SIGN_PASSWORD-} password_given=${ZENTRAK_SIGN_PASSWORD+yes}
unset ZENTRAK_SIGN_PASSWORD
signing_time=${SOURCE_DATE_EPOCH:-$ZENTRAK_SOURCE_DATE_EPOCH}
# What signing leaves beside a file goes, however this ends (an error, SIGINT, SIGTERM).
leftovers=()
trap 'rm -f -- "${leftovers[@]}"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# sign FILE: signs FILE in place, with the description and address Windows shows for it.
sign() {
    leftovers+=("$1.signed" "$1.signing.log")
    # The password reaches osslsigncode through a pipe: it is never written to a file or a command line.
    if ! osslsigncode sign -pkcs12 "$ZENTRAK_SIGN_PKCS12" -readpass <(printf '%s' "$password") -h sha256 \
        -n "$2" -i "$ZENTRAK_HOMEPAGE" \
        ${ZENTRAK_SIGN_TIMESTAMP_URL:+-ts "$ZENTRAK_SIGN_TIMESTAMP_URL"} ${ZENTRAK_SIGN_TIMESTAMP_URL:--time "$signing_time"} \
        -in "$1" -out "$1.signed" >"$1.signing.log" 2>&1; then
        cat "$1.signing.log" >&2
        echo "error: could not sign $1" >&2
        exit 1
    fi
    mv "$1.signed" "$1"
    echo "signed $1"
}

if [ -n "${ZENTRAK_SIGN_PKCS12:-}" ]; then
    [ -r "$ZENTRAK_SIGN_PKCS12" ] || { echo "error: cannot read ZENTRAK_SIGN_PKCS12 ($ZENTRAK_SIGN_PKCS12)" >&2; exit 1; }
    [ -n "$password_given" ] || { echo "error: ZENTRAK_SIGN_PKCS12 is set but ZENTRAK_SIGN_PASSWORD is not" >&2; exit 1; }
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
