#!/usr/bin/env bash
# Extraction speed and memory of lib7z-tool against 7zz on the same archive.
#   bench/extract.sh            (RUNS=5 by default, BUILD=build)
# Makes once and caches a ~100 MiB mixed tree (text, random bytes, shared
# libraries, ~1,500 small files) and its archive (7zz a -mx=5 -m0=LZMA2:c=16m)
# under $BENCH_CACHE (default bench/.cache), then extracts the archive
# alternately with `7zz x` and `lib7z-tool extract`, RUNS times each, and
# prints the medians of wall time and peak RSS. The last line is
#   ratio_wall=<ours/7zz> ratio_rss=<ours/7zz>
# Target: ratio_wall <= 1.05, our peak RSS at most 20 MiB above 7zz's.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
tool=${BUILD:-build}/lib7z-tool
cache=${BENCH_CACHE:-bench/.cache}
[ -x "$tool" ] || { echo "no $tool: build it first (./dev test or cmake --build build)" >&2; exit 2; }
command -v 7zz >/dev/null || { echo "7zz missing (Debian package 7zip)" >&2; exit 2; }
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

exec python3 - "$tool" "$cache" "$runs" <<'PY'
import hashlib, os, random, shutil, statistics, subprocess, sys, time

tool, cache, runs = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
MiB = 1 << 20
tree = os.path.join(cache, "tree-v1")
archive = os.path.join(cache, "tree-v1.7z")


def make_tree():
    """Deterministic apart from the shared libraries, which are this machine's."""
    tmp = tree + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    rng = random.Random(20261213)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(5000)]

    def text(n):
        out = bytearray()
        while len(out) < n:
            out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        return bytes(out[:n])

    def write(rel, data):
        path = os.path.join(tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    # 1,500 small files of 1-16 KiB, text and random, in 30 folders.
    for i in range(1500):
        n = rng.randint(1024, 16 * 1024)
        data = text(n) if i % 3 else rng.randbytes(n)
        write(f"small/d{i % 30:02}/f{i:04}.{'txt' if i % 3 else 'bin'}", data)
    # Large text documents: ~38 MiB.
    for i in range(19):
        write(f"docs/doc{i:02}.txt", text(2 * MiB))
    # Random bytes: ~24 MiB.
    for i in range(6):
        write(f"media/blob{i}.dat", rng.randbytes(4 * MiB))
    # Real binaries: ~26 MiB of this machine's shared libraries.
    libdir = "/usr/lib/x86_64-linux-gnu"
    budget = 26 * MiB
    for name in sorted(os.listdir(libdir)):
        path = os.path.join(libdir, name)
        if not name.endswith(".so") and ".so." not in name or os.path.islink(path) \
                or not os.path.isfile(path):
            continue
        size = os.path.getsize(path)
        if 64 * 1024 <= size <= budget:
            with open(path, "rb") as f:
                write(f"bin/{name}", f.read())
            budget -= size
        if budget < 64 * 1024:
            break
    os.rename(tmp, tree)


if not os.path.isdir(tree):
    print("making the test tree in", tree, flush=True)
    make_tree()
if not os.path.isfile(archive):
    print("packing", archive, flush=True)
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-mx=5", "-m0=LZMA2:c=16m",
                    archive + ".part", "."], cwd=tree, check=True)
    os.rename(archive + ".part", archive)

files = sum(len(f) for _, _, f in os.walk(tree))
size = sum(os.path.getsize(os.path.join(d, n)) for d, _, fs in os.walk(tree) for n in fs)
print(f"tree: {size / MiB:.1f} MiB in {files} files; archive {os.path.getsize(archive) / MiB:.1f} MiB")

out = os.path.join(cache, "out")
commands = {
    "7zz": lambda: ["7zz", "x", "-y", "-bd", "-bso0", "-o" + out, archive],
    "lib7z-tool": lambda: [tool, "extract", archive, out],
}


def measure(cmd):
    shutil.rmtree(out, ignore_errors=True)
    with open(archive, "rb") as f:  # same page-cache state for both
        while f.read(8 * MiB):
            pass
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return wall, usage.ru_maxrss / 1024  # KiB -> MiB


results = {name: [] for name in commands}
for run in range(runs):
    for name, cmd in commands.items():
        wall, rss = measure(cmd())
        results[name].append((wall, rss))
        print(f"run {run + 1} {name:>10}: {wall:6.2f} s  {rss:6.1f} MiB", flush=True)

# The last run was ours: it must have given the whole tree back.
diff = subprocess.run(["diff", "-rq", tree, out], stdout=subprocess.PIPE, text=True)
shutil.rmtree(out, ignore_errors=True)
if diff.returncode != 0:
    sys.exit("lib7z-tool's tree differs from the source:\n" + diff.stdout[:2000])

med = {name: (statistics.median(w for w, _ in r), statistics.median(m for _, m in r))
       for name, r in results.items()}
for name, (wall, rss) in med.items():
    print(f"median {name:>10}: {wall:6.2f} s  {rss:6.1f} MiB")
ratio_wall = med["lib7z-tool"][0] / med["7zz"][0]
ratio_rss = med["lib7z-tool"][1] / med["7zz"][1]
extra = med["lib7z-tool"][1] - med["7zz"][1]
met = ratio_wall <= 1.05 and extra <= 20
print(f"target (ratio_wall <= 1.05, RSS at most 20 MiB above 7zz's): "
      f"{'met' if met else 'MISSED'} (RSS {extra:+.1f} MiB)")
print(f"ratio_wall={ratio_wall:.3f} ratio_rss={ratio_rss:.3f}")
PY
