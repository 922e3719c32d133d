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
import os, shutil, signal, statistics, subprocess, sys, time
import xml.etree.ElementTree as ET
sys.path.insert(0, "bench")
import payload

FIXED_WAITS = 0.3
runs = int(sys.argv[1])
payload.need("Xvfb", "xvfb")
payload.need("xdotool", "xdotool")
payload.need("7zz", "7zip")
folder = payload.payload_dir()
archive = os.path.join(folder, "tavu.7z")
payload.configure(folder)
payload.build("orlen-installer")
installer = os.path.join(payload.BENCH_BUILD, "orlen-installer")
scratch = os.path.join(payload.BENCH_BUILD, "run-bench")
print(f"archive: {os.path.getsize(archive) / payload.MiB:.1f} MiB", flush=True)

# The centre of btn_check in the window: its place in the form, inside the
# panel the window moves 5 pixels in.
form = ET.parse("window/mainwindow.ui")
rect = form.find(".//widget[@name='btn_check']/property[@name='geometry']/rect")
g = {k: int(rect.find(k).text) for k in ("x", "y", "width", "height")}
button = (5 + g["x"] + g["width"] // 2, 5 + g["y"] + g["height"] // 2)

xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
display = ":" + xvfb.stdout.readline().decode().strip()
xenv = dict(os.environ, DISPLAY=display)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=xenv, stdout=subprocess.PIPE, text=True,
                          timeout=60).stdout.strip()


def setup_pid(drive):
    """A process named Setup.exe whose program lies in the scratch drive."""
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if os.path.basename(exe) == "Setup.exe" and exe.startswith(drive):
                return int(pid)
    return None


def log_text(temp):
    text = ""
    for name in os.listdir(temp):
        if name.startswith("in_log_"):
            with open(os.path.join(temp, name), encoding="utf-8", errors="replace") as f:
                text += f.read()
    return text


def one_run():
    shutil.rmtree(scratch, ignore_errors=True)
    drive, temp, state, runtime = (os.path.join(scratch, n) for n in ("drive", "temp", "state", "runtime"))
    for d in (os.path.join(drive, "ProgramData"), temp, state, runtime):
        os.makedirs(d)
    os.chmod(runtime, 0o700)
    open(os.path.join(temp, "skip.txt"), "w").close()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", SystemDrive=drive, TMPDIR=temp,
               XDG_RUNTIME_DIR=runtime, ORLEN_STANDIN_STATE=state, ORLEN_STANDIN_PROCESS_DIR=scratch,
               ORLEN_STANDIN_PING="false", ORLEN_STANDIN_SETUP_MS="2000", LC_ALL="zh_CN.UTF-8")
    p = subprocess.Popen([installer], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(p.pid)).split("\n")[0]
    time.sleep(0.5)  # let the window settle before the press
    for attempt in range(3):
        start = time.perf_counter()
        xdotool("mousemove", "--window", window, str(button[0]), str(button[1]), "click", "1")
        deadline = start + 3
        while "开始释放文件" not in log_text(temp) and time.perf_counter() < deadline:
            time.sleep(0.02)
        if "开始释放文件" in log_text(temp):
            break
    else:
        p.kill()
        sys.exit("the press did not start a run")
    # A stat a poll: the measuring must not take the CPU from what it measures.
    trace = os.path.join(state, "setup.txt")
    while not os.path.exists(trace):
        if p.poll() is not None or time.perf_counter() - start > 120:
            sys.exit("Setup.exe did not start; the log says:\n" + log_text(temp)[-3000:])
        time.sleep(0.002)
    elapsed = time.perf_counter() - start
    if p.wait(timeout=60) != 0:
        sys.exit("the installer did not end with 0")
    pid = setup_pid(drive + "/")
    if pid:
        os.kill(pid, signal.SIGKILL)
    return elapsed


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
    xvfb.terminate()
    shutil.rmtree(scratch, ignore_errors=True)

med = {k: statistics.median(v) for k, v in results.items()}
for k, v in med.items():
    print(f"median {k:>6}: {v:.3f} s")
print(f"fixed waits on the path: {FIXED_WAITS:.1f} s (the .NET detection's three 100 ms pauses)")
ratio = (med["run"] - FIXED_WAITS) / (med["cp"] + med["7zz x"])
print(f"target (ratio <= 1.15): {'met' if ratio <= 1.15 else 'MISSED'}")
print(f"ratio={ratio:.3f}")
PY
