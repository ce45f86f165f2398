"""The page's web server: a handful of fixed endpoints over one Session, run by uvicorn in a
background thread of the tracking process.

Endpoints: the page itself (`/`, `/page.js`, `/page.css`, its icon), `GET /api/state`, `GET
/api/frame?after=V&width=W` (the newest frame as JPEG once its version is past V, scaled down to
the W pixels the page shows it in), `POST /api/track`
(the boxes) and `POST /api/control` (pause, resume, step, reselect, stop, speed). Nothing is read
from or written to a path the browser names.
"""

from __future__ import annotations

import asyncio
import json
import threading
import time
from dataclasses import dataclass
from importlib import resources
from typing import Optional

from orvane_tools.outputs import compose_hud
from orvane_tools.ui.address import Listener
from orvane_tools.ui.session import Session

FRAME_WAIT = 1.0  # seconds a frame request waits for a newer frame before answering 204
FRAME_POLL = 0.01
JPEG_QUALITY = 80
MIN_WIDTH = 64  # the narrowest picture a page gets, whatever width it asks for
MAX_BODY = 64 * 1024
STATIC = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/page.js": ("page.js", "text/javascript; charset=utf-8"),
    "/page.css": ("page.css", "text/css; charset=utf-8"),
    # the page links the SVG; /favicon.ico is where a browser looks without a link
    "/favicon.svg": ("favicon.svg", "image/svg+xml"),
    "/favicon.ico": ("favicon.svg", "image/svg+xml"),
}
NO_STORE = {"Cache-Control": "no-store"}


def _static(name: str) -> bytes:
    return resources.files("orvane_tools.ui").joinpath("static", name).read_bytes()


class _Encoder:
    """JPEG of the frame on display, made when a page asks, no wider than the page shows it, and
    kept for the next page that asks for the same version and width, so several open pages cost
    one encoding."""

    def __init__(self, session: Session):
        import cv2  # noqa: PLC0415

        # OpenCV's own worker threads would wake on every small call here and spin for a while
        # afterwards, taking cores from the tracker; the page's frames are drawn on one core.
        cv2.setNumThreads(1)
        self._session = session
        self._lock = threading.Lock()
        self._cached: tuple[int, int, Encoded] = (0, 0, Encoded(0, -1, 0, 0, b""))

    def encode(self, width: int) -> Encoded:
        import cv2  # noqa: PLC0415

        shown = self._session.shown()
        if shown is None:
            return Encoded(0, -1, 0, 0, b"")
        with self._lock:
            if self._cached[:2] == (shown.version, width):
                return self._cached[2]
        image = shown.canvas
        if image is None:
            image = compose_hud(shown.frame, shown.results) if shown.results else shown.frame
        if image.ndim == 3 and image.shape[2] == 4:
            image = cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)
        height, full = image.shape[:2]
        if 0 < width < full:
            size = (width, max(1, round(height * width / full)))
            image = cv2.resize(image, size, interpolation=cv2.INTER_LINEAR)
        ok, data = cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_QUALITY, JPEG_QUALITY])
        encoded = Encoded(shown.version, shown.index, full, height, data.tobytes() if ok else b"")
        with self._lock:
            if shown.version >= self._cached[0]:
                self._cached = (shown.version, width, encoded)
        return encoded


@dataclass
class Encoded:
    version: int
    index: int
    width: int  # of the frame; the JPEG may be smaller
    height: int
    data: bytes


def _allowed_hosts(listener: Listener) -> Optional[set[str]]:
    """Host headers the page answers; None (any) when the user chose a network address.
    Answering only loopback names keeps another web site from reaching the page through a name
    that it points at 127.0.0.1."""
    if not listener.loopback:
        return None
    names = {"127.0.0.1", "localhost", "[::1]"}
    hosts = {f"{name}:{listener.port}" for name in names}
    return hosts | names if listener.port == 80 else hosts


