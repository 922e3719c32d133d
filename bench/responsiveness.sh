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
# longest stretch; beside them the thread's own CPU time in those stretches
# (on a loaded machine a stretch also holds the time the thread waited for a
# CPU) and the load average. The last line is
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
    """(left a poll, entered the next, CPU time worked in between), each."""
    with open(trace, "rb") as f:
        (count,) = struct.unpack("<Q", f.read(8))
        data = f.read(32 * count)
    records = (struct.unpack_from("<QQQQ", data, 32 * i) for i in range(count))
    return [(s, e, cpu_e - cpu_s) for s, e, cpu_s, cpu_e in records]


display = clickrun.Display()
results = {"wall": [], "busy": [], "fraction": [], "longest": [], "stretches": [], "cpu": [], "cpu_longest": []}
try:
    for run in range(runs):
        os.sync()
        start, end = clickrun.run_to_setup(display, os.path.join(scratch, "run"),
                                           {"LD_PRELOAD": shim, "POLLWATCH_FILE": trace})
        # Each stretch, clipped to the run.
        within = [(s, e, cpu) for s, e, cpu in stretches() if e > start and s < end]
        inside = [min(e, end) - max(s, start) for s, e, _ in within]
        if not inside:
            sys.exit("no event-loop polls recorded: is the shim loaded?")
        wall, busy, longest = end - start, sum(inside), max(inside)
        results["cpu"].append(sum(cpu for _, _, cpu in within) / 1e9)
        results["cpu_longest"].append(max(cpu for _, _, cpu in within) / 1e6)
        results["wall"].append(wall / 1e9)
        results["busy"].append(busy / 1e9)
        results["fraction"].append(busy / wall)
        results["longest"].append(longest / 1e6)
        results["stretches"].append(len(inside))
        print(f"run {run + 1}: wall {wall / 1e9:.3f} s  busy {busy / 1e9:.3f} s  "
              f"fraction {busy / wall:.3f}  longest {longest / 1e6:.1f} ms  stretches {len(inside)}", flush=True)
        # Where the longest ones lie, from the click: what to look at first.
        top = sorted(((min(e, end) - max(s, start), max(s, start) - start, cpu) for s, e, cpu in within),
                     reverse=True)[:4]
        print("  longest at " + ", ".join(f"+{at / 1e9:.3f} s ({d / 1e6:.1f} ms, {cpu / 1e6:.1f} on the CPU)"
                                          for d, at, cpu in top), flush=True)
        print(f"  on the CPU: {results['cpu'][-1]:.3f} s, longest {results['cpu_longest'][-1]:.1f} ms", flush=True)
finally:
    display.close()

med = {k: statistics.median(v) for k, v in results.items()}
print(f"median wall: {med['wall']:.3f} s, busy: {med['busy']:.3f} s, stretches: {med['stretches']:.0f}")
# The part of it the thread worked itself; the rest it waited (for the CPU on
# a loaded machine, for the X server, in a system call).
print(f"median on the CPU: {med['cpu']:.3f} s (fraction {med['cpu'] / med['wall']:.3f}), "
      f"longest stretch's CPU: {med['cpu_longest']:.1f} ms")
print(f"load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
fraction, longest = med["fraction"], med["longest"]
met = fraction <= 0.10 and longest <= 16
print(f"targets (busy_fraction <= 0.10, longest_ms <= 16): {'met' if met else 'MISSED'}")
print(f"busy_fraction={fraction:.3f} longest_ms={longest:.1f}")
PY
