"""How much the page of orvane-track --ui slows the tracking of a file.

Tracks one generated clip with the command line alone, then with --ui while headless Chromium
(Debian's, through its chromedriver) shows the page and pulls every frame it can paint, and
reports frames per second over the tracking (wall clock) for both, and their ratio. Both runs are
in this process, so the page's server competes with the tracking loop as it does for a user.

    .venv/bin/python bench/ui_bench.py [--frames N] [--size 1280x720] [--repeat 3]
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import statistics
import sys
import tempfile
import threading
import time
import urllib.request

import cv2

from orvane_tools import scenes, track

SCENE = "birds-and-drone"
RENDERED = 100  # frames rendered; the clip plays them forward and back to the length asked


def write_clip(path: str, frames: int, size: tuple[int, int]):
    scene = scenes.generate(SCENE, frames=RENDERED, size=size)
    rendered = [f if f.ndim == 3 else cv2.cvtColor(f, cv2.COLOR_GRAY2BGR) for f in scene]
    order = []
    while len(order) < frames:
        order += list(range(RENDERED)) + list(range(RENDERED - 2, 0, -1))
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), scene.fps, size)
    for i in order[:frames]:
        writer.write(rendered[i])
    writer.release()
    return scene.initial_boxes()


def box_args(boxes) -> list[str]:
    return [a for box in boxes for a in ("--bbox", ",".join(str(v) for v in box))]


def command_line_rate(clip: str, boxes, frames: int, folder: str) -> tuple[float, float]:
    """Frames per second, and CPU milliseconds of this process per frame."""
    rows = os.path.join(folder, "cli.csv")
    started, cpu = time.time(), time.process_time()
    code = track.main([clip, *box_args(boxes), "--csv", rows, "--force", "--quiet"])
    assert code == 0
    cpu = time.process_time() - cpu
    return (frames - 1) / (os.stat(rows).st_mtime - started), 1000 * cpu / (frames - 1)


def tree_cpu_seconds(root: int) -> float:
    """User and system CPU seconds of a process and all its descendants (the browser's)."""
    parents: dict[int, int] = {}
    times: dict[int, float] = {}
    tick = os.sysconf("SC_CLK_TCK")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        times[int(entry)] = (int(fields[11]) + int(fields[12])) / tick
    total = 0.0
    for pid in times:
        walk = pid
        while walk > 1 and walk != root:
            walk = parents.get(walk, 0)
        if walk == root:
            total += times[pid]
    return total


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def state(port: int) -> dict:
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/state", timeout=5) as response:
        return json.loads(response.read())


def page_rate(driver, clip: str, boxes, frames: int, folder: str) -> tuple[float, float, float]:
    """Frames per second tracked with the page open, CPU milliseconds of this process per frame,
    and frames per second the page showed."""
    from selenium.webdriver.common.by import By  # noqa: PLC0415

    port = free_port()
    outcome: list[int] = []
    rows = os.path.join(folder, "ui.csv")
    run = threading.Thread(target=lambda: outcome.append(track.main(
        [clip, *box_args(boxes), "--ui", "--ui-port", str(port), "--csv", rows, "--force",
         "--quiet"])))
    run.start()
    deadline = time.monotonic() + 30
    while True:
        try:
            if state(port)["phase"] == "select":
                break
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise RuntimeError("the page did not start")
        time.sleep(0.05)
    if driver is None:  # the server alone, no page pulling frames
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/api/track", method="POST",
            data=json.dumps({"boxes": [list(b) for b in boxes], "speed": 0}).encode(),
            headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=5).close()
    else:
        driver.get(f"http://127.0.0.1:{port}/")
        button = driver.find_element(By.ID, "track")
        while not button.is_enabled():
            time.sleep(0.02)
        from selenium.webdriver.support.select import Select  # noqa: PLC0415

        Select(driver.find_element(By.ID, "speed")).select_by_value("0")  # as fast as it goes
        button.click()
    # the rows file is closed when the last frame is done: its time stamps the end
    started, cpu = time.time(), time.process_time()
    browser = tree_cpu_seconds(driver.service.process.pid) if driver is not None else 0.0
    while True:  # polled slowly, so as not to load the run; the server ends soon after the run
        try:
            if state(port)["phase"] == "done":
                break
        except OSError:
            break
        time.sleep(0.5)
    cpu = time.process_time() - cpu
    seconds = os.stat(rows).st_mtime - started
    shown = 0
    if driver is not None:
        browser = tree_cpu_seconds(driver.service.process.pid) - browser
        shown = int(driver.execute_script("return document.body.dataset.framesShown || 0"))
    run.join()
    assert outcome == [0]
    return ((frames - 1) / seconds, 1000 * cpu / (frames - 1), shown / seconds,
            1000 * browser / (frames - 1))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=900)
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--window", default="1280x800", help="the browser window's size")
    parser.add_argument("--no-browser", action="store_true",
                        help="start the tracking over HTTP with no page open (the server's cost)")
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))

    from selenium import webdriver  # noqa: PLC0415
    from selenium.webdriver.chrome.service import Service  # noqa: PLC0415

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                 f"--window-size={args.window.replace('x', ',')}"):
        options.add_argument(flag)
    driver = None
    if not args.no_browser:
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        with tempfile.TemporaryDirectory() as folder:
            clip = os.path.join(folder, "clip.avi")
            boxes = write_clip(clip, args.frames, size)
            print(f"{SCENE}, {size[0]} x {size[1]}, {args.frames} frames, {len(boxes)} targets")
            alone, paged = [], []
            for _ in range(args.repeat):
                alone.append(command_line_rate(clip, boxes, args.frames, folder))
                paged.append(page_rate(driver, clip, boxes, args.frames, folder))
            a, a_cpu = (statistics.median(v) for v in zip(*alone))
            p, p_cpu, shown, browser = (statistics.median(v) for v in zip(*paged))
            print(f"command line alone: {a:.1f} frames/s, {a_cpu:.1f} ms CPU a frame "
                  f"(medians of {args.repeat})")
            print(f"with the page open: {p:.1f} frames/s, {p_cpu:.1f} ms CPU a frame, the page "
                  f"showing {shown:.1f} frames/s; the browser's own CPU {browser:.1f} ms a "
                  "tracked frame")
            print(f"ratio: {p / a:.2f}")
    finally:
        if driver is not None:
            driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
