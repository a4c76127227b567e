#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, checked by lintian, installed
# with dpkg into a scratch root of each Debian release it is for (12 and 13 when built on Debian 12,
# 13 when built there) whose dependencies apt resolves, and checked there: every file where a desktop
# looks for it, the desktop entry, AppStream data and udev rule accepted by Debian's own tools, what
# the entry and the AppStream file promise (the window's class, no startup notification, no claim on
# every STM32 bootloader), the entry's action Troubleshooting opening the installed HTML page, and
# the installed program, run under zentrak-sim on an X display, shown once and completing an update
# (the end-to-end case complete-update, run inside the root).
#   install-test.sh BUILD_DIR SOURCE_DIR OUT_DIR
# Needs root (debootstrap, chroot, mounts) and Debian's package mirror; exits 77 (skipped) without.
set -euo pipefail
build=$1 source=$2 out=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/debian-root.sh"
source "$here/../../scripts/guards.sh"

# The names cmake/ReleaseFacts.cmake gives (inside the root's namespace, the build is the second argument).
source "$([ "$build" = --inside ] && echo "$source" || echo "$build")/release-facts.sh"
APP_ID=$ZENTRAK_APP_ID
PACKAGE=$ZENTRAK_PACKAGE_NAME
ICON_SIZES="16 22 24 32 48 64 128 256 512 1024"
TROUBLESHOOTING_PAGE=/usr/share/doc/$PACKAGE/troubleshooting.html   # what a browser shows
EXPECTED_FILES="
/usr/bin/$PACKAGE
/usr/share/applications/$APP_ID.desktop
/usr/share/metainfo/$APP_ID.metainfo.xml
/usr/lib/udev/rules.d/50-zentrak-dfu.rules
/usr/share/man/man1/$PACKAGE.1.gz
/usr/share/doc/$PACKAGE/copyright
/usr/share/doc/$PACKAGE/changelog.gz
/usr/share/doc/$PACKAGE/troubleshooting.md.gz
$TROUBLESHOOTING_PAGE
/usr/share/doc-base/$PACKAGE-troubleshooting
$(for size in $ICON_SIZES; do echo "/usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"; done)"

fail() { echo "FAILED: $*" >&2; exit 1; }
export PACKAGE_TEST_STARTED=${PACKAGE_TEST_STARTED:-$(date +%s)}
step() { printf '%s +%ss %s\n' "$(date +%T)" "$(($(date +%s) - PACKAGE_TEST_STARTED))" "$*"; }

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root (debootstrap, chroot, mounts)"; exit 77; }
    for tool in debootstrap lintian unshare; do
        command -v $tool >/dev/null || { echo "SKIPPED: $tool is missing (scripts/common.sh installs it)"; exit 77; }
    done

    step "making the package"
    zentrak_make_folder "$out"
    deb=$("$source/scripts/pack-deb.sh" "$build" "$out/package") || fail "the package could not be made"
    [ -f "$deb" ] || fail "cpack made no package"
    dpkg-deb --contents "$deb" | tee "$out/contents.txt" | awk '{print $3, $6}'
    echo "size: $(stat -c %s "$deb") bytes; $(dpkg-deb --field "$deb" Depends)"

    step "lintian"
    lintian --fail-on error --display-info "$deb" | tee "$out/lintian.txt" || fail "lintian found errors"

    # The package installs on the release it was built on and on the later one (Debian 13 renamed
    # libraries for 64-bit time, and its new names provide the old ones; not the other way round).
    . /etc/os-release
    case "$VERSION_CODENAME" in
        bookworm) suites="bookworm trixie" ;;
        trixie)   suites="trixie" ;;
        *)        fail "the package is built on Debian 12 or 13, not on $PRETTY_NAME" ;;
    esac
    status=0
    for suite in $suites; do
        step "the $suite root"
        base=$(debian_root_base "$suite") || fail "the $suite root's base could not be made"
        zentrak_make_folder "$out/$suite/root"
        tar -C "$out/$suite/root" -xf "$base"
        # Mounts live in a mount namespace of their own: they end with it, whatever happens here.
        unshare --mount --propagation private "$0" --inside "$build" "$source" "$out/$suite" "$deb" || status=1
        zentrak_remove_folder "$out/$suite/root"
    done
    step "done"
    exit $status
fi

shift
build=$1 source=$2 out=$3 deb=$4 root=$out/root
ROOT_ENVIRONMENT=()
# The displays of the end-to-end case, and its logs and reports at the same path.
mount_root_systems /tmp/.X11-unix "$out"
# python_case NODE ARGS...: one of the tests' pytest cases (NODE below tests/), on the installed files.
python_case() { pytest-3 -c "$source/tests/pytest.ini" -s "$source/tests/$1" "${@:2}"; }

step "dpkg -i, then apt resolves the dependencies"
cp "$deb" "$root/tmp/"
in_root dpkg -i "/tmp/$(basename "$deb")" >"$out/dpkg.log" 2>&1 || true   # stops at the missing dependencies
if ! in_root apt-get -f install -y -q >"$out/apt.log" 2>&1; then
    in_root apt-get update -q >>"$out/apt.log" 2>&1                    # the cached package lists were stale
    in_root apt-get -f install -y -q >>"$out/apt.log" 2>&1 || { cat "$out/dpkg.log" "$out/apt.log"; fail "apt"; }
