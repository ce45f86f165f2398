"""orvane-track --ui end to end: the page in headless Chromium (Debian's, driven through its own
chromedriver), and the server's own guards over plain HTTP."""

import csv
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

import numpy as np
import pytest

cv2 = pytest.importorskip("cv2")
pytest.importorskip("orvane")
pytest.importorskip("starlette")
pytest.importorskip("uvicorn")

from orvane_tools import scenes  # noqa: E402
from orvane_tools.ui.address import is_loopback, listen  # noqa: E402
from orvane_tools.ui.server import PageServer  # noqa: E402
from orvane_tools.ui.session import Session  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SCENE = "two-birds-crossing"
SIZE = (640, 360)
FRAMES = 150
# The sanitizer run preloads its runtimes into the interpreter; the browser must not inherit them.
FOREIGN_ENV = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    scene = scenes.generate(SCENE, frames=FRAMES, size=SIZE)
    path = str(tmp_path_factory.mktemp("page") / "clip.avi")
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), scene.fps, SIZE)
    for frame in scene:
        writer.write(frame if frame.ndim == 3 else cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR))
    writer.release()
    return path, scene.initial_boxes()


def _start(*args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.Popen(
        [sys.executable, "-m", "orvane_tools.track", *args],
        cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )


def _page_url(process, timeout=30.0):
    """The address the run prints on start, and the lines it printed up to it."""
    deadline = time.monotonic() + timeout
    lines = []
    while time.monotonic() < deadline:
        line = process.stderr.readline()
        if not line:
            break
        lines.append(line)
        if "the page is at http://" in line:
            return line.split("the page is at ", 1)[1].split()[0], lines
    process.kill()
    raise AssertionError("no page address printed: " + "".join(lines))


def _port_closed(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


def _read_csv(path):
    with open(path, newline="") as handle:
        return list(csv.reader(handle))


def _cli_rows(tmp_path, clip_path, boxes, name):
    out = tmp_path / name
    command = [clip_path, "--csv", str(out), "--quiet"]
    for box in boxes:
        command += ["--bbox", ",".join(str(v) for v in box)]
    done = subprocess.run([sys.executable, "-m", "orvane_tools.track", *command],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return _read_csv(out)


# ---- the page in a browser -------------------------------------------------------------------


@pytest.fixture(scope="module")
def browser():
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)):
        pytest.fail("Debian's chromium and chromium-driver are missing (make deps installs them)")
    from selenium import webdriver  # noqa: PLC0415
    from selenium.webdriver.chrome.service import Service  # noqa: PLC0415

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--window-size=1300,760", "--force-device-scale-factor=1"):
        options.add_argument(flag)
    env = {k: v for k, v in os.environ.items() if k not in FOREIGN_ENV}
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER, env=env), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


