"""The planner's web server: the page, one WebSocket for the maps, and the exports.

It listens on 127.0.0.1 only. Every request and the WebSocket carry the token of the
printed address (403 without it), and the WebSocket refuses a page of another origin:
a browser lets any site open a socket to a local port, and the token alone would not
stop a page that learned it. The page and its script come from the package; nothing is
fetched from anywhere else.
"""

from __future__ import annotations

import asyncio
import contextlib
import json
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import threading
from importlib import resources
from pathlib import Path

import anyio
import uvicorn
from starlette.applications import Starlette
from starlette.middleware import Middleware
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.requests import Request
from starlette.responses import HTMLResponse, JSONResponse, PlainTextResponse, Response
from starlette.routing import Route, WebSocketRoute
from starlette.websockets import WebSocket, WebSocketDisconnect

from ..plot import coastlines
from .session import EditError, Session

HOST = "127.0.0.1"
_STATIC = resources.files(__package__) / "static"
_TYPES = {".js": "text/javascript", ".css": "text/css"}
# The command line's outputs the page offers, with their media types.
EXPORTS = {"png": "image/png", "nc": "application/x-netcdf", "tif": "image/tiff", "csv": "text/csv"}


def _refused() -> PlainTextResponse:
    return PlainTextResponse("403: this address needs the token printed by gdopmap serve\n",
                             status_code=403)


class Planner:
    """The app of one session: ``app`` to serve, ``url`` once a port is known."""

    def __init__(self, session: Session) -> None:
        self.session = session
        self.token = secrets.token_urlsafe(18)
        self.port: int | None = None
        self.lock = asyncio.Lock()  # one edit or export at a time
        routes = [
            Route("/", self.page),
            Route("/static/{name}", self.static),
            Route("/outlines.json", self.outlines),
            Route("/scenario.toml", self.scenario_toml),
            Route("/map.{suffix}", self.export),
            WebSocketRoute("/ws", self.socket),
        ]
        self.app = Starlette(routes=routes, middleware=[
            Middleware(TrustedHostMiddleware, allowed_hosts=[HOST, "localhost"]),
        ])

    @property
    def origin(self) -> str:
        return f"http://{HOST}:{self.port}"

    @property
    def url(self) -> str:
        return f"{self.origin}/?token={self.token}"

    def _allowed(self, request) -> bool:
        given = request.query_params.get("token", "")
        return secrets.compare_digest(given.encode(), self.token.encode())

    async def page(self, request: Request) -> Response:
        if not self._allowed(request):
            return _refused()
        html = (_STATIC / "index.html").read_text(encoding="utf-8")
        return HTMLResponse(html.replace("__TOKEN__", self.token), headers={
            # The page may load from and talk to this server and nothing else. Scripts may
            # evaluate text, as browser automation waiting for a condition does.
            "Content-Security-Policy": f"default-src 'self'; script-src 'self' 'unsafe-eval'; "
                                       f"connect-src 'self' ws://{HOST}:{self.port}; "
                                       f"img-src 'self' data: blob:",
            "Cache-Control": "no-store",
        })

    async def static(self, request: Request) -> Response:
        if not self._allowed(request):
            return _refused()
        name = request.path_params["name"]
        path = _STATIC / name
        if Path(name).suffix not in _TYPES or not path.is_file():
            return PlainTextResponse("not found\n", status_code=404)
        return Response(path.read_bytes(), media_type=_TYPES[Path(name).suffix],
                        headers={"Cache-Control": "no-store"})

    async def outlines(self, request: Request) -> Response:
        """Shorelines and borders in a box ``south,north,west,east`` (degrees)."""
        if not self._allowed(request):
            return _refused()
        try:
            south, north, west, east = (float(v) for v in request.query_params["box"].split(","))
        except (KeyError, ValueError):
            return PlainTextResponse("box: expected south,north,west,east in degrees\n", status_code=400)
        shores, borders = await anyio.to_thread.run_sync(coastlines.outlines, south, north, west, east)

        def rounded(lines):  # a thousandth of a degree is below a pixel of any view
            return [line.round(3).tolist() for line in lines]

        return JSONResponse({"shores": rounded(shores), "borders": rounded(borders)})

    async def scenario_toml(self, request: Request) -> Response:
        if not self._allowed(request):
            return _refused()
        return PlainTextResponse(self.session.scenario_text(), media_type="application/toml")

    async def export(self, request: Request) -> Response:
        """The shown map as one of the command line's outputs, written by ``gdopmap run``
        from the shown scenario."""
        if not self._allowed(request):
            return _refused()
        suffix = request.path_params["suffix"]
        if suffix not in EXPORTS:
            return PlainTextResponse(f"map.{suffix}: expected one of "
                                     f"{', '.join('map.' + s for s in EXPORTS)}\n", status_code=404)
        async with self.lock:
            text, quantity = self.session.shown_scenario_text(), self.session.quantity
        try:
            data = await anyio.to_thread.run_sync(_run_command, text, quantity, suffix)
        except RuntimeError as error:
            return PlainTextResponse(f"{error}\n", status_code=500)
        name = f"{self.session.path.stem}_{quantity}.{suffix}"
        return Response(data, media_type=EXPORTS[suffix],
                        headers={"Content-Disposition": f'attachment; filename="{name}"'})

    async def socket(self, websocket: WebSocket) -> None:
        """Requests in, maps out: each request (edits, a quantity, a time) is answered by
        one binary map, or by a text message with the refusal and the map left as it was."""
        origin = websocket.headers.get("origin")
        if not self._allowed(websocket) or (origin is not None and origin != self.origin):
            await websocket.close(code=1008)  # refused before the handshake: a 403
            return
        await websocket.accept()
        await websocket.send_text(json.dumps({"type": "scenario", **self.session.description()}))
        try:
            await websocket.send_bytes(await self._frame(0))
            while True:
                seq = 0
                try:
                    request = _request(await websocket.receive_text())
                    seq = request.get("seq", 0)
                    async with self.lock:
                        self.session.edit(request.get("changes", []))
                        self.session.choose(request.get("quantity"), request.get("time_index"))
                except EditError as error:
                    await websocket.send_text(json.dumps({
                        "type": "refused", "seq": seq, "field": error.field, "message": str(error),
                        "values": self.session.values()}))
                    continue
                await websocket.send_bytes(await self._frame(seq))
        except WebSocketDisconnect:
            pass

    async def _frame(self, seq: int) -> bytes:
        async with self.lock:
            return await anyio.to_thread.run_sync(self.session.frame, seq)


