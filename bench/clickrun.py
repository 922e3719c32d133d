"""Shared by the benchmarks that click through a whole run (run.sh,
responsiveness.sh): the installer of build-bench (bench/payload.py) on its
own Xvfb in a scratch working folder (the network step passes through the
override file, ping is `false`), its button clicked with xdotool, and the
wait for Setup.exe, started from that folder, to leave its trace (the
stand-in writes it first thing).
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import payload


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def button_centre():
    """The centre of btn_check in the window: its place in the form, inside
    the panel the window moves 5 pixels in."""
    form = ET.parse(os.path.join(payload.ROOT, "window", "mainwindow.ui"))
    rect = form.find(".//widget[@name='btn_check']/property[@name='geometry']/rect")
    g = {k: int(rect.find(k).text) for k in ("x", "y", "width", "height")}
    return 5 + g["x"] + g["width"] // 2, 5 + g["y"] + g["height"] // 2


class Display:
    """An Xvfb of its own, driven by xdotool."""

    def __init__(self):
        payload.need("Xvfb", "xvfb")
        payload.need("xdotool", "xdotool")
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.name = ":" + self.xvfb.stdout.readline().decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, stdout=subprocess.PIPE, text=True,
                              timeout=60).stdout.strip()

    def close(self):
        self.xvfb.terminate()


def _setup_pid(drive):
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


def _log_text(temp):
    text = ""
    for name in os.listdir(temp):
        if name.startswith("in_log_"):
            with open(os.path.join(temp, name), encoding="utf-8", errors="replace") as f:
                text += f.read()
    return text


def run_to_setup(display, scratch, extra_env=None):
    """One run from the click to Setup.exe running: (click, Setup.exe's trace
    seen), CLOCK_MONOTONIC nanoseconds."""
    installer = os.path.join(payload.BENCH_BUILD, "orlen-installer")
    button = button_centre()
    shutil.rmtree(scratch, ignore_errors=True)
    drive, temp, state, runtime = (os.path.join(scratch, n) for n in ("drive", "temp", "state", "runtime"))
    for d in (os.path.join(drive, "ProgramData"), temp, state, runtime):
        os.makedirs(d)
    os.chmod(runtime, 0o700)
    open(os.path.join(temp, "skip.txt"), "w").close()
    env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", SystemDrive=drive, TMPDIR=temp,
               XDG_RUNTIME_DIR=runtime, ORLEN_STANDIN_STATE=state, ORLEN_STANDIN_PROCESS_DIR=scratch,
               ORLEN_STANDIN_PING="false", ORLEN_STANDIN_SETUP_MS="2000", LC_ALL="zh_CN.UTF-8",
               **(extra_env or {}))
    p = subprocess.Popen([installer], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = display.xdotool("search", "--sync", "--onlyvisible", "--pid", str(p.pid)).split("\n")[0]
    time.sleep(0.5)  # let the window settle before the press
    for attempt in range(3):
        start = now_ns()
        display.xdotool("mousemove", "--window", window, str(button[0]), str(button[1]), "click", "1")
        deadline = start + 3 * 10**9
        while "开始释放文件" not in _log_text(temp) and now_ns() < deadline:
            time.sleep(0.02)
        if "开始释放文件" in _log_text(temp):
            break
    else:
        p.kill()
        sys.exit("the press did not start a run")
    # A stat a poll: the measuring must not take the CPU from what it measures.
    trace = os.path.join(state, "setup.txt")
    while not os.path.exists(trace):
        if p.poll() is not None or now_ns() - start > 120 * 10**9:
            sys.exit("Setup.exe did not start; the log says:\n" + _log_text(temp)[-3000:])
        time.sleep(0.002)
    end = now_ns()
    if p.wait(timeout=60) != 0:
        sys.exit("the installer did not end with 0")
    pid = _setup_pid(drive + "/")
    if pid:
        os.kill(pid, signal.SIGKILL)
    return start, end