def _wait(condition, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Page:
    def __init__(self, driver):
        from selenium.webdriver.common.by import By  # noqa: PLC0415

        self.driver = driver
        self.by = By

    def find(self, css):
        return self.driver.find_element(self.by.CSS_SELECTOR, css)

    def phase(self):
        return self.find("#phase").get_attribute("data-phase")

    def frames_shown(self):
        return int(self.driver.execute_script("return document.body.dataset.framesShown || 0"))

    def position(self):
        # "frame N / M": the last frame tracked, as the state reports it
        return self.driver.execute_script(
            "return document.getElementById('position-text').textContent;")

    # The page rebuilds its table and list as the state comes in: read them in one script call,
    # never through element handles that a rebuild makes stale.
    def state_of(self, target_id):
        return self.driver.execute_script(
            "const c = document.querySelector(arguments[0]); return c ? c.dataset.state : null;",
            f"#target-{target_id} td.state")

    def boxes(self):
        boxes = self.driver.execute_script(
            "return [...document.querySelectorAll('#boxes li')].map((li) => li.dataset.box);")
        return [tuple(int(v) for v in box.split(",")) for box in boxes]

    def drag(self, start, end):
        """A mouse drag between two points in image pixels of the frame on display."""
        from selenium.webdriver.common.action_chains import ActionChains  # noqa: PLC0415

        canvas = self.find("#view")
        rect = self.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return [r.width, r.height, arguments[0].width, arguments[0].height];", canvas)
        sx, sy = rect[0] / rect[2], rect[1] / rect[3]

        def offset(point):  # Selenium offsets are from the element's centre, in CSS pixels
            return round(point[0] * sx - rect[0] / 2), round(point[1] * sy - rect[1] / 2)

        (ax, ay), (bx, by) = offset(start), offset(end)
        ActionChains(self.driver).move_to_element_with_offset(canvas, ax, ay).click_and_hold() \
            .move_by_offset((bx - ax) // 2, (by - ay) // 2).move_by_offset(
                bx - ax - (bx - ax) // 2, by - ay - (by - ay) // 2).release().perform()

    def click(self, css):
        self.find(css).click()


def test_page_draws_tracks_pauses_steps_and_stops_like_the_command_line(
        clip, browser, tmp_path):
    clip_path, truth = clip
    x, y, w, h = truth[0]
    ui_csv = tmp_path / "ui.csv"
    process = _start(clip_path, "--ui", "--ui-port", "0", "--csv", str(ui_csv), cwd=tmp_path)
    try:
        url, _ = _page_url(process)
        port = int(url.rsplit(":", 1)[1].strip("/"))
        assert url.startswith("http://127.0.0.1:")
        page = Page(browser)
        browser.get(url)
        _wait(lambda: page.phase() == "select", "the start frame to select on")
        _wait(lambda: page.frames_shown() >= 1, "the start frame")
        assert not (ui_csv.exists() and ui_csv.stat().st_size > 100)

        # a stray box, deleted again; then the target's box drawn too small and its corner dragged
        page.drag((20, 20), (60, 50))
        assert len(page.boxes()) == 1
        page.click("#boxes li button.delete")
        assert page.boxes() == []
        page.drag((x, y), (x + w - 3, y + h - 3))
        page.drag((x + w - 3, y + h - 3), (x + w + 1, y + h + 1))
        (box,) = page.boxes()
        assert abs(box[0] - x) <= 1 and abs(box[1] - y) <= 1
        assert abs(box[2] - (w + 1)) <= 2 and abs(box[3] - (h + 1)) <= 2
        x2, y2, w2, h2 = truth[1]
        page.drag((x2 - 1, y2 - 1), (x2 + w2 + 1, y2 + h2 + 1))
        boxes = page.boxes()
        assert len(boxes) == 2 and boxes[0] == box

        from selenium.webdriver.support.select import Select  # noqa: PLC0415

        Select(page.find("#speed")).select_by_value("1")  # real time, so there is time to pause
        page.click("#track")
        _wait(lambda: page.state_of(1) == page.state_of(2) == "confirmed",
              "both targets to be confirmed")
        shown = page.frames_shown()
        _wait(lambda: page.frames_shown() > shown + 3, "frames to keep arriving")

        page.click("#pause")
        _wait(lambda: page.phase() == "paused", "the pause")
        time.sleep(0.3)
        held = page.position()
        time.sleep(0.5)
        assert page.position() == held, "frames went on while paused"
        paused_at = int(held.split()[1])
        page.click("#step")
        _wait(lambda: page.position().startswith(f"frame {paused_at + 1} "), "one step")
        time.sleep(0.3)
        assert page.position().startswith(f"frame {paused_at + 1} ")

        screenshot = tmp_path / "track_page.png"
        browser.save_screenshot(str(screenshot))
        if os.environ.get("ORVANE_SCREENSHOT_DIR"):
            shutil.copy(screenshot, os.path.join(os.environ["ORVANE_SCREENSHOT_DIR"],
                                                 "track_page.png"))

        page.click("#resume")
        _wait(lambda: page.phase() == "tracking", "the resume")
        _wait(lambda: int(page.position().split()[1]) > paused_at + 3, "tracking to go on")
        page.click("#stop")
        assert process.wait(timeout=20) == 0
        _wait(lambda: page.phase() == "done", "the page to show the end of the run")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    out, err = process.communicate()
    assert "Traceback" not in err
    assert "processed" in out and "target 1:" in out and "target 2:" in out
    assert _port_closed(port), "the server outlived the run"

    ui_rows = _read_csv(ui_csv)
    cli_rows = _cli_rows(tmp_path, clip_path, boxes, "cli.csv")
    assert 2 * (paused_at + 2) < len(ui_rows) < len(cli_rows), "the stop came after the end"
    assert ui_rows == cli_rows[:len(ui_rows)]


# ---- without a browser -----------------------------------------------------------------------


def test_show_without_a_window_tracks_on_the_page_and_writes_what_the_command_line_writes(
        clip, tmp_path):
    clip_path, truth = clip
    out = tmp_path / "shown.csv"
    process = _start(clip_path, "--show", "--ui-port", "0", "--csv", str(out),
                     *[a for box in truth for a in ("--bbox", ",".join(map(str, box)))],
                     cwd=tmp_path)
    _, lines = _page_url(process)
    stdout, stderr = process.communicate(timeout=60)
    stderr = "".join(lines) + stderr
    assert process.returncode == 0, stderr
    assert "--show uses the page in a browser instead" in stderr
    assert _read_csv(out) == _cli_rows(tmp_path, clip_path, truth, "cli.csv")


@pytest.mark.parametrize(
    "host, loopback",
    [("127.0.0.1", True), ("127.3.2.1", True), ("localhost", True), ("::1", True),
     ("[::1]", True), ("0.0.0.0", False), ("::", False), ("192.168.1.20", False),
     ("10.0.0.1", False)],
)
def test_loopback_addresses(host, loopback):
    assert is_loopback(host) is loopback


def test_the_page_binds_loopback_unless_ui_host_names_another_address(clip, tmp_path):
    clip_path, truth = clip
    bbox = ",".join(map(str, truth[0]))

    def run_until_address(*extra):
        process = _start(clip_path, "--ui", "--ui-port", "0", *extra, cwd=tmp_path)
        url, lines = _page_url(process)
        port = int(url.rsplit(":", 1)[1].strip("/"))
        _post(port, "/api/control", {"action": "stop"})
        stdout, stderr = process.communicate(timeout=30)
        return url, "".join(lines) + stderr, process.returncode, port

    url, stderr, code, port = run_until_address()
    assert url.startswith("http://127.0.0.1:") and "reachable from the network" not in stderr
    assert code == 2 and "stopped before any target was selected" in stderr
    assert _port_closed(port)

    url, stderr, code, port = run_until_address("--ui-host", "0.0.0.0")
    assert url.startswith("http://0.0.0.0:") and "reachable from the network" in stderr
    assert _port_closed(port)

    done = subprocess.run(
        [sys.executable, "-m", "orvane_tools.track", clip_path, "--bbox", bbox, "--ui-host",
         "0.0.0.0"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "--ui-host and --ui-port go with --ui" in done.stderr


def test_ctrl_c_stops_the_run_and_its_server_and_leaves_no_output(clip, tmp_path):
    clip_path, _ = clip
    out = tmp_path / "never.csv"
    process = _start(clip_path, "--ui", "--ui-port", "0", "--csv", str(out), cwd=tmp_path)
    url, _ = _page_url(process)
    port = int(url.rsplit(":", 1)[1].strip("/"))
    # Interrupt a run that is waiting for the boxes, not one still starting its server.
    _wait(lambda: _request(port, "/")[0] == 200, "the page to answer")
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=30)
    assert process.returncode == 130, err
    assert _port_closed(port)
    assert not out.exists(), "an output was left behind by a run that never locked"


def _request(port, path, body=None, headers=None, method=None):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json", **(headers or {})})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def _post(port, path, body, headers=None):
    return _request(port, path, body, headers, "POST")


@pytest.fixture
def server():
    session = Session("video", 10, 30.0)
    listener = listen("127.0.0.1", 0)
    page = PageServer(session, listener)
    page.start()
    yield session, listener.port
    page.stop()


def test_the_server_answers_only_its_own_endpoints_and_checks_what_it_is_sent(server):
    session, port = server
    frame = np.full((120, 160, 3), 128, np.uint8)
    selection = []

    import threading  # noqa: PLC0415

    worker = threading.Thread(target=lambda: selection.append(session.select(0, frame, [])))
    worker.start()
    _wait(lambda: session.snapshot()["phase"] == "select", "the selection")

    assert _request(port, "/")[0] == 200
    status, body = _request(port, "/api/frame?after=0")
    assert status == 200 and cv2.imdecode(np.frombuffer(body, np.uint8), 1).shape == frame.shape
    status, body = _request(port, "/api/frame?after=0&width=80")  # as wide as the page shows it
    assert cv2.imdecode(np.frombuffer(body, np.uint8), 1).shape == (60, 80, 3)
    status, body = _request(port, "/api/frame?after=0&width=1")
    assert cv2.imdecode(np.frombuffer(body, np.uint8), 1).shape[1] == 64
    assert _request(port, "/api/frame?after=0&width=x")[0] == 400
    for path in ("/etc/passwd", "/../../etc/passwd", "/static/../server.py", "/page.js/x",
                 "/api/file?path=/etc/passwd", "/docs", "/openapi.json"):
        assert _request(port, path)[0] == 404, path
    assert _request(port, "/api/state", headers={"Host": "attacker.example"})[0] == 403
    assert _post(port, "/api/control", {"action": "stop"},
                 {"Origin": "http://attacker.example"})[0] == 403
    assert _post(port, "/api/control", {"action": "stop"},
                 {"Content-Type": "text/plain"})[0] == 400

    for boxes, message in [
        ([], "draw at least one box"),
        ([[1, 2, 3]], "four integers"),
        ([[1.5, 2, 3, 4]], "four integers"),
        ([["1", 2, 3, 4]], "four integers"),
        ([[10, 10, 0, 5]], "has no area"),
        ([[160, 10, 5, 5]], "outside the frame"),
        ("/etc/passwd", "draw at least one box"),
    ]:
        status, body = _post(port, "/api/track", {"boxes": boxes})
        assert status == 400 and message in json.loads(body)["error"], boxes
    assert _post(port, "/api/control", {"action": "rm -rf"})[0] == 400
    assert _post(port, "/api/track", b"[" * 70000)[0] == 400
    assert session.snapshot()["phase"] == "select" and not selection

    assert _post(port, "/api/track", {"boxes": [[10, 20, 8, 6]], "speed": 0.5})[0] == 200
    worker.join(timeout=10)
    assert selection == [[(10, 20, 8, 6)]]
    assert session.snapshot()["speed"] == 0.5


def test_reselect_relocks_on_the_frame_on_display_and_the_rows_go_on_without_a_gap(
        clip, tmp_path):
    clip_path, truth = clip
    out = tmp_path / "relocked.csv"
    process = _start(clip_path, "--ui", "--ui-port", "0", "--csv", str(out), cwd=tmp_path)
    try:
        url, _ = _page_url(process)
        port = int(url.rsplit(":", 1)[1].strip("/"))

        def state():
            return json.loads(_request(port, "/api/state")[1])

        _wait(lambda: state()["phase"] == "select", "the start frame")
        assert _post(port, "/api/track", {"boxes": [list(truth[0])], "speed": 1})[0] == 200
        _wait(lambda: state()["index"] >= 10, "ten frames")
        assert _post(port, "/api/control", {"action": "reselect"})[0] == 200
        selecting = _wait(lambda: (lambda s: s if s["phase"] == "select" else None)(state()),
                          "the re-selection")
        (proposed,) = selecting["boxes"]  # where the target is now, to adjust or keep
        tracked = selecting["targets"][0]["bbox"]
        assert proposed == [round(v) for v in tracked]
        at = selecting["index"]
        time.sleep(0.3)
        assert state()["index"] == at, "frames went on while re-selecting"
        boxes = [proposed, list(truth[1])]
        assert _post(port, "/api/track", {"boxes": boxes})[0] == 200
        _wait(lambda: len(state()["targets"]) == 2 and state()["index"] > at + 5,
              "both targets tracked after the re-lock")
        assert _post(port, "/api/control", {"action": "stop"})[0] == 200
        assert process.wait(timeout=20) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(out, newline="") as handle:
        rows = list(csv.DictReader(handle))
    frames = [int(r["input_frame"]) for r in rows if r["id"] == "1"]
    assert frames == list(range(1, len(frames) + 1)), "a frame was skipped or tracked twice"
    assert [int(r["input_frame"]) for r in rows if r["id"] == "2"][0] == at + 1


def test_sigterm_while_tracking_stops_the_run_and_its_server_with_the_outputs_complete(
        clip, tmp_path):
    clip_path, truth = clip
    rows, lines = tmp_path / "t.csv", tmp_path / "t.jsonl"
    process = _start(clip_path, "--ui", "--ui-port", "0", "--csv", str(rows), "--json",
                     str(lines), cwd=tmp_path)
    url, _ = _page_url(process)
    port = int(url.rsplit(":", 1)[1].strip("/"))
    _wait(lambda: json.loads(_request(port, "/api/state")[1])["phase"] == "select",
          "the start frame")
    assert _post(port, "/api/track", {"boxes": [list(truth[0])], "speed": 1})[0] == 200
    _wait(lambda: json.loads(_request(port, "/api/state")[1])["index"] >= 10, "ten frames")
    process.send_signal(signal.SIGTERM)
    _, err = process.communicate(timeout=30)
    assert process.returncode == 143, err
    assert _port_closed(port)
    tracked = _read_csv(rows)[1:]
    assert 10 <= len(tracked) < FRAMES - 1
    assert len(lines.read_text().splitlines()) == len(tracked)
    assert err.strip().splitlines()[-1] == (
        f"orvane-track: stopped by SIGTERM after {len(tracked)} frames")


def test_a_file_plays_at_its_own_rate_until_told_otherwise_and_a_camera_as_it_comes():
    assert Session("video", 10, 25.0).snapshot()["speed"] == 1.0
    assert Session("images", 10, 30.0).snapshot()["speed"] == 1.0
    assert Session("camera", None, 30.0).snapshot()["speed"] == 0.0


def test_the_page_has_an_icon(server):
    _, port = server
    for path in ("/favicon.svg", "/favicon.ico"):
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}")
        with urllib.request.urlopen(request, timeout=10) as response:
            assert response.status == 200 and response.headers["Content-Type"] == "image/svg+xml"
            assert b"<svg" in response.read()
    assert b'rel="icon" type="image/svg+xml" href="/favicon.svg"' in _request(port, "/")[1]


@pytest.mark.parametrize("outputs", [["--csv", "t.csv", "--json", "t.jsonl"], []],
                         ids=["csv and json", "nothing"])
def test_the_end_of_the_run_says_where_the_outputs_went(clip, tmp_path, outputs):
    clip_path, truth = clip
    process = _start(clip_path, "--ui", "--ui-port", "0", "--max-frames", "5", *outputs,
                     cwd=tmp_path)
    url, _ = _page_url(process)
    port = int(url.rsplit(":", 1)[1].strip("/"))

    def state():
        return json.loads(_request(port, "/api/state")[1])

    _wait(lambda: state()["phase"] == "select", "the start frame")
    assert state()["saved"] is None
    assert _post(port, "/api/track", {"boxes": [list(truth[0])]})[0] == 200
    done = _wait(lambda: (lambda s: s if s["phase"] == "done" else None)(state()), "the end")
    assert done["saved"] == [str(tmp_path / name) for name in outputs[1::2]]
    _, err = process.communicate(timeout=30)
    assert process.returncode == 0, err
    assert ("nothing was saved" in err) == (not outputs)
