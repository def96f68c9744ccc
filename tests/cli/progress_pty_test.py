#!/usr/bin/env python3
"""velmora-cli's progress bars (DFU download and upload, SPC download), seen as a person and as a script see them:
standard error on a pseudo-terminal shows a bar per printer, redrawn at most
ten times a second, while standard output stays what a pipe gets without
any terminal; standard error on a pipe gets nothing of it; --quiet keeps
only boxes and results.

    progress_pty_test.py VELMORA_CLI
"""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

from script_checks import check, finish

CLI = sys.argv[1]
# 64 KiB in 256-byte blocks with 2 ms (40 ms at 1/20 time) a request: the
# transfers take a second or two, time for a dozen redraws.
PRINTER = "pid=0x0204,bcd=2,transfer=256,latency=40"
ENV = dict(os.environ, NORVANE_TIME_SCALE="20")
BAR = re.compile(r"\\Device\\USBPDO-0-(\d) (dn|up) ([^\r\n\x1b]*)")

def run(args, stderr_on_terminal, env=ENV):
    """(exit status, stdout, stderr text, stderr chunks with their times, seconds)"""
    start = time.monotonic()
    if not stderr_on_terminal:
        result = subprocess.run([CLI] + args, capture_output=True, stdin=subprocess.DEVNULL, env=env, timeout=60,
                                check=False)
        return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace"), [], time.monotonic() - start
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    process = subprocess.Popen([CLI] + args, stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL, env=env)
    os.close(slave)
    chunks = []
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            process.kill()
            break
        try:
            data = os.read(master, 65536)
        except OSError:  # the last holder of the terminal closed it
            break
        if not data:
            break
        chunks.append((time.monotonic(), data.decode(errors="replace")))
    os.close(master)
    stdout = process.stdout.read().decode(errors="replace")
    status = process.wait(timeout=60)
    return status, stdout, "".join(c for _, c in chunks), chunks, time.monotonic() - start


def frames_of(text):
    """Each redraw writes every bar, the last one ending with a line break
    and a clear below (taking the bars away clears without a line break)."""
    return len(re.findall(r"\x1b\[K\r?\n\x1b\[J", text))


def check_redraw_rate(chunks, what, at_least=2):
    times = [t for t, c in chunks for _ in range(frames_of(c))]
    if len(times) < at_least:
        check(False, "%s: at least %d redraws, saw %d" % (what, at_least, len(times)))
        return
    if len(times) < 2:
        return
    span = times[-1] - times[0]
    # At most 10 a second: n redraws need (n - 1) / 10 s; a little slack for
    # redraws that reach the reader together.
    check(len(times) - 1 <= 10 * span + 2,
          "%s: %d redraws in %.2f s, at most 10 a second" % (what, len(times), span))


with tempfile.TemporaryDirectory() as folder:
    image = os.path.join(folder, "app.dfu")
    with open(image, "wb") as out:
        out.write(os.urandom(65536))
    subprocess.run([CLI, "suffix", "add", image, "--vid", "0x2f1d", "--pid", "0x0204", "--bcd", "2"], check=True,
                   capture_output=True)
    download = ["--simulate", PRINTER, "--simulate", PRINTER, "download", image]

    # ---- a script: standard error is a pipe
    status, piped_out, piped_err, _, _ = run(download, stderr_on_terminal=False)
    check(status == 0, "download with stderr on a pipe succeeds (%d)" % status)
    check(piped_err == "", "nothing on a piped stderr: %r" % piped_err[:200])
    check("File sent to printer..." in piped_out, "the log lines on stdout")

    # ---- a person: standard error is a terminal
    status, out, err, chunks, _ = run(download, stderr_on_terminal=True)
    check(status == 0, "download with stderr on a terminal succeeds (%d)" % status)
    check(out == piped_out, "stdout is the same as with stderr on a pipe")
    bars = BAR.findall(err)
    printers = {printer for printer, _, _ in bars}
    check(printers == {"1", "2"}, "a bar for each of the two printers: %s" % sorted(printers))
    for printer in sorted(printers):
        shares = [int(m) for p, _, text in bars if p == printer for m in re.findall(r"(\d+)%", text)]
        check(len(set(shares)) >= 3 and shares == sorted(shares),
              "printer %s: the share only grows, in several steps: %s" % (printer, shares))
    sample = next((text for _, _, text in bars if "left" in text), "")
    check(re.search(r"\[#*\.*\] [\d.]+ (B|KiB)/64\.0 KiB +\d+%  [\d.]+ (B|KiB)/s  \d+:\d\d left$", sample) is not None,
          "a bar shows bytes, percent, rate and time left: %r" % sample)
    check(all(len(line) < 120 for line in re.split(r"[\r\n]", re.sub(r"\x1b\[\d*[AJK]", "", err))),
          "no bar line is wider than the terminal")
    check_redraw_rate(chunks, "download")
    check(err.endswith("\x1b[J"), "the bars are taken away at the end")

    # ---- an upload: bytes and rate, no share (its length is known at its end)
    upload_out = os.path.join(folder, "up.bin")
    status, out, err, chunks, _ = run(["--simulate", PRINTER + ",fill=65536", "upload", upload_out],
                                      stderr_on_terminal=True)
    check(status == 0, "upload with stderr on a terminal succeeds (%d)" % status)
    ups = [text for _, kind, text in BAR.findall(err) if kind == "up"]
    check(len(ups) >= 2 and all(re.fullmatch(r"[\d.]+ (B|KiB)  ([\d.]+ (B|KiB)|--)/s", t) for t in ups),
          "upload bars: bytes and rate: %s" % ups[:3])
    check_redraw_rate(chunks, "upload")

    # ---- a printer in its SPC form: its own download interface. How long
    # its blocks take depends on when its answers meet the worker's polls
    # (a tenth of a second to a few at the usual clock), so only one redraw is sure.
    # A slower clock than the others: at the usual one the whole download can
    # end before the first redraw is due.
    status, out, err, chunks, _ = run(["--simulate", "form=spc,spcstate=idle,spcblock=64", "spc", "download", image],
                                      stderr_on_terminal=True, env=dict(ENV, NORVANE_TIME_SCALE="5"))
    check(status == 0, "spc download with stderr on a terminal succeeds (%d)" % status)
    spc = [int(n) for n in re.findall(r"SPC printer dn \[#*\.*\] [\d.]+ (?:B|KiB)/64\.0 KiB +(\d+)%", err)]
    check(len(spc) >= 1 and spc == sorted(spc), "the SPC download has a bar that only grows: %s" % spc)
    check_redraw_rate(chunks, "spc download", at_least=1)

    # ---- --quiet: boxes, results and errors only
    status, out, err, _, _ = run(["--quiet"] + download, stderr_on_terminal=True)
    check(status == 0 and out == "" and err == "",
          "--quiet download: no log lines, no bars (status %d, stdout %r, stderr %r)" % (status, out[:100], err[:100]))
    bare = os.path.join(folder, "bare.dfu")
    with open(bare, "wb") as out_file:
        out_file.write(b"x" * 100)
    status, out, err, _, _ = run(["--quiet", "--simulate", PRINTER, "download", bare], stderr_on_terminal=True)
    check(out == "[Error] No DFU Suffix Detected. Continue?\n-> No\n" and status == 1,
          "--quiet keeps the box and its answer: %r" % out)

finish()
