"""The planner's web server: the page, one WebSocket for the maps, and the exports.

It listens on 127.0.0.1 only and answers only the host names 127.0.0.1 and localhost (a
page of another site whose name was made to point here names that site). Every request
and the WebSocket carry the token of the printed address (403 without it), and the
WebSocket refuses a page of another origin: a browser lets any site open a socket to a
local port, and the token alone would not stop a page that learned it. The browser is
opened on a file only the user can read that hands the address on, so the token is never
on a command line, where any user of the machine can read it. The page and its script
come from the package; nothing is fetched from anywhere else.
"""

from __future__ import annotations

import asyncio
import contextlib
import html
import json
import math
import os
import secrets
import shutil
import signal
import socket
import sys
import tempfile
import threading
from importlib import resources
from pathlib import Path
from typing import Iterator
from urllib.parse import quote

import anyio
import uvicorn
from starlette.applications import Starlette
from starlette.background import BackgroundTask
from starlette.middleware import Middleware
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.requests import Request
from starlette.responses import FileResponse, HTMLResponse, JSONResponse, PlainTextResponse, Response
from starlette.routing import Route, WebSocketRoute
from starlette.websockets import WebSocket, WebSocketDisconnect
from uvicorn.protocols.http.h11_impl import H11Protocol
from uvicorn.protocols.websockets.websockets_sansio_impl import WebSocketsSansIOProtocol

from .. import outputs
from ..plot import coastlines
from . import placing
from .session import AREA, EditError, ExportError, Runner, Session

HOST = "127.0.0.1"
# The names a browser on this machine may reach the server by.
HOST_NAMES = (HOST, "localhost")
_STATIC = resources.files(__package__) / "static"
_TYPES = {".js": "text/javascript", ".css": "text/css"}
# The command line's map outputs the page offers, by the suffix of the route /map.SUFFIX.
EXPORTS = {known.suffix.lstrip("."): known
           for known in map(outputs.format_for, (".png", ".nc", ".tif", ".csv"))}
# The keys of a request of the page.
REQUEST_KEYS = ("seq", "changes", "quantity", "time_index", "structure", "placement", "layer")

# A connection has this long to send a request's headers, from its opening or the end of
# its last answer: a browser on this machine sends them at once, and one that never does
# would otherwise hold its connection, and the file it takes, for ever.
HEADER_TIMEOUT_S = 5.0
# Connections at once before a request is answered 503: a page needs a handful.
MOST_CONNECTIONS = 64
# The largest message the socket takes: a request is a few hundred bytes.
MOST_MESSAGE_BYTES = 1 << 20


def _refused() -> PlainTextResponse:
    return PlainTextResponse("403: this address needs the token printed by gdopmap serve\n",
                             status_code=403)


