#!/usr/bin/env bash
# The whole run with a ~100 MiB setup package: from the click on the check
# button to Setup.exe running, against copying the archive (cp) plus
# unpacking it (7zz x), measured in the same run.
#   bench/run.sh                (RUNS=5 by default; needs build/ for the demo pieces)
# Builds the installer in build-bench with the cached payload (bench/payload.py),
# starts it on its own Xvfb in a scratch working folder (the network step
# passes through the override file, ping is `false`), clicks the button with
# xdotool and waits for Setup.exe, started from that folder, to leave its
# trace (the stand-in writes it first thing).
# Fixed waits on that path: the .NET detection's three pauses of 100 ms
# (0.3 s). The setup program starts before the finishing step's first 250 ms
# poll, and the cleanup pauses only when an old Setup folder is there (the
# scratch folder is emptied before each run), so neither counts.
# The last line is
#   ratio=<(run - 0.3 s) / (cp + 7zz x)>
# Target: ratio <= 1.15.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${RUNS:-5}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
sys.path.insert(0, "bench")
import clickrun, payload

FIXED_WAITS = 0.3
runs = int(sys.argv[1])
payload.need("7zz", "7zip")
folder = payload.payload_dir()
archive = os.path.join(folder, "tavu.7z")
payload.configure(folder)
payload.build("orlen-installer")
scratch = os.path.join(payload.BENCH_BUILD, "run-bench")
print(f"archive: {os.path.getsize(archive) / payload.MiB:.1f} MiB", flush=True)
display = clickrun.Display()


def one_run():
    start, end = clickrun.run_to_setup(display, scratch)
    return (end - start) / 1e9


def cp():
    target = os.path.join(payload.BENCH_BUILD, "cp-target.7z")
    if os.path.exists(target):
        os.remove(target)
    start = time.perf_counter()
    subprocess.run(["cp", archive, target], check=True)
    elapsed = time.perf_counter() - start
    os.remove(target)
    return elapsed


def unpack():
    out = os.path.join(payload.BENCH_BUILD, "7zz-out")
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    subprocess.run(["7zz", "x", "-y", "-bd", "-bso0", "-o" + out, archive], check=True)
    elapsed = time.perf_counter() - start
    shutil.rmtree(out)
    return elapsed


results = {"run": [], "cp": [], "7zz x": []}
try:
    for run in range(runs):
        # Each one starts with the writes of the one before on disk, so that
        # none pays for another's write-back.
        os.sync()
        results["run"].append(one_run())
        os.sync()
        results["cp"].append(cp())
        os.sync()
        results["7zz x"].append(unpack())
        print(f"run {run + 1}: " + "  ".join(f"{k} {v[-1]:.3f} s" for k, v in results.items()), flush=True)
finally:
    display.close()
    shutil.rmtree(scratch, ignore_errors=True)

med = {k: statistics.median(v) for k, v in results.items()}
for k, v in med.items():
    print(f"median {k:>6}: {v:.3f} s")
print(f"fixed waits on the path: {FIXED_WAITS:.1f} s (the .NET detection's three 100 ms pauses)")
ratio = (med["run"] - FIXED_WAITS) / (med["cp"] + med["7zz x"])
print(f"target (ratio <= 1.15): {'met' if ratio <= 1.15 else 'MISSED'}")
print(f"ratio={ratio:.3f}")
PY
