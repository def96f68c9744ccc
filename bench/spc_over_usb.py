#!/usr/bin/env python3
"""A printer in its SPC form: our SPC driver over libusb against the in-process one.

1. An SPC download of one file (1 MiB by default) through the download
   interface, with velmora-cli over the emulated USB bus (velmora-usbsim, our
   libusb SPC driver) and on the in-process virtual bus (--simulate), several
   rounds, each checked for "File downloaded".
2. The CPU time the program takes per minute while an SPC printer sits idle
   (the event monitor reading its interrupt pipe, the keep-alive every 2 s):
   the host program Tessaly on an offscreen screen, on the emulated bus and on
   the virtual bus, and the emulated bus's own share.

  bench/spc_over_usb.py [--build DIR] [--rounds N] [--size BYTES] [--block N]
                        [--scale S] [--idle SECONDS]

NORVANE_TIME_SCALE is --scale (default 1: the procedures' own pauses, as a
technician sees them).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_download(args, bin_dir, image, over_usb, env):
    printer = "form=spc,spcstate=idle,spcblock=%d" % args.block
    cli = os.path.join(bin_dir, "velmora-cli")
    if over_usb:
        argv = [os.path.join(bin_dir, "velmora-usbsim"), "--printer", printer, "--", cli, "--yes",
                "spc", "download", image]
    else:
        argv = [cli, "--yes", "--simulate", printer, "spc", "download", image]
    start = time.monotonic()
    done = subprocess.run(argv, env=env, capture_output=True, text=True, errors="replace", timeout=1800)
    elapsed = time.monotonic() - start
    if done.returncode != 0 or "File downloaded" not in done.stdout:
        sys.exit("download failed (%s):\n%s\n%s" % ("usb" if over_usb else "virtual bus", done.stdout, done.stderr))
    return elapsed


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def idle_cpu(args, bin_dir, over_usb, env, work):
    """CPU seconds per minute of Tessaly (and of velmora-usbsim) while idle."""
    pidfile = os.path.join(work, "tessaly.pid")
    if os.path.exists(pidfile):
        os.remove(pidfile)
    env = dict(env, QT_QPA_PLATFORM="offscreen")
    shell = "echo $$ > %s; exec ./Tessaly" % pidfile
    if over_usb:
        env.pop("NORVANE_SIMULATE", None)
        argv = [os.path.join(bin_dir, "velmora-usbsim"), "--printer", "form=spc", "--", "sh", "-c", shell]
    else:
        env["NORVANE_SIMULATE"] = "form=spc"
        argv = ["sh", "-c", shell]
    proc = subprocess.Popen(argv, cwd=bin_dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(pidfile) and open(pidfile).read().strip():
                break
            time.sleep(0.1)
        pid = int(open(pidfile).read())
        time.sleep(10)  # start-up, detection and its enumeration pause are over
        t0, c0, s0 = time.monotonic(), cpu_seconds(pid), cpu_seconds(proc.pid) if over_usb else 0.0
        time.sleep(args.idle)
        t1, c1, s1 = time.monotonic(), cpu_seconds(pid), cpu_seconds(proc.pid) if over_usb else 0.0
    finally:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
    minutes = (t1 - t0) / 60.0
    return (c1 - c0) / minutes, (s1 - s0) / minutes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", type=int, default=1 << 20)
    parser.add_argument("--block", type=int, default=4096, help="the download interface's block size")
    parser.add_argument("--scale", default="1")
    parser.add_argument("--idle", type=float, default=60.0, help="seconds of idle measurement")
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))

    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, NORVANE_TIME_SCALE=args.scale, NORVANE_COMMON_APPDATA=work + "/")
        env.pop("NORVANE_SIMULATE", None)
        os.makedirs(os.path.join(work, "Norvane"), exist_ok=True)
        image = os.path.join(work, "bsp.bin")
        with open(image, "wb") as f:
            f.write(bytes((i * 7 + 3) & 0xFF for i in range(args.size)))

        blocks = -(-args.size // (args.block - 9))
        print("SPC download of %d bytes in %d blocks of %d bytes, time scale %s, %d rounds"
              % (args.size, blocks, args.block, args.scale, args.rounds))
        times = {True: [], False: []}
        for _ in range(args.rounds):
            for over_usb in (True, False):
                times[over_usb].append(run_download(args, bin_dir, image, over_usb, env))
        for over_usb, name in ((True, "emulated USB, libusb SPC driver"), (False, "virtual bus, in-process driver")):
            t = times[over_usb]
            print("  %-34s median %7.2f s  (min %.2f, max %.2f)  %6.1f KiB/s"
                  % (name, statistics.median(t), min(t), max(t), args.size / 1024 / statistics.median(t)))

        print("Idle SPC printer, %.0f s measured after 10 s of start-up: CPU seconds per minute" % args.idle)
        usb_cpu, usbsim_cpu = idle_cpu(args, bin_dir, True, env, work)
        sim_cpu, _ = idle_cpu(args, bin_dir, False, env, work)
        print("  Tessaly, emulated USB:   %6.3f s/min = %5.2f %% of one core" % (usb_cpu, usb_cpu / 60 * 100))
        print("  velmora-usbsim itself:   %6.3f s/min = %5.2f %% of one core" % (usbsim_cpu, usbsim_cpu / 60 * 100))
        print("  Tessaly, virtual bus:    %6.3f s/min = %5.2f %% of one core" % (sim_cpu, sim_cpu / 60 * 100))


if __name__ == "__main__":
    main()
