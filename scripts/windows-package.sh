#!/usr/bin/env bash
# The Windows program and its installer from a Windows build (scripts/build-windows.sh makes one):
#   windows-package.sh [--password-stdin] BUILD_DIR OUT_DIR
# writes OUT_DIR/ZentrakFirmwareUpdater.exe and OUT_DIR/ZentrakFirmwareUpdater-VERSION-setup.exe.
# With a code-signing certificate given (ZENTRAK_SIGN_PKCS12: a PKCS#12 file with the certificate
# and its key; ZENTRAK_SIGN_PASSWORD: its password; ZENTRAK_SIGN_TIMESTAMP_URL, optional: an
# RFC 3161 time-stamp server, which needs the network) it signs the program before it goes into
# the installer, the uninstaller as makensis makes it (the installer carries it signed and writes
# it as it is), then the installer; without one it says that all three are unsigned. Without a
# time-stamp server the signing time is the release's (SOURCE_DATE_EPOCH), so signing the same
# file with the same certificate gives the same bytes. With --password-stdin the password is read
# from standard input instead (as build-windows.sh hands it on).
#   windows-package.sh --sign FILE DESCRIPTION ADDRESS TIME
# signs FILE in place (the password on standard input): makensis's step for the uninstaller.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/signing-password.sh"
# What signing leaves beside a file goes, however this ends (an error, SIGINT, SIGTERM).
leftovers=()
trap 'rm -f -- "${leftovers[@]}"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# sign FILE DESCRIPTION: signs FILE in place, with the description and address Windows shows for it.
sign() {
    leftovers+=("$1.signed" "$1.signing.log")
    # The password reaches osslsigncode through a pipe: it is never written to a file or a command line.
    if ! osslsigncode sign -pkcs12 "$ZENTRAK_SIGN_PKCS12" -readpass <(printf '%s' "$signing_password") -h sha256 \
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

if [ "${1-}" = --sign ]; then
    [ $# -eq 5 ] || { echo "usage: $0 --sign FILE DESCRIPTION ADDRESS TIME" >&2; exit 2; }
    read_signing_password
    ZENTRAK_HOMEPAGE=$4 signing_time=$5
    sign "$2" "$3"
    exit
fi

if [ "${1-}" = --password-stdin ]; then
    read_signing_password
    shift
fi
build=$1 out=$2
source "$build/release-facts.sh"
program=$out/ZentrakFirmwareUpdater.exe
installer=$out/ZentrakFirmwareUpdater-$ZENTRAK_VERSION-setup.exe

signing_time=${SOURCE_DATE_EPOCH:-$ZENTRAK_SOURCE_DATE_EPOCH}

if [ -n "${ZENTRAK_SIGN_PKCS12:-}" ]; then
    [ -r "$ZENTRAK_SIGN_PKCS12" ] || { echo "error: cannot read ZENTRAK_SIGN_PKCS12 ($ZENTRAK_SIGN_PKCS12)" >&2; exit 1; }
    [ -n "$signing_password_given" ] || { echo "error: ZENTRAK_SIGN_PKCS12 is set but ZENTRAK_SIGN_PASSWORD is not" >&2; exit 1; }
fi

mkdir -p "$out"
cp "$build/Source/ZentrakFirmwareUpdater_artefacts/Release/ZentrakFirmwareUpdater.exe" "$program"
if [ -n "${ZENTRAK_SIGN_PKCS12:-}" ]; then
    sign "$program" "$ZENTRAK_PRODUCT_NAME"
    # makensis runs this script's --sign on the uninstaller it makes; the password goes there on
    # the standard input that makensis passes on (a pipe, as for osslsigncode).
    makensis -V2 -DEXE="$program" -DOUTFILE="$installer" \
        "-DSIGN_UNINSTALLER=\"$(realpath "$0")\" --sign \"%1\" \"$ZENTRAK_PRODUCT_NAME uninstaller\" \"$ZENTRAK_HOMEPAGE\" $signing_time" \
        "$build/installer.nsi" < <(printf '%s' "$signing_password")
    sign "$installer" "$ZENTRAK_PRODUCT_NAME installer"
else
    makensis -V2 -DEXE="$program" -DOUTFILE="$installer" "$build/installer.nsi"
    echo "not signed (ZENTRAK_SIGN_PKCS12 is not set): Windows warns whoever starts them"
fi
echo "$program"
echo "$installer"
