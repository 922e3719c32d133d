#!/usr/bin/env bash
# What embedding the ~100 MiB payload costs the build, against the demo
# payload: the time and the peak memory (of any one process) of building the
# payload set and linking the installer.
#   bench/build.sh              (RUNS=3 by default; needs build/ for the demo pieces)
# In build-bench (bench/payload.py), alternately with the demo payload and the
# cached ~100 MiB one: reconfigure, remove what the payload set built, build
# the installer (rcc's two passes, the object's compile, the link), RUNS times
# each. Prints the medians; the last line is
#   extra_build_s=<big - demo> peak_rss_mib=<big - demo>
# Target: at most 15 s and 300 MiB more.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${RUNS:-3}" <<'PY'
import os, statistics, sys
sys.path.insert(0, "bench")
import payload

runs = int(sys.argv[1])
big = payload.payload_dir()
print(f"payload: {payload.unpacked_size(big) / payload.MiB:.1f} MiB in {big}", flush=True)
# Everything else built once in both settings (the demo payload's programs
# included), so that only the payload's part is timed.
for folder in ("", big):
    payload.configure(folder)
    payload.build("orlen-installer")

results = {"demo": [], "100 MiB": []}
for run in range(runs):
    for name, folder in (("demo", ""), ("100 MiB", big)):
        payload.configure(folder)
        payload.forget_payload_object()
        wall, rss = payload.build("orlen-installer")
        results[name].append((wall, rss))
        print(f"run {run + 1} {name:>8}: {wall:6.2f} s  {rss:6.1f} MiB", flush=True)

size = os.path.getsize(os.path.join(payload.BENCH_BUILD, "orlen-installer")) / payload.MiB
print(f"installer with the 100 MiB payload: {size:.1f} MiB")
med = {k: (statistics.median(w for w, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
for k, (wall, rss) in med.items():
    print(f"median {k:>8}: {wall:6.2f} s  {rss:6.1f} MiB")
extra_s = med["100 MiB"][0] - med["demo"][0]
extra_mib = med["100 MiB"][1] - med["demo"][1]
print(f"target (at most 15 s and 300 MiB more): {'met' if extra_s <= 15 and extra_mib <= 300 else 'MISSED'}")
print(f"extra_build_s={extra_s:.2f} peak_rss_mib={extra_mib:.1f}")
PY
