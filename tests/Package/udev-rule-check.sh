#!/usr/bin/env bash
# The installed udev rule, as udev itself applies it: udevadm test runs every rule on a device that
# umockdev presents in sysfs (a Zentrak in DFU mode, and a device of another product for contrast)
# and shows the tags it ends with. udev 252 (Debian 12) has no "udevadm verify"; this is as close.
#   udev-rule-check.sh ROOT OUT_DIR
set -euo pipefail
root=$1 out=$2
rule=/usr/lib/udev/rules.d/50-zentrak-dfu.rules

device() {   # device PRODUCT: a umockdev description of a USB device with ST's vendor ID
    cat <<DEVICE
P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/002
E: DEVNAME=/dev/bus/usb/001/002
E: DEVTYPE=usb_device
E: DRIVER=usb
E: PRODUCT=483/$1/2200
E: SUBSYSTEM=usb
E: BUSNUM=001
E: DEVNUM=002
A: idVendor=0483
A: idProduct=$1
A: busnum=1
A: devnum=2
DEVICE
}

fail() {   # fail WHAT LOG
    echo "$1; the end of $2:"
    tail -n 15 "$2"
    exit 1
}

# udev_test PRODUCT: udevadm test on the device, its output in udevadm-test-PRODUCT.log, where this
# checks that it ran: exit status 0, our rule read and not faulted, and the device's properties shown
# at the end (the rules' outcome, TAGS among them when there are any).
udev_test() {
    local log="$out/udevadm-test-$1.log" status=0
    device "$1" >"$root/tmp/device.umockdev"
    rm -rf "$root/run/udev"   # udevadm test keeps what it found there, and would start from it
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin umockdev-run --device /tmp/device.umockdev -- \
        udevadm test --action=add /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1 >"$log" 2>&1 || status=$?
    [ $status -eq 0 ] || fail "udevadm test of 0483:$1, under umockdev-run in the root, ended with exit status $status" "$log"
    grep -qF "Reading rules file: $rule" "$log" || fail "udev did not read $rule for 0483:$1" "$log"
    if grep -i "$rule.*\(invalid\|error\|unknown\|ignor\)" "$log"; then
        fail "udev finds fault with $rule" "$log"
    fi
    # udev 257 (Debian 13) indents the properties it lists
    grep -qx " *PRODUCT=483/$1/2200" "$log" && grep -qx " *ACTION=add" "$log" \
        || fail "udevadm test did not show the properties udev gave 0483:$1" "$log"
}

tags() {   # tags PRODUCT: the TAGS udev gave the device in its udevadm test, or nothing
    sed -n 's/^ *TAGS=//p' "$out/udevadm-test-$1.log"
}

udev_test df11
udev_test 5740
dfu_tags=$(tags df11)
other_tags=$(tags 5740)
case "$dfu_tags" in *:uaccess:*) ;; *) echo "0483:df11 is not tagged uaccess (TAGS=$dfu_tags)"; exit 1 ;; esac
case "$other_tags" in *:uaccess:*) echo "0483:5740 is tagged uaccess too (TAGS=$other_tags)"; exit 1 ;; esac
echo "udev tags 0483:df11 with TAGS=$dfu_tags and leaves 0483:5740 untagged (TAGS=$other_tags)"
