#!/usr/bin/env python3
"""The udev rule for printer access: udevadm must read it without a
complaint, and its match keys must give exactly the devices of the table
below to the seat user (uaccess) and to the group plugdev (mode 0660).

    udev_rule_test.py RULES_FILE

udevadm 252 has no 'verify': the rule is read by 'udevadm test' from
/etc/udev/rules.d, over which a private mount namespace lays a scratch
folder, so the machine's own rules folder is never touched. That needs root
(CI runs as root); elsewhere this part is skipped with exit status 77.
"""

import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77

# Every device event the rule is meant for, and some it must leave alone.
# ID_USB_INTERFACES is what udev's usb_id puts together: ':' + class,
# subclass, protocol of each interface (two hex digits each) + ':'.
DEVICES = [
    # (what, DEVTYPE, idVendor, ID_USB_INTERFACES, gets uaccess)
    ("Norvane printer in its DFU loader", "usb_device", "2f1d", ":fe0102:", True),
    ("Norvane printer, a product id no rule names", "usb_device", "2f1d", ":fe0102:", True),
    ("Norvane application with a printer and a DFU runtime interface", "usb_device", "2f1d", ":070102:fe0101:", True),
    ("another vendor's DFU device", "usb_device", "0483", ":fe0102:", False),
    ("Norvane printer in its SPC form", "usb_device", "2f1d", ":ff0100:ff0100:ff0100:", True),
    ("another vendor's vendor-specific device of subclass 1", "usb_device", "1234", ":ff0100:", False),
    ("Norvane printer class only (the lp group's business)", "usb_device", "2f1d", ":070102:", False),
    ("IrDA bridge: class 0xFE, subclass 0x02", "usb_device", "0a12", ":fe0200:", False),
    ("USB stick", "usb_device", "0781", ":080650:", False),
    ("the DFU interface itself, not the device node libusb opens", "usb_interface", "2f1d", ":fe0102:", False),
]

RULE_KEY = re.compile(r'\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*,?')


def parse_rules(text):
    rules = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        keys = []
        pos = 0
        while pos < len(line):
            match = RULE_KEY.match(line, pos)
            if not match:
                raise SystemExit("line %d: cannot read from column %d: %s" % (number, pos + 1, line))
            keys.append(match.groups())
            pos = match.end()
        rules.append((number, keys))
    return rules


def value_matches(pattern, value):
    # udev: '|' separates alternatives, each a shell glob.
    return any(fnmatch.fnmatchcase(value, alternative) for alternative in pattern.split("|"))


def tags_uaccess(rules, event):
    for _, keys in rules:
        matched = True
        for key, op, value in keys:
            if op in ("==", "!="):
                actual = event.get(key, "")
                if value_matches(value, actual) != (op == "=="):
                    matched = False
                    break
        if matched and ("TAG", "+=", "uaccess") in keys:
            return True
    return False


def check_table(rules):
    failures = 0
    for number, keys in rules:
        names = {key for key, _, _ in keys}
        # Each rule tags the device node (libusb opens /dev/bus/usb/...), and
        # must come before 73-seat-late.rules applies the tag.
        for key in ("SUBSYSTEM", "ENV{DEVTYPE}", "ENV{ID_USB_INTERFACES}"):
            if key not in names:
                print("FAIL: rule on line %d has no %s match" % (number, key))
                failures += 1
        for want in (("TAG", "+=", "uaccess"), ("GROUP", "=", "plugdev"), ("MODE", "=", "0660")):
            if want not in keys:
                print("FAIL: rule on line %d lacks %s%s\"%s\"" % ((number,) + want))
                failures += 1
    for action in ("add", "change"):
        for what, devtype, vendor, interfaces, expected in DEVICES:
            event = {"ACTION": action, "SUBSYSTEM": "usb", "ENV{DEVTYPE}": devtype, "ATTR{idVendor}": vendor,
                     "ENV{ID_USB_INTERFACES}": interfaces}
            got = tags_uaccess(rules, event)
            if got != expected:
                print("FAIL: %s (%s %s, %s): uaccess %s, expected %s" % (what, action, vendor, interfaces, got, expected))
                failures += 1
    if not failures:
        print("ok: match keys give exactly the %d expected devices to the seat user and plugdev"
              % sum(1 for d in DEVICES if d[4]))
    return failures


def check_with_udevadm(path):
    udevadm = shutil.which("udevadm")
    if not udevadm:
        print("FAIL: udevadm is not installed (bash tools/install-deps.sh installs it)")
        return 1, False
    if os.geteuid() != 0:
        print("skipped: reading the rule with udevadm needs root (a private mount namespace)")
        return 0, True
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copy(path, scratch)
        name = os.path.basename(path)
        script = 'mount --bind "$1" /etc/udev/rules.d && exec "$2" test --action=add /sys/class/mem/null'
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", scratch,
                                 udevadm], capture_output=True, text=True, check=False)
    output = result.stdout + result.stderr
    if "Reading rules file: /etc/udev/rules.d/" + name not in output:
        print("FAIL: udevadm did not read the rule (exit %d):\n%s" % (result.returncode, output))
        return 1, False
    complaints = [l for l in output.splitlines() if name in l and not l.startswith("Reading rules file")]
    if complaints:
        print("FAIL: udevadm on the rule:\n  " + "\n  ".join(complaints))
        return 1, False
    print("ok: udevadm reads %s without a complaint" % name)
    return 0, False


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as rules_file:
        rules = parse_rules(rules_file.read())
    if not rules:
        print("FAIL: no rule in " + path)
        return 1
    failures = check_table(rules)
    udevadm_failures, skipped = check_with_udevadm(path)
    failures += udevadm_failures
    if failures:
        return 1
    return SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