class Planner:
    """The app of one session: ``app`` to serve, ``url`` once a port is known; ``runner``
    estimates the memory of its maps and writes its exports."""

    def __init__(self, session: Session, runner: Runner) -> None:
        self.session = session
        self.runner = runner
        self.token = secrets.token_urlsafe(18)
        self.port: int | None = None
        # One map or export at a time: each takes the memory of a map, and exports queue.
        self.lock = asyncio.Lock()
        routes = [
            Route("/", self.page),
            # The token is a folder of the path here, so that the page's modules, which
            # import each other by relative names, carry it.
            Route("/static/{token}/{name}", self.static),
            Route("/outlines.json", self.outlines),
            Route("/scenario.toml", self.scenario_toml),
            Route("/relief.png", self.relief),
            Route("/sight/{name}.png", self.sight),
            Route("/map.{suffix}", self.export),
            WebSocketRoute("/ws", self.socket),
        ]
        self.app = Starlette(routes=routes, middleware=[
            Middleware(TrustedHostMiddleware, allowed_hosts=list(HOST_NAMES)),
        ])

    @property
    def origins(self) -> list[str]:
        """The origins of the page: by either name of this host."""
        return [f"http://{name}:{self.port}" for name in HOST_NAMES]

    @property
    def origin(self) -> str:
        return self.origins[0]

    @property
    def url(self) -> str:
        return f"{self.origin}/?token={self.token}"

    def _allowed(self, request) -> bool:
        given = request.path_params.get("token", request.query_params.get("token", ""))
        return secrets.compare_digest(given.encode(), self.token.encode())

    async def page(self, request: Request) -> Response:
        if not self._allowed(request):
            return _refused()
        html_text = (_STATIC / "index.html").read_text(encoding="utf-8")
        sockets = " ".join(f"ws://{name}:{self.port}" for name in HOST_NAMES)
        return HTMLResponse(html_text.replace("__TOKEN__", self.token), headers={
            # The page may load from and talk to this server and nothing else, and its
            # scripts may not evaluate text.
            "Content-Security-Policy": f"default-src 'self'; script-src 'self'; "
                                       f"connect-src 'self' {sockets}; img-src 'self' data: blob:",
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
            box = [float(v) for v in request.query_params["box"].split(",")]
        except (KeyError, ValueError):
            box = []
        if len(box) != 4 or not all(map(math.isfinite, box)):
            return PlainTextResponse("box: expected south,north,west,east in finite degrees, got "
                                     f"{request.query_params.get('box')!r:.80}\n", status_code=400)
        shores, borders = await anyio.to_thread.run_sync(coastlines.outlines, *box)

        def rounded(lines):  # a thousandth of a degree is below a pixel of any view
            return [line.round(3).tolist() for line in lines]

        return JSONResponse({"shores": rounded(shores), "borders": rounded(borders)})

    async def relief(self, request: Request) -> Response:
        """The terrain's relief over the area, as shadows and highlights (the description
        gives its extent); 404 without terrain."""
        if not self._allowed(request):
            return _refused()
        async with self.lock:
            made = await anyio.to_thread.run_sync(self.session.relief)
        if made is None:
            return PlainTextResponse("no terrain: this scenario has no [system.terrain]\n", status_code=404)
        return Response(await anyio.to_thread.run_sync(_png, made[0]), media_type="image/png",
                        headers={"Cache-Control": "no-store"})

    async def sight(self, request: Request) -> Response:
        """A station's shadow: the nodes its line of sight does not reach, one pixel a node
        north up as the map's; 404 for a name that is no station of a network with terrain."""
        if not self._allowed(request):
            return _refused()
        name = request.path_params["name"]
        try:
            async with self.lock:
                rgba = await anyio.to_thread.run_sync(self.session.shadow, name)
        except KeyError:
            return PlainTextResponse(f"sight/{name}.png: no station {name!r} of a network over terrain\n",
                                     status_code=404)
        return Response(await anyio.to_thread.run_sync(_png, rgba), media_type="image/png",
                        headers={"Cache-Control": "no-store"})

    async def scenario_toml(self, request: Request) -> Response:
        if not self._allowed(request):
            return _refused()
        return PlainTextResponse(self.session.scenario_text(), media_type="application/toml")

    async def export(self, request: Request) -> Response:
        """The shown map as one of the command line's outputs, written as ``gdopmap run``
        writes it from the shown scenario; 422 with the refusal of a map ``run`` refuses
        (one too large for the memory among them)."""
        if not self._allowed(request):
            return _refused()
        suffix = request.path_params["suffix"]
        if suffix not in EXPORTS:
            return PlainTextResponse(f"map.{suffix}: expected one of "
                                     f"{', '.join('map.' + s for s in EXPORTS)}\n", status_code=404)
        folder = Path(tempfile.mkdtemp(prefix="gdopmap-serve-"))
        path = folder / f"map.{suffix}"
        try:
            async with self.lock:
                quantity = self.session.quantity
                await anyio.to_thread.run_sync(self.session.export, self.runner, path)
        except BaseException as error:
            shutil.rmtree(folder)
            if (answer := _failed_export(error)) is None:
                raise
            return answer
        return FileResponse(path, media_type=EXPORTS[suffix].media_type, headers={
            "Content-Disposition": attachment(f"{self.session.path.stem}_{quantity}.{suffix}")},
            background=BackgroundTask(shutil.rmtree, folder))

    async def socket(self, websocket: WebSocket) -> None:
        """Requests in, maps out: each request (edits, a quantity, a time) is answered by
        one binary map, or by a text message with the refusal and the map left as it was.
        So is any message that is no request, and the socket stays open."""
        origin = websocket.headers.get("origin")
        if not self._allowed(websocket) or (origin is not None and origin not in self.origins):
            await websocket.close(code=1008)  # refused before the handshake: a 403
            return
        await websocket.accept()
        described = self.session.description()
        await websocket.send_text(json.dumps({"type": "scenario", **described, "exports": exports()}))
        search = _Search(self, websocket)
        message = None  # the first map comes unasked
        try:
            with contextlib.suppress(WebSocketDisconnect):
                while True:
                    request = {}
                    try:
                        if message is not None:
                            request = _request(message)
                        if "placement" in request:
                            # Answered by the search's reports, while other requests go on.
                            await search.order(request["placement"])
                            frame = None
                        else:
                            async with self.lock:
                                frame = await anyio.to_thread.run_sync(
                                    self.session.answer, self.runner, request.get("seq", 0),
                                    request.get("changes", []), request.get("quantity"),
                                    request.get("time_index"), request.get("structure"),
                                    request.get("layer"))
                                now = self.session.description() if _reshapes(request) else described
                    except EditError as error:
                        # A placement's order is no request of the queue: its refusal answers none.
                        seq = None if "placement" in request else request.get("seq", 0)
                        await search.send_text(json.dumps({
                            "type": "refused", "seq": seq, "field": error.field,
                            "message": str(error), "values": self.session.values()}))
                    else:
                        # A receiver added or removed, or a new area: the page rebuilds its
                        # panel and view from the new description before it draws the map.
                        if frame is not None and now != described:
                            described = now
                            await search.send_text(json.dumps({"type": "scenario", **now,
                                                               "exports": exports()}))
                        if frame is not None:
                            await search.send_bytes(frame)
                    message = await websocket.receive()
                    if message["type"] == "websocket.disconnect":
                        return
        finally:
            search.stop()


class _Search:
    """A page's placement search: at most one at a time, in a thread of its own, its
    reports sent on the page's socket between the answers to the page's other requests.
    Its best placement is an edit of the scenario, answered by a map as a drag is."""

    def __init__(self, planner: Planner, websocket: WebSocket) -> None:
        self.planner, self.websocket = planner, websocket
        self.reports: placing.Reports | None = None
        self.task: asyncio.Task | None = None
        # One message at a time on the socket: the search's reports come from a task of
        # their own.
        self.sending = asyncio.Lock()

    async def send_text(self, text: str) -> None:
        async with self.sending:
            await self.websocket.send_text(text)

    async def send_bytes(self, data: bytes) -> None:
        async with self.sending:
            await self.websocket.send_bytes(data)

    async def order(self, order) -> None:
        """``{"op": "start", "move": {name: region}, "objective", "quantity", "budget",
        "threshold_m"}`` starts a search; ``{"op": "stop"}`` ends the running one, which
        keeps its best."""
        if not isinstance(order, dict) or order.get("op") not in ("start", "stop"):
            raise EditError(placing.PLACEMENT, f"placement: expected {{op: start, ...}} or {{op: stop}}, "
                                               f"got {order!r:.60}")
        if order["op"] == "stop":
            self.stop()
            return
        if self.task is not None and not self.task.done():
            raise EditError(placing.PLACEMENT, "a placement search is running: stop it first")
        session = self.planner.session
        async with self.planner.lock:  # the scenario shown when the search starts
            run = await anyio.to_thread.run_sync(placing.search_of, session, order)
            shapes = placing.shapes_of(session, order)
        loop = asyncio.get_running_loop()
        reports: asyncio.Queue = asyncio.Queue()
        self.reports = placing.Reports(lambda told: loop.call_soon_threadsafe(reports.put_nowait, told))
        await self.send_text(json.dumps({"type": "placement", "state": "started", "regions": shapes}))
        self.task = asyncio.create_task(self._run(run, self.reports, reports))

    async def _run(self, run, told: placing.Reports, reports: asyncio.Queue) -> None:
        # A page gone away has told its search to stop; the best is kept all the same.
        with contextlib.suppress(WebSocketDisconnect, RuntimeError):
            await self._search(run, told, reports)

    async def _search(self, run, told: placing.Reports, reports: asyncio.Queue) -> None:
        searching = asyncio.ensure_future(anyio.to_thread.run_sync(run, told))
        while not searching.done():
            waiting = asyncio.ensure_future(reports.get())
            await asyncio.wait({searching, waiting}, return_when=asyncio.FIRST_COMPLETED)
            if waiting.done():
                await self.send_text(json.dumps(waiting.result()))
            else:
                waiting.cancel()
        result = searching.result()
        try:
            async with self.planner.lock:
                session = self.planner.session
                changes = placing.changes_of(session, result.positions)
                frame = await anyio.to_thread.run_sync(session.answer, self.planner.runner, None, changes)
        except EditError as error:
            await self.send_text(json.dumps(placing.report(result, "done")))
            await self._refused(error)
        else:
            await self.send_text(json.dumps(placing.report(result, "done")))
            await self.send_bytes(frame)

    async def _refused(self, error: EditError) -> None:
        await self.send_text(json.dumps({"type": "refused", "seq": None, "field": error.field,
                                         "message": str(error), "values": self.planner.session.values()}))

    def stop(self) -> None:
        if self.reports is not None:
            self.reports.stopping = True


def _png(rgba) -> bytes:
    """RGBA bytes, row 0 at the top, as a PNG."""
    import io

    from matplotlib import image

    written = io.BytesIO()
    image.imsave(written, rgba, format="png")
    return written.getvalue()


def _reshapes(request: dict) -> bool:
    """Whether an answered request may have changed the page's description: a change of
    structure or of the area (a drag, the most frequent request, changes neither)."""
    return bool(request.get("structure")) or any(change.get("field") == AREA
                                                 for change in request.get("changes") or ())


def exports() -> list[dict]:
    """The exports as the page lists them: each map's suffix and the format's name."""
    return [{"suffix": suffix, "label": known.label} for suffix, known in EXPORTS.items()]


def _failed_export(error: BaseException) -> Response | None:
    """The answer to an export that raised ``error``: 422 with the refusal of a map
    ``gdopmap run`` refuses, 500 with what failed; None for an error not of the export."""
    if isinstance(error, ExportError):
        return PlainTextResponse(f"{error}\n", status_code=422 if error.refused else 500)
    if isinstance(error, MemoryError):
        return PlainTextResponse("not enough memory to write this map; a larger [area] step_deg "
                                 "makes a smaller one\n", status_code=500)
    if isinstance(error, OSError):
        return PlainTextResponse(f"cannot write the export: {error.strerror or error}\n",
                                 status_code=500)
    return None


def attachment(name: str) -> str:
    """A Content-Disposition header saving a download as ``name`` (RFC 6266): the name in
    UTF-8, and for clients that read only the plain parameter, the name in ASCII with every
    other letter, quote and backslash replaced."""
    plain = "".join(c if " " <= c <= "~" and c not in '"\\' else "_" for c in name)
    return f"attachment; filename=\"{plain}\"; filename*=UTF-8''{quote(name, safe='')}"


def _request(message: dict) -> dict:
    """The request a message of the page holds: a JSON object in a text message, with
    only the keys of a request and a whole ``seq``. Raises EditError saying what it is
    not; the values are the session's to judge."""
    text = message.get("text")
    if text is None:
        raise EditError(None, f"a request is a text message; got a binary message of "
                              f"{len(message.get('bytes') or b'')} bytes")
    try:
        text.encode()
    except UnicodeEncodeError as error:  # bytes that were not UTF-8, kept as surrogates
        raise EditError(None, f"a request is UTF-8 text; byte "
                              f"0x{ord(text[error.start]) - 0xDC00:02x} is not UTF-8") from None
    try:
        request = json.loads(text)
    except RecursionError:
        raise EditError(None, "a request is a JSON object of a few levels; this one is nested "
                              "too deep to read") from None
    except ValueError:
        request = None
    if not isinstance(request, dict):
        raise EditError(None, f"a request is a JSON object; got {text!r:.60}")
    unknown = [key for key in request if key not in REQUEST_KEYS]
    if unknown:
        raise EditError(None, f"unknown key {unknown[0]!r:.40} in a request (expected: "
                              f"{', '.join(REQUEST_KEYS)})")
    seq = request.get("seq", 0)
    if not isinstance(seq, int) or isinstance(seq, bool):
        raise EditError(None, f"seq: expected a whole number, got {seq!r:.40}")
    return request


class _HTTPProtocol(H11Protocol):
    """uvicorn's HTTP/1.1 with a deadline for a request's headers: from the opening of the
    connection and from the end of each answer, the next request's headers have
    HEADER_TIMEOUT_S to come in whole, or the connection is closed. uvicorn's own timeout
    for an idle connection stops at the first byte of a request, however slow the rest."""

    _deadline: asyncio.TimerHandle | None = None

    def connection_made(self, transport) -> None:
        super().connection_made(transport)
        self._await_headers()

    def on_response_complete(self) -> None:
        super().on_response_complete()
        self._await_headers()

    def handle_websocket_upgrade(self, event) -> None:
        self._stop_waiting()  # the socket is the WebSocket's from here on
        super().handle_websocket_upgrade(event)

    def connection_lost(self, exc: Exception | None) -> None:
        self._stop_waiting()
        super().connection_lost(exc)

    def _await_headers(self) -> None:
        self._stop_waiting()
        if not self.transport.is_closing():
            self._deadline = self.loop.call_later(HEADER_TIMEOUT_S, self._headers_late)

    def _stop_waiting(self) -> None:
        if self._deadline is not None:
            self._deadline.cancel()
            self._deadline = None

    def _headers_late(self) -> None:
        # A request whose headers came is being answered, and its answer sets a new deadline.
        if self.cycle is None or self.cycle.response_complete:
            self.transport.close()


class _WebSocketProtocol(WebSocketsSansIOProtocol):
    """uvicorn's WebSocket, except that a text message that is not UTF-8 reaches the app,
    its stray bytes kept as surrogates, to be refused like any other message that is no
    request; uvicorn would log a traceback and close the connection."""

    def send_receive_event_to_app(self) -> None:
        data = b"".join(self.frames)
        if self.curr_msg_data_type == "text" and not self.close_sent and not _is_utf8(data):
            self.frames = []
            self.queue.put_nowait({"type": "websocket.receive",
                                   "text": data.decode(errors="surrogateescape")})
            if not self.read_paused:  # as uvicorn does: read on once the app has it
                self.read_paused = True
                self.transport.pause_reading()
            return
        super().send_receive_event_to_app()


def _is_utf8(data: bytes) -> bool:
    try:
        data.decode()
    except UnicodeDecodeError:
        return False
    return True


class _Server(uvicorn.Server):
    # The signals are this program's own (Server.run): uvicorn's handlers would raise the
    # signal again after shutting down, ending the process by it.
    @contextlib.contextmanager
    def capture_signals(self):
        yield


class Server:
    """A planner listening on 127.0.0.1: ``run()`` in the foreground until SIGINT or
    SIGTERM, or ``start()`` in a thread of this process (tests) and ``stop()``."""

    def __init__(self, session: Session, runner: Runner, port: int = 0) -> None:
        self.planner = Planner(session, runner)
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
            self.planner.app, log_level="warning", lifespan="off", http=_HTTPProtocol,
            # The sans-I/O backend: the legacy one warns of its deprecation. Frames go
            # uncompressed: on loopback, deflating a map delays it more than it saves.
            ws=_WebSocketProtocol, ws_per_message_deflate=False, ws_max_size=MOST_MESSAGE_BYTES,
            limit_concurrency=MOST_CONNECTIONS, timeout_graceful_shutdown=2,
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


# The page the browser is started on: it goes on to the planner's address at once.
_HANDOVER = """<!doctype html>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<meta http-equiv="refresh" content="0; url={url}">
<title>gdopmap planner</title>
<p><a href="{url}">Open the planner</a></p>
"""


@contextlib.contextmanager
def handover_file(url: str) -> Iterator[Path]:
    """A page that sends the browser on to ``url``, readable by this user alone in a
    folder of its own, removed on leaving. Started on it, the browser learns the token
    from the file rather than from its command line, which every user of the machine can
    read (``ps``, /proc)."""
    folder = Path(tempfile.mkdtemp(prefix="gdopmap-serve-"))  # open to this user alone
    try:
        path = folder / "planner.html"
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w",
                  encoding="utf-8") as file:
            file.write(_HANDOVER.format(url=html.escape(url)))
        yield path
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(session: Session, runner: Runner, port: int = 0, browser: bool = True) -> int:
    """``gdopmap serve``: prints the address, opens the browser on it, serves until Ctrl-C
    or SIGTERM."""
    server = Server(session, runner, port)
    with contextlib.ExitStack() as opened:
        def ready() -> None:
            print(server.url, flush=True)
            if browser:
                import webbrowser

                webbrowser.open(opened.enter_context(handover_file(server.url)).as_uri())

        server.run(ready)
    print("gdopmap serve: stopped", file=sys.stderr)
    return 0
