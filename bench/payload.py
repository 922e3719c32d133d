"""Shared by the payload benchmarks (release.sh, run.sh, build.sh).

A payload of about 100 MiB, made once and cached under bench/.cache: the
demo payload's small files from the main build (build/demo-payload) and a
tavu.7z of ~100 MiB holding Setup/Setup.exe (the stand-in) and ~150 MiB of
product files (text, random bytes, this machine's shared libraries), packed by
7zz like a real setup package. And build-bench, the build folder the
benchmarks configure with it (tests off, bench helpers on).
"""
import os
import random
import shutil
import subprocess
import sys
import time

MiB = 1 << 20
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CACHE = os.path.abspath(os.environ.get("BENCH_CACHE", os.path.join(ROOT, "bench", ".cache")))
MAIN_BUILD = os.path.abspath(os.environ.get("BUILD", os.path.join(ROOT, "build")))
BENCH_BUILD = os.path.join(ROOT, "build-bench")
SMALL = ["donet.exe", "webnet4.5.2.exe", "KB2533623.cab", "InstallPatch.exe"]


def need(program, package):
    if not shutil.which(program):
        sys.exit(f"{program} missing (Debian package {package})")


def _make_tree(tree):
    tmp = tree + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    rng = random.Random(20261213)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(5000)]

    def text(n):
        out = bytearray()
        while len(out) < n:
            out += b" ".join(rng.choice(words) for _ in range(12)) + b"\r\n"
        return bytes(out[:n])

    def write(rel, data):
        path = os.path.join(tmp, "Setup", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    for i in range(600):  # small resources, 1-32 KiB
        n = rng.randint(1024, 32 * 1024)
        write(f"res/d{i % 20:02}/r{i:04}.{'xml' if i % 2 else 'bin'}", text(n) if i % 2 else rng.randbytes(n))
    for i in range(20):  # documents and data: ~40 MiB of text
        write(f"data/table{i:02}.txt", text(2 * MiB))
    for i in range(18):  # media: ~72 MiB that does not compress
        write(f"media/pack{i:02}.dat", rng.randbytes(4 * MiB))
    libdir = "/usr/lib/x86_64-linux-gnu"  # program code: ~30 MiB
    budget = 30 * MiB
    for name in sorted(os.listdir(libdir)):
        path = os.path.join(libdir, name)
        if (not name.endswith(".so") and ".so." not in name) or os.path.islink(path) \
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


def payload_dir():
    """The cached ~100 MiB payload folder, made when missing."""
    demo = os.path.join(MAIN_BUILD, "demo-payload")
    setup = os.path.join(MAIN_BUILD, "tools", "Setup.exe")
    if not all(os.path.isfile(os.path.join(demo, n)) for n in SMALL) or not os.path.isfile(setup):
        sys.exit(f"no demo payload in {demo}: build first (./dev test or cmake --build build)")
    folder = os.path.join(CACHE, "payload-v1")
    os.makedirs(folder, exist_ok=True)
    for name in SMALL:
        shutil.copyfile(os.path.join(demo, name), os.path.join(folder, name))
    archive = os.path.join(folder, "tavu.7z")
    tree = os.path.join(CACHE, "payload-tree-v1")
    packed_setup = os.path.join(tree, "Setup", "Setup.exe")
    options = ["-bd", "-bso0", "-mx=5", "-m0=LZMA2:c=16m"]
    if not os.path.isfile(archive):
        need("7zz", "7zip")
        if not os.path.isdir(tree):
            print("making the setup package's tree in", tree, flush=True)
            _make_tree(tree)
        shutil.copyfile(setup, packed_setup)
        os.chmod(packed_setup, 0o755)
        print("packing", archive, flush=True)
        subprocess.run(["7zz", "a", *options, archive + ".part", "Setup"], cwd=tree, check=True)
        os.rename(archive + ".part", archive)
    elif not _same(setup, packed_setup):
        # The stand-in changed since the package was made: only it is packed again.
        need("7zz", "7zip")
        shutil.copyfile(setup, packed_setup)
        os.chmod(packed_setup, 0o755)
        subprocess.run(["7zz", "u", *options, archive, "Setup/Setup.exe"], cwd=tree, check=True)
    return folder


def _same(a, b):
    if not os.path.isfile(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def unpacked_size(folder):
    return sum(os.path.getsize(os.path.join(d, n)) for d, _, fs in os.walk(folder) for n in fs)


def configure(payload):
    """build-bench with this payload folder ("" for the demo payload)."""
    subprocess.run(["cmake", "-S", ROOT, "-B", BENCH_BUILD, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                    "-DORLEN_BENCH=ON", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    f"-DORLEN_PAYLOAD_DIR={payload}"], check=True, stdout=subprocess.DEVNULL)


def build(*targets):
    """Builds the targets in build-bench: (wall seconds, peak RSS in MiB of any one process)."""
    start = time.perf_counter()
    p = subprocess.Popen(["cmake", "--build", BENCH_BUILD, "-j2", "--target", *targets],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.stdout.buffer.write(out[-4000:])
        sys.exit("build failed")
    return wall, usage.ru_maxrss / 1024


def forget_payload_object():
    """Removes what the payload set builds, so the next build makes it again."""
    resources = os.path.join(BENCH_BUILD, "resources")
    for d, _, files in os.walk(resources):
        for name in files:
            if name.startswith("qrc_payload"):
                os.remove(os.path.join(d, name))
    installer = os.path.join(BENCH_BUILD, "orlen-installer")
    if os.path.exists(installer):
        os.remove(installer)
