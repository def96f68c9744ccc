"""What the scripts that drive velmora-cli share: a line per check, "ok: "
or "FAIL: " and what was checked, and an exit status that says whether any
check failed."""

import sys

failures = []


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what)
    if not condition:
        failures.append(what)


def finish():
    sys.exit(1 if failures else 0)