def _request(text: str) -> dict:
    """A request of the page: a JSON object."""
    try:
        request = json.loads(text)
    except ValueError:
        request = None
    if not isinstance(request, dict):
        raise EditError(None, f"a request is a JSON object; got {text!r:.60}")
    return request


def _run_command(text: str, quantity: str, suffix: str) -> bytes:
    """What ``gdopmap run SCENARIO -o map.SUFFIX --quantity Q`` writes for the scenario text,
    run as the command line itself."""
    with tempfile.TemporaryDirectory(prefix="gdopmap-serve-") as folder:
        source, out = Path(folder, "scenario.toml"), Path(folder, f"map.{suffix}")
        source.write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, "-m", "gdopmap.cli", "run", str(source), "-o", str(out),
                               "--quantity", quantity], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.strip() or f"gdopmap run ended with code {done.returncode}")
        return out.read_bytes()


class _Server(uvicorn.Server):
    # The signals are this program's own (Server.run): uvicorn's handlers would raise the
    # signal again after shutting down, ending the process by it.
    @contextlib.contextmanager
    def capture_signals(self):
        yield


class Server:
    """A planner listening on 127.0.0.1: ``run()`` in the foreground until SIGINT or
    SIGTERM, or ``start()`` in a thread of this process (tests) and ``stop()``."""

    def __init__(self, session: Session, port: int = 0) -> None:
        self.planner = Planner(session)
        # Listening from here on, so the printed address takes connections at once (they
        # wait until the server runs) and the port is known when 0 asked for any.
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.socket.bind((HOST, port))
            self.socket.listen(64)
        except OSError:
            self.socket.close()
            raise
        self.planner.port = self.socket.getsockname()[1]
        config = uvicorn.Config(
            self.planner.app, log_level="warning", lifespan="off",
            # The legacy backend warns of its deprecation; compressing large frames made
            # them two to three times slower to arrive.
            ws="websockets-sansio", ws_per_message_deflate=False,
            timeout_graceful_shutdown=2,
        )
        self._server = _Server(config)
        self._thread: threading.Thread | None = None

    @property
    def url(self) -> str:
        return self.planner.url

    def run(self, ready=lambda: None) -> None:
        """Serves until SIGINT or SIGTERM, then shuts down and returns; ``ready()`` is
        called once the signals are this server's, so a signal sent on its word stops
        the server rather than the process."""
        def stop(*_) -> None:  # a second signal does not wait for open connections
            self._server.force_exit = self._server.should_exit
            self._server.should_exit = True

        previous = {s: signal.signal(s, stop) for s in (signal.SIGINT, signal.SIGTERM)}
        try:
            ready()
            asyncio.run(self._server.serve(sockets=[self.socket]))
        finally:
            for s, handler in previous.items():
                signal.signal(s, handler)
            self.socket.close()

    def start(self) -> Server:
        self._thread = threading.Thread(target=asyncio.run, args=(self._server.serve([self.socket]),),
                                        name="gdopmap-serve", daemon=True)
        self._thread.start()
        while not self._server.started and self._thread.is_alive():
            threading.Event().wait(0.01)
        return self

    def stop(self) -> None:
        self._server.should_exit = True
        if self._thread is not None:
            self._thread.join(10)
        self.socket.close()

    def __enter__(self) -> Server:
        return self.start()

    def __exit__(self, *_exc) -> None:
        self.stop()


def main(path: str, port: int = 0, browser: bool = True) -> int:
    """``gdopmap serve``: prints the address, opens it, serves until Ctrl-C or SIGTERM."""
    server = Server(Session(path), port)

    def ready() -> None:
        print(server.url, flush=True)
        if browser:
            import webbrowser

            webbrowser.open(server.url)

    server.run(ready)
    print("gdopmap serve: stopped", file=sys.stderr)
    return 0
