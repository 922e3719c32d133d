#!/usr/bin/env bash
# How free the window's thread stays during the whole run with the ~100 MiB
# setup package (the run of bench/run.sh: click to Setup.exe running): the
# main thread's busy time and its longest busy stretch, against the same
# run's wall time.
#   bench/responsiveness.sh     (RUNS=5 by default; needs build/ for the demo pieces)
# Busy is the time between leaving one event-loop poll and entering the next,
# recorded on the main thread by bench/pollwatch.c, preloaded into the
# installer; only the part inside the run's wall time counts. A stretch of
# 16 ms is one frame at 60 Hz: longer ones hold back a repaint or a click.
# The figures are the median busy fraction and the median of each run's
# longest stretch. The last line is
#   busy_fraction=<busy / wall> longest_ms=<longest stretch>
# Targets: busy_fraction <= 0.10, longest_ms <= 16.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${RUNS:-5}" <<'PY'
import os, statistics, struct, subprocess, sys
sys.path.insert(0, "bench")
import clickrun, payload

runs = int(sys.argv[1])
folder = payload.payload_dir()
payload.configure(folder)
payload.build("orlen-installer")
scratch = os.path.join(payload.BENCH_BUILD, "responsiveness")
shim = os.path.join(payload.BENCH_BUILD, "pollwatch.so")
subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, "bench/pollwatch.c", "-ldl"], check=True)
trace = os.path.join(payload.BENCH_BUILD, "pollwatch.trace")
print(f"archive: {os.path.getsize(os.path.join(folder, 'tavu.7z')) / payload.MiB:.1f} MiB", flush=True)


def stretches():
    with open(trace, "rb") as f:
        (count,) = struct.unpack("<Q", f.read(8))
        data = f.read(16 * count)
    return [struct.unpack_from("<QQ", data, 16 * i) for i in range(count)]


display = clickrun.Display()
results = {"wall": [], "busy": [], "fraction": [], "longest": [], "stretches": []}
try:
    for run in range(runs):
        os.sync()
        start, end = clickrun.run_to_setup(display, os.path.join(scratch, "run"),
                                           {"LD_PRELOAD": shim, "POLLWATCH_FILE": trace})
        # Each stretch, clipped to the run.
        inside = [min(e, end) - max(s, start) for s, e in stretches() if e > start and s < end]
        if not inside:
            sys.exit("no event-loop polls recorded: is the shim loaded?")
        wall, busy, longest = end - start, sum(inside), max(inside)
        results["wall"].append(wall / 1e9)
        results["busy"].append(busy / 1e9)
        results["fraction"].append(busy / wall)
        results["longest"].append(longest / 1e6)
        results["stretches"].append(len(inside))
        print(f"run {run + 1}: wall {wall / 1e9:.3f} s  busy {busy / 1e9:.3f} s  "
              f"fraction {busy / wall:.3f}  longest {longest / 1e6:.1f} ms  stretches {len(inside)}", flush=True)
        # Where the longest ones lie, from the click: what to look at first.
        top = sorted(((min(e, end) - max(s, start), max(s, start) - start) for s, e in stretches()
                      if e > start and s < end), reverse=True)[:4]
        print("  longest at " + ", ".join(f"+{at / 1e9:.3f} s ({d / 1e6:.1f} ms)" for d, at in top), flush=True)
finally:
    display.close()

med = {k: statistics.median(v) for k, v in results.items()}
print(f"median wall: {med['wall']:.3f} s, busy: {med['busy']:.3f} s, stretches: {med['stretches']:.0f}")
fraction, longest = med["fraction"], med["longest"]
met = fraction <= 0.10 and longest <= 16
print(f"targets (busy_fraction <= 0.10, longest_ms <= 16): {'met' if met else 'MISSED'}")
print(f"busy_fraction={fraction:.3f} longest_ms={longest:.1f}")
PY