def build_app(session: Session, listener: Listener):
    from starlette.applications import Starlette  # noqa: PLC0415
    from starlette.requests import Request  # noqa: PLC0415
    from starlette.responses import JSONResponse, Response  # noqa: PLC0415
    from starlette.routing import Route  # noqa: PLC0415

    encoder = _Encoder(session)
    hosts = _allowed_hosts(listener)
    pages = {path: (_static(name), kind) for path, (name, kind) in STATIC.items()}

    async def page(request: Request) -> Response:
        body, kind = pages[request.url.path]
        return Response(body, media_type=kind, headers=NO_STORE)

    async def state(request: Request) -> Response:
        return JSONResponse(session.snapshot(), headers=NO_STORE)

    async def frame(request: Request) -> Response:
        try:
            after = int(request.query_params.get("after", "0"))
            width = int(request.query_params.get("width", "0"))
        except ValueError:
            return JSONResponse({"error": "after and width must be integers"}, status_code=400)
        width = 0 if width <= 0 else max(width, MIN_WIDTH)
        deadline = time.monotonic() + FRAME_WAIT
        while session.version() <= after:
            if time.monotonic() > deadline or session.stopping():
                return Response(status_code=204, headers=NO_STORE)
            await asyncio.sleep(FRAME_POLL)
        encoded = await asyncio.to_thread(encoder.encode, width)
        if not encoded.data:
            return Response(status_code=204, headers=NO_STORE)
        headers = {**NO_STORE, "X-Frame-Version": str(encoded.version),
                   "X-Frame-Index": str(encoded.index), "X-Frame-Width": str(encoded.width),
                   "X-Frame-Height": str(encoded.height)}
        return Response(encoded.data, media_type="image/jpeg", headers=headers)

    async def _json_body(request: Request) -> dict:
        if request.headers.get("content-type", "").split(";")[0].strip() != "application/json":
            raise ValueError("expected a JSON body")
        body = await request.body()
        if len(body) > MAX_BODY:
            raise ValueError("request too large")
        value = json.loads(body)
        if not isinstance(value, dict):
            raise ValueError("expected a JSON object")
        return value

    async def track(request: Request) -> Response:
        try:
            body = await _json_body(request)
            session.submit(body.get("boxes"), body.get("speed"))
        except ValueError as exc:
            return JSONResponse({"error": str(exc)}, status_code=400)
        return JSONResponse({"ok": True})

    async def control(request: Request) -> Response:
        try:
            body = await _json_body(request)
            action = body.get("action")
            if not isinstance(action, str):
                raise ValueError("expected an action")
            session.command(action, body.get("speed"))
        except ValueError as exc:
            return JSONResponse({"error": str(exc)}, status_code=400)
        return JSONResponse({"ok": True})

    routes = [Route(path, page, methods=["GET"]) for path in STATIC]
    routes += [
        Route("/api/state", state, methods=["GET"]),
        Route("/api/frame", frame, methods=["GET"]),
        Route("/api/track", track, methods=["POST"]),
        Route("/api/control", control, methods=["POST"]),
    ]
    app = Starlette(routes=routes)

    async def guarded(scope, receive, send):
        if scope["type"] == "http":
            headers = {k.decode("latin-1"): v.decode("latin-1") for k, v in scope["headers"]}
            host = headers.get("host", "")
            origin = headers.get("origin")
            refused = (hosts is not None and host not in hosts) or (
                origin is not None and origin not in (f"http://{host}", "null")
                and scope["method"] != "GET")
            if refused:
                response = Response("refused", status_code=403, media_type="text/plain")
                await response(scope, receive, send)
                return
        await app(scope, receive, send)

    return guarded


class PageServer:
    """uvicorn on the page's socket, in a daemon thread that ends with the run."""

    def __init__(self, session: Session, listener: Listener):
        import uvicorn  # noqa: PLC0415

        self.listener = listener
        config = uvicorn.Config(
            build_app(session, listener),
            lifespan="off",
            log_level="error",
            access_log=False,
            timeout_graceful_shutdown=2,
            server_header=False,
        )
        self._server = uvicorn.Server(config)
        self._thread = threading.Thread(
            target=self._server.run, kwargs={"sockets": [listener.sock]},
            name="orvane-page", daemon=True)

    def start(self) -> None:
        self._thread.start()
        deadline = time.monotonic() + 10
        while not self._server.started:
            if not self._thread.is_alive() or time.monotonic() > deadline:
                raise RuntimeError("the page's server did not start")
            time.sleep(0.01)

    def stop(self) -> None:
        self._server.should_exit = True
        if self._thread.is_alive():
            self._thread.join(timeout=5)
        self.listener.sock.close()