fi
[ "$(in_root dpkg-query -W -f='${Status}' "$PACKAGE")" = "install ok installed" ] || fail "the package is not installed"

step "installed files"
for file in $EXPECTED_FILES; do
    [ -f "$root$file" ] || fail "$file is not installed"
done
for size in $ICON_SIZES; do
    actual=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png")
    [ "$actual" = "${size}x$size" ] || fail "the ${size}x$size icon is $actual"
done
[ -x "$root/usr/bin/$PACKAGE" ] || fail "the program is not executable"
unexpected=$(in_root dpkg -L "$PACKAGE" | while read -r path; do
    [ -d "$root$path" ] || grep -qxF "$path" <<<"$EXPECTED_FILES" || echo "$path"; done)
[ -z "$unexpected" ] || fail "files nobody expects: $unexpected"

step "desktop-file-validate, appstreamcli validate"
in_root desktop-file-validate "/usr/share/applications/$APP_ID.desktop" || fail "desktop-file-validate"
in_root appstreamcli validate --no-net --explain "/usr/share/metainfo/$APP_ID.metainfo.xml" || fail "appstreamcli validate"

step "what the desktop entry and the AppStream file promise"
entry=$root/usr/share/applications/$APP_ID.desktop
entry_value() {   # GROUP KEY: the key's value in that group of the installed entry
    awk -v group="[$1]" -v key="$2" '/^\[/ { in_group = ($0 == group); next }
        in_group && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$entry"
}
broken=()   # each promise checked, all named at once
# Docks tie the window to its launcher by the class part of its WM_CLASS, which is the product name
# (the end-to-end case below checks the window's side).
[ "$(entry_value "Desktop Entry" StartupWMClass)" = "$ZENTRAK_PRODUCT_NAME" ] \
    || broken+=("the entry's StartupWMClass is not the window's class \"$ZENTRAK_PRODUCT_NAME\"")
# The program never ends a startup notification: promising one leaves a busy cursor.
[ "$(entry_value "Desktop Entry" StartupNotify)" != true ] || broken+=("the entry promises a startup notification")
tr ';' '\n' <<<"$(entry_value "Desktop Entry" Actions)" | grep -qx Troubleshooting \
    || broken+=("the entry's Actions do not list Troubleshooting")
[ "$(entry_value "Desktop Action Troubleshooting" Name)" = Troubleshooting ] \
    || broken+=("the entry has no action named Troubleshooting")
# Software centres offer a program with a modalias for every such device: every STM32 in its bootloader.
grep -n '<modalias>' "$root/usr/share/metainfo/$APP_ID.metainfo.xml" \
    && broken+=("the AppStream file claims the USB ID of every STM32 bootloader")
[ ${#broken[@]} -eq 0 ] || fail "$(printf '\n  %s' "${broken[@]}")"

step "the launcher's action Troubleshooting opens the installed page (a stand-in xdg-open records what)"
command_line=$(entry_value "Desktop Action Troubleshooting" Exec)
echo "Exec=$command_line"
case "$command_line" in
    xdg-open\ *) ;;
    *) fail "the action does not open its page through xdg-open, the user's own program for it" ;;
esac
case "$command_line" in
    *[\"\'\\%\$]*) fail "the action's command needs quoting or field codes, which this check does not expand" ;;
esac
mkdir -p "$root/tmp/stand-in"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >/tmp/stand-in/opened\n' >"$root/tmp/stand-in/xdg-open"
chmod +x "$root/tmp/stand-in/xdg-open"
read -ra command_words <<<"$command_line"
chroot "$root" env -i PATH=/tmp/stand-in:/usr/bin:/bin HOME=/root "${command_words[@]}" || fail "the action's command failed"
[ -f "$root/tmp/stand-in/opened" ] || fail "the action's command did not run xdg-open"
opened=$(cat "$root/tmp/stand-in/opened")
[ "$(wc -l <"$root/tmp/stand-in/opened")" -eq 1 ] || fail "xdg-open was given more than one argument: $opened"
[[ $opened = /* ]] && [ -f "$root$opened" ] || fail "the action opens $opened, which the package does not install"
[ "$opened" = "$TROUBLESHOOTING_PAGE" ] || fail "the action opens $opened, not the troubleshooting page"
python_case Docs/troubleshooting-page.py::test_installed_page --page "$root$opened" \
        --markdown "$root/usr/share/doc/$PACKAGE/troubleshooting.md.gz" || fail "the installed page"

step "the udev rule, applied by udev to a Zentrak in DFU mode"
"$here/udev-rule-check.sh" "$root" "$out" || fail "the udev rule"

cp "$build/Simulator/runner/zentrak-sim" "$source/Resources/firmware.bin" "$out/"
step "the desktop entry's command, where no X display can be opened: one line, and status 1"
python_case EndToEnd/cases.py::test_no_display --chroot "$root" --app "$(entry_value "Desktop Entry" Exec)" \
    --sim "$out/zentrak-sim" --firmware "$out/firmware.bin" --root "$source" --out "$out/no-display" \
    || fail "the desktop entry's command without a display it can open"

step "the installed program, run under zentrak-sim"
python_case EndToEnd/cases.py::test_complete_update --chroot "$root" --app "/usr/bin/$PACKAGE" \
    --sim "$out/zentrak-sim" --firmware "$out/firmware.bin" --root "$source" --out "$out/complete-update"
