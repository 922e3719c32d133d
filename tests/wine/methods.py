#!/usr/bin/env python3
"""One row of the method table: 7zz packs a small tree with the row's
switches, then corpus_check.py extracts it with the tool and with `7zz x` and
demands the same tree and modification times.

    methods.py --tool TOOL --reference 7zz ROW

Rows: every method the installer's package may use, solid and not.
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib7z", "corpus"))
import corpus_check  # noqa: E402

ROWS = {
    "LZMA": ["-m0=LZMA"],
    "LZMA2": ["-m0=LZMA2"],
    "BCJ": ["-mf=BCJ"],
    "BCJ2": ["-mf=BCJ2"],
    "ARM64": ["-mf=ARM64"],
    "Delta": ["-mf=Delta:4"],
    "PPMd": ["-m0=PPMd"],
    "Copy": ["-m0=Copy"],
    "LZMA2-blocks": ["-m0=LZMA2:c=64k", "-mmt=2"],
}


def make_tree(root):
    """Folders, an empty file, text, x86-like code, a Chinese name; fixed,
    distinct times (to the 100 ns that archives keep)."""
    files = {
        "readme.txt": b"installer test tree\r\n" * 40,
        "empty.dat": b"",
        "bin/Setup.exe": bytes((i * 7 + (i >> 5)) & 0xFF for i in range(70000))
        + b"\xe8\x00\x10\x00\x00\xe9\x10\x00\x00\x00" * 300,
        "bin/data/table.bin": bytes(range(256)) * 64,
        "文档/说明.txt": "安装说明\n".encode("utf-8") * 30,
    }
    stamp = 1_500_000_000_123_456_700  # ns, a multiple of 100
    for i, (rel, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(stamp + i * 86_400_000_000_000, stamp + i * 3_600_000_000_000))
    for i, (dirpath, _, _) in enumerate(sorted(os.walk(root), reverse=True)):
        if dirpath != root:
            os.utime(dirpath, ns=(stamp, stamp - (i + 1) * 60_000_000_000))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("row", choices=sorted(ROWS))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="lib7z-methods-") as scratch:
        tree_dir = os.path.join(scratch, "tree")
        make_tree(tree_dir)
        archive = os.path.join(scratch, f"{args.row}.7z")
        for solid in ("on", "off"):
            if os.path.exists(archive):
                os.remove(archive)
            subprocess.run([args.reference, "a", "-bd", "-ms=" + solid] + ROWS[args.row]
                           + [archive, "."], cwd=tree_dir, check=True, stdout=subprocess.DEVNULL)
            failure = corpus_check.check(argparse.Namespace(
                tool=args.tool, reference=args.reference, expect="extracts", times=True,
                archive=archive))
            if failure:
                print(f"{args.row} (solid {solid}): {failure}", file=sys.stderr)
                return 1
    print(f"{args.row}: solid and non-solid extracted like 7zz, times included")
    return 0


if __name__ == "__main__":
    sys.exit(main())
