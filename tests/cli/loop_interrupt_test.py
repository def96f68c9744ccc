#!/usr/bin/env python3
"""velmora-cli loop and Ctrl+C, as a technician ends an endurance run: the
first Ctrl+C is the stop button (the pass under way finishes, the loop says
"Upgrade loop finished", the counts come last and the exit status tells
whether a download was bad); a second one ends the program at once.

    loop_interrupt_test.py VELMORA_CLI
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from script_checks import check, finish

CLI = sys.argv[1]
COUNTS = re.compile(r"^counts: Good: (\d+), Bad: (\d+)$")

def run_loop(image, interrupts, scale):
    """Starts the loop at 1/scale of real time and sends `interrupts` SIGINTs,
    0.2 s apart, once the third pass begins; (exit status, stdout lines,
    seconds from the first SIGINT to the end)."""
    env = dict(os.environ, NORVANE_TIME_SCALE=str(scale))
    process = subprocess.Popen([CLI, "--simulate", "pid=0x0204", "loop", image], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
    lines = []
    sent = None
    deadline = time.monotonic() + 60
    for raw in process.stdout:
        line = raw.decode(errors="replace").rstrip("\r\n")
        lines.append(line)
        if sent is None and line == "Starting download loop. repetition 3":
            sent = time.monotonic()
            for n in range(interrupts):
                if n:
                    # Signals of one kind do not queue: the first must have
                    # been taken before the second is sent.
                    time.sleep(0.2)
                process.send_signal(signal.SIGINT)
        if time.monotonic() > deadline:
            break
    try:
        status = process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
        lines.append("(killed: no end 30 s after Ctrl+C)")
    process.stderr.close()
    return status, lines, (time.monotonic() - sent) if sent is not None else None


with tempfile.TemporaryDirectory() as folder:
    made = subprocess.run([CLI, "make-support-files", folder], capture_output=True, check=False)
    check(made.returncode == 0, "make-support-files wrote the samples")
    image = os.path.join(folder, "Samples", "TavikSampleApp.dfu")

    # The loop's 10 s pause is 100 ms here.
    status, lines, after = run_loop(image, 1, 100)
    check(after is not None, "the loop reached its third pass")
    check("Upgrade loop finished" in lines, "one Ctrl+C ends the loop through its stop")
    match = COUNTS.match(lines[-1]) if lines else None
    check(match is not None, "the counts are the last line: " + (lines[-1] if lines else "(no output)"))
    if match:
        good, bad = int(match.group(1)), int(match.group(2))
        check(good >= 2, "the two passes before Ctrl+C were counted good")
        check(status == (0 if bad == 0 else 1), "exit %d with %d bad download(s)" % (status, bad))

    # The pass under way after the first Ctrl+C lasts over a second here
    # (its pause alone is 1 s): the second one comes well inside it.
    status, lines, after = run_loop(image, 2, 10)
    check(status == -signal.SIGINT, "a second Ctrl+C ends the program at once (status %d)" % status)
    check("Upgrade loop finished" not in lines, "no loop end is reported after the second Ctrl+C")

finish()
