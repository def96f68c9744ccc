#!/usr/bin/env python3
"""velmora-cli against dfu-util over the same emulated USB bus.

Both tools download the same image (DFU suffix included, which both strip)
to the same kind of virtual printer on an emulated bus (velmora-usbsim), and
upload it back, several rounds in one run with the tools taking turns. Every
transfer is checked byte for byte. The report gives each tool's times, our
time as a ratio of dfu-util's, the fixed pauses each tool makes (listed apart,
and the ratio with them taken out), and where the time goes: the requests
and usbfs calls per block as the emulated bus counted them.

  bench/usb_vs_dfu_util.py [--build DIR] [--rounds N] [--size BYTES] [--scale S]

The pauses of our procedures run NORVANE_TIME_SCALE times faster (--scale,
default 1000, so they hardly count); dfu-util's do not scale.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The printer both tools talk to: 1 KiB blocks, no poll time-out while busy.
PRINTER = "pid=0x0204,transfer=1024,poll=0"

# Fixed pauses, in milliseconds at time scale 1.
OUR_PAUSES = {
    "download": [
        ("string descriptor read while building the device list (per printer)", 100, True),
        ("manifestation: bwPollTimeout of the printer's manifest reply", 20, True),
        ("after \"File sent to printer...\"", 10000, True),
    ],
    "upload": [
        ("string descriptor read while building the device list (per printer)", 100, True),
    ],
}
DFU_UTIL_PAUSES = {
    "download": [
        ("dfuMANIFEST: sleep before asking for the status again", 1000, False),
        ("manifestation: bwPollTimeout of the printer's manifest reply", 20, False),
    ],
    "upload": [],
}

STATS_RE = re.compile(r"(/dev/bus/usb/\S+): (\d+) ioctls, (\d+) URBs submitted, (\d+) reaped, "
                      r"(\d+) reaps answered EAGAIN, (\d+) reaps parked")


def measure(argv):
    """Runs inside the emulated bus: times the command, prints the seconds."""
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    print(f"elapsed={elapsed:.6f} exit={result.returncode}")
    if result.returncode != 0:
        sys.stderr.write(result.stderr[-2000:])
    return result.returncode


def run_in_process(args, direction, image_path, payload, workdir):
    """velmora-cli on the in-process virtual bus: our engine and the printer
    model with no USB underneath - the part of the time that is ours."""
    flash = os.path.join(workdir, "flash.bin")
    out = os.path.join(workdir, "upload.bin")
    for path in (flash, out):
        if os.path.exists(path):
            os.remove(path)
    if direction == "upload":
        with open(flash, "wb") as f:
            f.write(payload)
    verb = ["--yes", "download", image_path] if direction == "download" else ["upload", out]
    env = dict(os.environ, NORVANE_TIME_SCALE=str(args.scale),
               NORVANE_COMMON_APPDATA=os.path.join(workdir, "appdata") + "/")
    start = time.perf_counter()
    result = subprocess.run([args.cli, "--simulate", f"{PRINTER},flash={flash}"] + verb,
                            capture_output=True, text=True, env=env, timeout=600)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"velmora-cli --simulate {direction} failed:\n{result.stdout}\n{result.stderr}")
    got = open(flash if direction == "download" else out, "rb").read()
    if got != payload:
        raise SystemExit(f"velmora-cli --simulate {direction}: the data differs")
    return elapsed


def run_round(args, tool, direction, image_path, payload, workdir):
    flash = os.path.join(workdir, "flash.bin")
    out = os.path.join(workdir, "upload.bin")
    for path in (flash, out):
        if os.path.exists(path):
            os.remove(path)
    if direction == "upload":
        with open(flash, "wb") as f:
            f.write(payload)
    if tool == "velmora":
        cmd = [args.cli, "--yes", "download", image_path] if direction == "download" else [args.cli, "upload", out]
    else:
        cmd = ["dfu-util", "-D", image_path] if direction == "download" else ["dfu-util", "-U", out]
    env = dict(os.environ, NORVANE_TIME_SCALE=str(args.scale),
               NORVANE_COMMON_APPDATA=os.path.join(workdir, "appdata") + "/")
    os.makedirs(os.path.join(workdir, "appdata", "Norvane"), exist_ok=True)
    full = [args.usbsim, "--stats", "--printer", f"{PRINTER},flash={flash}", "--",
            sys.executable, os.path.abspath(__file__), "--measure", "--"] + cmd
    result = subprocess.run(full, capture_output=True, text=True, env=env, timeout=600)
    m = re.search(r"elapsed=([\d.]+) exit=(\d+)", result.stdout)
    # dfu-util 0.11 returns the LIBUSB_ERROR_NOT_FOUND of its final reset -
    # the printer re-enumerating into its application, which it accepts -
    # as its result: exit 74 after "Done!". The flash decides.
    accepted = ("0", "74") if (tool, direction) == ("dfu-util", "download") else ("0",)
    if not m or m.group(2) not in accepted:
        raise SystemExit(f"{tool} {direction} failed:\n{result.stdout}\n{result.stderr[-3000:]}")
    got = open(flash if direction == "download" else out, "rb").read()
    if got != payload:
        raise SystemExit(f"{tool} {direction}: the data differs ({len(got)} bytes against {len(payload)})")
    counters = [tuple(int(x) for x in s.groups()[1:]) for s in STATS_RE.finditer(result.stderr)]
    ioctls = sum(c[0] for c in counters)
    submits = sum(c[1] for c in counters)
    empty = sum(c[3] for c in counters)
    parked = sum(c[4] for c in counters)
    return float(m.group(1)), ioctls, submits, empty, parked


def pause_ms(pauses, scale):
    return sum(ms / scale if scaled else ms for _, ms, scaled in pauses)


def report(direction, results, args, blocks, in_process):
    print(f"\n== {direction}: {args.size} bytes, {blocks} blocks of 1024, {args.rounds} rounds")
    summary = {}
    for tool, label, pauses in (("velmora", "velmora-cli", OUR_PAUSES), ("dfu-util", "dfu-util", DFU_UTIL_PAUSES)):
        rows = results[tool]
        times = [r[0] for r in rows]
        fixed = pause_ms(pauses[direction], args.scale) / 1000.0
        med = statistics.median(times)
        summary[tool] = (med, fixed)
        ioctls, submits, empty, parked = rows[-1][1:]
        print(f"{label:12s} median {med:7.3f} s  min {min(times):7.3f} s  max {max(times):7.3f} s"
              f"  | fixed pauses {fixed:6.3f} s  | without them {med - fixed:7.3f} s")
        print(f"{'':12s} {submits} control requests ({submits / blocks:.2f} per block), {ioctls} usbfs calls "
              f"({ioctls / max(submits, 1):.2f} per request), {empty} reaps answered EAGAIN, {parked} parked;"
              f" {1e6 * (med - fixed) / max(submits, 1):.0f} us per request")
        for text, ms, scaled in pauses[direction]:
            shown = f"{ms / args.scale:.1f} ms (at scale 1: {ms} ms)" if scaled else f"{ms} ms (fixed)"
            print(f"{'':14s}- {text}: {shown}")
    ours, theirs = summary["velmora"], summary["dfu-util"]
    print(f"ratio velmora-cli / dfu-util: {ours[0] / theirs[0]:.3f} as measured, "
          f"{(ours[0] - ours[1]) / (theirs[0] - theirs[1]):.3f} with each tool's fixed pauses taken out")
    engine = statistics.median(in_process) - pause_ms(OUR_PAUSES[direction], args.scale) / 1000.0
    rows = results["velmora"]
    usb = ours[0] - ours[1] - engine
    print(f"where velmora-cli's time goes: {engine:.3f} s in the program and the printer model (the same run on "
          f"the in-process virtual bus), {usb:.3f} s in the emulated USB path: {rows[-1][1]} usbfs calls at about "
          f"{1e6 * usb / max(rows[-1][1], 1):.0f} us each")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--measure":
        return measure(sys.argv[3:] if sys.argv[2:3] == ["--"] else sys.argv[2:])
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"), help="build folder (default ../build)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=1 << 20, help="image size in bytes (default 1 MiB)")
    parser.add_argument("--scale", type=float, default=1000.0, help="NORVANE_TIME_SCALE for our tool")
    parser.add_argument("--only", choices=["download", "upload"], help="one direction only")
    args = parser.parse_args()
    args.usbsim = os.path.join(args.build, "bin", "velmora-usbsim")
    args.cli = os.path.join(args.build, "bin", "velmora-cli")
    for tool in (args.usbsim, args.cli):
        if not os.access(tool, os.X_OK):
            raise SystemExit(f"missing {tool}: build velmora-usbsim and velmora-cli first")
    if not shutil.which("dfu-util") or not shutil.which("dfu-suffix"):
        raise SystemExit("dfu-util and dfu-suffix are needed (Debian package dfu-util)")

    workdir = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        payload = os.urandom(args.size)
        image = os.path.join(workdir, "image.dfu")
        with open(image, "wb") as f:
            f.write(payload)
        subprocess.run(["dfu-suffix", "-v", "2f1d", "-p", "0204", "-a", image], check=True, capture_output=True)
        blocks = (args.size + 1023) // 1024
        for direction in ("download", "upload"):
            if args.only and direction != args.only:
                continue
            results = {"velmora": [], "dfu-util": []}
            in_process = []
            for n in range(args.rounds):
                # Take turns, so neither tool always runs on a warmer machine.
                order = ("velmora", "dfu-util") if n % 2 == 0 else ("dfu-util", "velmora")
                for tool in order:
                    results[tool].append(run_round(args, tool, direction, image, payload, workdir))
                in_process.append(run_in_process(args, direction, image, payload, workdir))
            report(direction, results, args, blocks, in_process)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
