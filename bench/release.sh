#!/usr/bin/env bash
# The payload release's copy of the ~100 MiB setup package out of the
# program's resources, against `cat src > dst` of the same bytes.
#   bench/release.sh            (RUNS=7 by default; needs build/ for the demo pieces)
# Builds build-bench with the cached ~100 MiB payload (bench/payload.py), then
# alternately: cat of the archive file to a new file, the release's copy
# (copyOut) of ":/tavu.7z" to a new file, and QFile::copy of it, RUNS times
# each, on the same file system, timed inside the copying program for ours (the
# copy alone, no program start). Prints the medians; the last line is
#   ratio=<copyOut / cat>
# Target: ratio <= 1.3.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${RUNS:-7}" <<'PY'
import os, statistics, subprocess, sys, time
sys.path.insert(0, "bench")
import payload

runs = int(sys.argv[1])
folder = payload.payload_dir()
archive = os.path.join(folder, "tavu.7z")
payload.configure(folder)
payload.build("orlen-release-bench")
helper = os.path.join(payload.BENCH_BUILD, "orlen-release-bench")
target = os.path.join(payload.BENCH_BUILD, "release-target.7z")
print(f"archive: {os.path.getsize(archive) / payload.MiB:.1f} MiB", flush=True)


def clear():
    if os.path.exists(target):
        os.chmod(target, 0o644)
        os.remove(target)


def cat():
    clear()
    start = time.perf_counter()
    with open(target, "wb") as out:
        subprocess.run(["cat", archive], stdout=out, check=True)
    return time.perf_counter() - start


def ours(mode):
    clear()
    out = subprocess.run([helper, mode, ":/tavu.7z", target], stdout=subprocess.PIPE, text=True, check=True)
    return float(out.stdout)


results = {"cat": [], "copyOut": [], "QFile::copy": []}
for run in range(runs):
    results["cat"].append(cat())
    results["copyOut"].append(ours("copyout"))
    results["QFile::copy"].append(ours("qfilecopy"))
    print(f"run {run + 1}: " + "  ".join(f"{k} {v[-1]:.3f} s" for k, v in results.items()), flush=True)

with open(archive, "rb") as a, open(target, "rb") as b:
    if a.read() != b.read():
        sys.exit("the released copy differs from the archive")
clear()
med = {k: statistics.median(v) for k, v in results.items()}
for k, v in med.items():
    print(f"median {k:>12}: {v:.3f} s  ({v / med['cat']:.2f} x cat)")
ratio = med["copyOut"] / med["cat"]
print(f"target (ratio <= 1.3): {'met' if ratio <= 1.3 else 'MISSED'}")
print(f"ratio={ratio:.3f}")
PY
