#!/usr/bin/env python3
"""Extract one archive with lib7z-tool and with `7zz x`, side by side.

    corpus_check.py --tool TOOL --reference 7zz --expect extracts|fails|either [--times] ARCHIVE

extracts  the tool must succeed and give 7zz's tree (paths, kinds, sizes, contents)
fails     the tool must end with exit 1 and an error text
either    one of the two (a method 7zz decodes that the library may refuse)
--times   the trees must also agree on every file's modification time (folders
          keep the time of their making)

Whatever the expectation: the tool never crashes or hangs, never reports success
where 7zz fails, leaves no file that differs from 7zz's good copy of it, and
writes nothing outside its target folder (its working folder stays empty, the
archive unchanged).
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 60  # seconds; the corpus files are tiny, so this only catches hangs

# Sanitizer reports must not look like the tool's own exit 1.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "exitcode=86:detect_leaks=1:abort_on_error=0",
    "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1:exitcode=87",
    "LSAN_OPTIONS": "exitcode=88",
}


def tree(root, times=False):
    """Map relative path -> ('d',) | ('f', size, sha256) | ('l', target), with
    the modification time in ns appended to files when times."""
    out = {}
    if not os.path.isdir(root):
        return out
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                out[rel] = ("l", os.readlink(full))
            elif os.path.isdir(full):
                out[rel] = ("d",)
            else:
                with open(full, "rb") as f:
                    data = f.read()
                out[rel] = ("f", len(data), hashlib.sha256(data).hexdigest())
                if times:
                    out[rel] += (os.stat(full).st_mtime_ns,)
    return out


def describe_diff(ours, ref):
    lines = []
    for path in sorted(set(ours) | set(ref)):
        a, b = ours.get(path), ref.get(path)
        if a != b:
            lines.append(f"  {path}: lib7z-tool {a}, 7zz {b}")
    return "\n".join(lines)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(cmd, cwd):
    env = dict(os.environ)
    for key, value in SANITIZER_ENV.items():
        env.setdefault(key, value)
    try:
        p = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return (p.returncode, p.stdout.decode("utf-8", "replace"),
            p.stderr.decode("utf-8", "replace"))


def check(args):
    name = os.path.basename(args.archive)
    for program in (args.tool, args.reference):
        if not shutil.which(program):
            return f"{program} not found (7zz comes with the Debian package 7zip)"
    scratch = tempfile.mkdtemp(prefix="lib7z-corpus-")
    try:
        # 7zz reads no password from a closed stdin and fails instead.
        ref_dir = os.path.join(scratch, "ref")
        ref_rc, ref_out, _ = run([args.reference, "x", "-y", "-bd", "-o" + ref_dir,
                                  os.path.abspath(args.archive)], scratch)
        if ref_rc is None:
            return "7zz itself hangs on this file"
        ref_ok = ref_rc == 0
        ref_tree = tree(ref_dir, args.times)

        # The tool runs in a sandbox holding only the archive; the target
        # folder does not exist yet. The sandbox sits a few levels down so
        # that a path climbing out with .. still lands inside the scratch folder.
        sandbox = os.path.join(scratch, "up", "up", "sandbox")
        os.makedirs(sandbox)
        archive = os.path.join(sandbox, name)
        shutil.copyfile(args.archive, archive)
        before = sha256(archive)
        target = os.path.join(sandbox, "target")
        rc, _, err = run([args.tool, "extract", archive, target], sandbox)

        problems = []
        if rc is None:
            return f"lib7z-tool did not finish within {TIMEOUT} s"
        if rc not in (0, 1):
            problems.append(f"lib7z-tool ended with {rc} (crash or sanitizer report)")
        if "Sanitizer" in err or "runtime error:" in err:
            problems.append("sanitizer report on stderr")
        sandbox_rel = os.path.relpath(sandbox, scratch)
        expected = {"up", os.path.dirname(sandbox_rel), sandbox_rel,
                    os.path.join(sandbox_rel, name)}
        kept = ("ref", os.path.join(sandbox_rel, "target"))
        stray = sorted(p for p in tree(scratch) if p not in expected
                       and not any(p == k or p.startswith(k + os.sep) for k in kept))
        if stray:
            problems.append(f"wrote outside its target folder: {stray}")
        if not os.path.exists(archive) or sha256(archive) != before:
            problems.append("changed or removed the archive")
        ours = tree(target, args.times)

        if rc == 0:
            if args.expect == "fails":
                problems.append("succeeded on an archive it must refuse")
            if not ref_ok:
                problems.append(f"reports success where 7zz fails (exit {ref_rc})")
            elif ours != ref_tree:
                problems.append("tree differs from 7zz's:\n" + describe_diff(ours, ref_tree))
        elif rc == 1:
            if not err.strip():
                problems.append("failed without an error text on stderr")
            if args.expect == "extracts":
                problems.append(f"failed on an archive it must extract: {err.strip()}")
            # What a failed run leaves must be good data: 7zz's copy, if 7zz
            # managed the whole archive.
            for path, entry in ours.items():
                # Content only: a file cut short may keep the time of its writing.
                if entry[0] == "f" and (not ref_ok or ref_tree.get(path, ())[:3] != entry[:3]):
                    problems.append(f"left a file that 7zz does not give intact: {path}")
        if problems:
            detail = f"\n--- lib7z-tool stderr ---\n{err.strip()}" if err.strip() else ""
            return "\n".join(problems) + detail
        outcome = "extracted like 7zz" if rc == 0 else f"refused: {err.strip()}"
        print(f"{name}: {outcome}")
        return None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--expect", required=True, choices=("extracts", "fails", "either"))
    ap.add_argument("--times", action="store_true")
    ap.add_argument("archive")
    args = ap.parse_args()
    failure = check(args)
    if failure:
        print(f"{os.path.basename(args.archive)}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
