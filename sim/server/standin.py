"""Plumbing shared by the server stand-ins: listening sockets served one
thread per connection until SIGTERM or SIGINT, the log of one JSON object a
line, reading HTTP/1.1 message heads and bodies off a socket, and the frame
of a stand-in program (its log, its server and the ready line).

Bytes from the wire are decoded as Latin-1 throughout, so every text in the
log maps back to exactly the bytes that were received.
"""

import contextlib
import http
import json
import os
import re
import selectors
import signal
import socket
import stat
import threading
import time

IDLE_SECONDS = 60.0          # a connection may stay silent this long
LINE_LIMIT = 64 * 1024       # longest request, status or header line
HEAD_LIMIT = 256 * 1024      # largest message head
STOP_JOIN_SECONDS = 3.0      # how long a stop waits for connection threads
LOGGED_BODY_BYTES = 4096
STDIN = 0

_TOKEN = re.compile(r"[!#$%&'*+\-.^_`|~0-9A-Za-z]+")
_VERSION = re.compile(r"HTTP/1\.[01]")


class BadMessage(Exception):
    """The peer sent something that is not HTTP/1.1; it gets 400 and the
    connection ends."""


class PeerClosed(Exception):
    """The peer closed the connection in the middle of a message."""


class EventLog:
    """The log file: one JSON object a line, each line flushed as written,
    from any thread."""

    def __init__(self, path):
        self._file = open(path, "w", encoding="ascii")
        self._lock = threading.Lock()

    def write(self, record):
        line = json.dumps(record) + "\n"
        with self._lock:
            self._file.write(line)
            self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()


class Head:
    """A message head: its first line and its header fields, in order and
    spelled as received."""

    def __init__(self, start_line, headers, raw=None):
        self.start_line = start_line
        self.headers = headers
        self.raw = raw  # the bytes received, when it was read

    def values(self, name):
        name = name.lower()
        return [value for field, value in self.headers if field.lower() == name]

    def tokens(self, name):
        """The comma-separated tokens of every field of this name, lower case."""
        return [token.strip().lower() for value in self.values(name) for token in value.split(",") if token.strip()]

    def wire(self):
        lines = [self.start_line] + ["%s: %s" % field for field in self.headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class Request:
    def __init__(self, head):
        parts = head.start_line.split(" ")
        if len(parts) != 3 or not _TOKEN.fullmatch(parts[0]) or not _VERSION.fullmatch(parts[2]) or not parts[1]:
            raise BadMessage("malformed request line")
        if any(ord(c) <= 0x20 or ord(c) == 0x7F for c in parts[1]):
            raise BadMessage("control character in the target")
        self.head = head
        self.method, self.target, self.version = parts

    def wants_close(self):
        tokens = self.head.tokens("Connection")
        if self.version == "HTTP/1.0":
            return "keep-alive" not in tokens
        return "close" in tokens

    def log_fields(self):
        return {"request_line": self.head.start_line, "headers": [list(field) for field in self.head.headers]}


class Reader:
    """Buffered reads from a connected socket, plain or TLS."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def take_buffered(self):
        data, self.buffer = self.buffer, b""
        return data

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise PeerClosed()
        self.buffer += data

    def read_line(self, limit=LINE_LIMIT):
        while True:
            end = self.buffer.find(b"\n")
            if end > limit + 1 or (end < 0 and len(self.buffer) > limit + 1):
                raise BadMessage("line longer than %d bytes" % limit)
            if end >= 0:
                line = self.buffer[:end]
                self.buffer = self.buffer[end + 1:]
                if not line.endswith(b"\r") or b"\r" in line[:-1]:
                    raise BadMessage("a line not ended by CRLF, or a bare CR")
                return line[:-1].decode("latin-1")
            self._fill()

    def read_head(self):
        """The next head; None when the peer closed before sending a byte of it.
        Empty lines before the first line are skipped."""
        try:
            if not self.buffer:
                self._fill()
        except PeerClosed:
            return None
        start_line = self.read_line()
        while not start_line:
            start_line = self.read_line()
        lines = [start_line]
        size = len(start_line)
        while lines[-1]:
            lines.append(self.read_line())
            size += len(lines[-1]) + 2
            if size > HEAD_LIMIT:
                raise BadMessage("head larger than %d bytes" % HEAD_LIMIT)
        headers = [parse_field(line) for line in lines[1:-1]]
        return Head(start_line, headers, ("\r\n".join(lines) + "\r\n").encode("latin-1"))

    def read_request(self):
        """The next request; None when the peer closed before sending a byte of it."""
        head = self.read_head()
        return None if head is None else Request(head)

    def read_exact(self, count):
        while len(self.buffer) < count:
            self._fill()
        data = self.buffer[:count]
        self.buffer = self.buffer[count:]
        return data

    def read_some(self, most):
        if not self.buffer:
            self._fill()
        return self.read_exact(min(most, len(self.buffer)))


def parse_field(line):
    name, colon, value = line.partition(":")
    if not colon or not _TOKEN.fullmatch(name):
        raise BadMessage("malformed header line")
    value = value.strip(" \t")
    if "\0" in value:
        raise BadMessage("NUL in a header value")
    return (name, value)


# How a message body is delimited.
NO_BODY, BY_LENGTH, CHUNKED, BY_CLOSE = "none", "length", "chunked", "close"


def status_of(head):
    """The status code of a response head."""
    parts = head.start_line.split(" ", 2)
    if len(parts) < 2 or not _VERSION.fullmatch(parts[0]) or not re.fullmatch(r"[1-5][0-9][0-9]", parts[1]):
        raise BadMessage("malformed status line")
    return int(parts[1])


def request_framing(head):
    codings = head.tokens("Transfer-Encoding")
    lengths = head.values("Content-Length")
    if codings:
        if lengths:
            raise BadMessage("both Transfer-Encoding and Content-Length")
        if codings != ["chunked"]:
            raise BadMessage("unsupported transfer coding")
        return (CHUNKED, 0)
    if not lengths:
        return (NO_BODY, 0)
    return (BY_LENGTH, _content_length(lengths))


def response_framing(method, status, head):
    if method == "HEAD" or 100 <= status < 200 or status in (204, 304):
        return (NO_BODY, 0)
    if "chunked" in head.tokens("Transfer-Encoding"):
        return (CHUNKED, 0)
    lengths = head.values("Content-Length")
    if lengths:
        return (BY_LENGTH, _content_length(lengths))
    return (BY_CLOSE, 0)


def _content_length(values):
    if len(set(values)) != 1 or not values[0].isdigit() or len(values[0]) > 18:
        raise BadMessage("bad Content-Length")
    return int(values[0])


def body_segments(reader, framing):
    """Yields (wire bytes, body bytes) segments of a body delimited as framing
    says; the two differ only for chunked bodies."""
    kind, length = framing
    if kind == BY_LENGTH:
        while length > 0:
            data = reader.read_some(min(length, 65536))
            length -= len(data)
            yield (data, data)
    elif kind == CHUNKED:
        yield from _chunks(reader)
    elif kind == BY_CLOSE:
        while True:
            try:
                data = reader.read_some(65536)
            except PeerClosed:
                return
            yield (data, data)


def _chunks(reader):
    while True:
        size_line = reader.read_line()
        digits = size_line.partition(";")[0].strip(" \t")
        if not digits or len(digits) > 15 or any(c not in "0123456789abcdefABCDEF" for c in digits):
            raise BadMessage("bad chunk size")
        size = int(digits, 16)
        wire = (size_line + "\r\n").encode("latin-1")
        if size == 0:
            while True:
                trailer = reader.read_line()
                wire += (trailer + "\r\n").encode("latin-1")
                if not trailer:
                    yield (wire, b"")
                    return
                parse_field(trailer)
        data = reader.read_exact(size)
        if reader.read_exact(2) != b"\r\n":
            raise BadMessage("chunk without its CRLF")
        yield (wire + data + b"\r\n", data)


class BodySummary:
    """What the log keeps of a body: its length and its first bytes."""

    def __init__(self):
        self.length = 0
        self.start = b""

    def add(self, data):
        self.length += len(data)
        if len(self.start) < LOGGED_BODY_BYTES:
            self.start += data[:LOGGED_BODY_BYTES - len(self.start)]


def reason(status):
    """The reason phrase of a status code."""
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


def send_simple(sock, status, reason, headers, body, close, head_only=False):
    """Writes a response whose body is delimited by Content-Length (none for
    204 and 304)."""
    fields = list(headers)
    if status not in (204, 304):
        fields.append(("Content-Length", str(len(body))))
    fields.append(("Connection", "close" if close else "keep-alive"))
    data = Head("HTTP/1.1 %d %s" % (status, reason), fields).wire()
    if not head_only and status not in (204, 304):
        data += body
    sock.sendall(data)


def refuse_and_close(sock):
    """Answers 400 and ends the connection."""
    try:
        send_simple(sock, 400, "Bad Request", [], b"status 400", close=True)
    except OSError:
        return
    end_after_reply(sock)


def end_after_reply(sock):
    """Half-closes and drains what the peer still sends for a moment, so that
    closing with unread bytes does not reset the reply away before it is read."""
    try:
        sock.shutdown(socket.SHUT_WR)
        sock.settimeout(1.0)
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline and sock.recv(65536):
            pass
    except OSError:
        pass


class Server:
    """Accepts on its listening sockets in the main thread and hands each
    connection to serve(connection, listener name) on a thread of its own.
    SIGTERM or SIGINT stops it, and so does the end of standard input when
    that is a pipe (the launching test went away); with a control function,
    each line of that input is a control line answered on standard output by
    the main thread. On a stop the listeners close, every
    tracked socket is shut down so that its thread ends, and those threads
    get a bounded join."""

    def __init__(self, serve, control=None):
        self._serve = serve
        self._control = control
        self._control_input = b""
        self._listeners = {}
        self._lock = threading.Lock()
        self._tracked = set()
        self._threads = []
        self._stopping = threading.Event()

    def listen(self, port, name, addresses=("127.0.0.1",)):
        """Listens on every address at one port number and returns it; with
        port 0, the ephemeral port the first address got, tried again when
        another program holds it on a later address."""
        for _ in range(20):
            opened = []
            try:
                for address in addresses:
                    opened.append(_listening_socket(address, opened[0].getsockname()[1] if opened else port))
            except OSError:
                for sock in opened:
                    sock.close()
                if port != 0:
                    raise
                continue
            for sock in opened:
                self._listeners[sock] = name
            return opened[0].getsockname()[1]
        raise OSError("no port is free on every address")

    def track(self, sock):
        with self._lock:
            self._tracked.add(sock)

    def untrack(self, sock):
        with self._lock:
            self._tracked.discard(sock)

    @contextlib.contextmanager
    def tls_session(self, sock, context):
        """The connection wrapped in TLS as the server side, tracked in place
        of the plain socket. Ends with a close_notify (waiting a moment for
        the peer's), so a body delimited by the close reads as complete."""
        session = context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        self.track(session)
        try:
            session.do_handshake()
            yield session
            session.settimeout(1.0)
            # ValueError: a refusal already shut the TLS layer down.
            with contextlib.suppress(OSError, ValueError):
                session.unwrap()
        finally:
            self.untrack(session)
            session.close()

    def run(self):
        wake_read, wake_write = os.pipe()
        os.set_blocking(wake_write, False)
        signal.set_wakeup_fd(wake_write)
        for number in (signal.SIGTERM, signal.SIGINT):
            signal.signal(number, lambda *_: self._stopping.set())
        selector = selectors.DefaultSelector()
        selector.register(wake_read, selectors.EVENT_READ)
        for sock in self._listeners:
            selector.register(sock, selectors.EVENT_READ)
        if _input_is_pipe():
            selector.register(STDIN, selectors.EVENT_READ)
        while not self._stopping.is_set():
            for key, _ in selector.select():
                if key.fileobj == wake_read:
                    os.read(wake_read, 512)
                elif key.fileobj == STDIN:
                    self._read_input()
                else:
                    self._accept(key.fileobj)
        self._stop()

    def _read_input(self):
        """Stops at the end of the input; with a control function, hands it
        each whole line and prints its answer as one line."""
        data = os.read(STDIN, 65536)
        if not data:
            self._stopping.set()
            return
        if self._control is None:
            return
        self._control_input += data
        *lines, self._control_input = self._control_input.split(b"\n")
        for line in lines:
            print(self._control(line.decode("utf-8", "replace")), flush=True)

    def wait_stopping(self, seconds):
        """Sleeps up to seconds; true when the server is stopping."""
        return self._stopping.wait(seconds)

    def _accept(self, listener):
        try:
            connection, _ = listener.accept()
        except (BlockingIOError, ConnectionAbortedError):
            return
        connection.settimeout(IDLE_SECONDS)
        self.track(connection)
        thread = threading.Thread(target=self._run_connection, args=(connection, self._listeners[listener]),
                                  daemon=True)
        self._threads = [t for t in self._threads if t.is_alive()] + [thread]
        thread.start()

    def _run_connection(self, connection, name):
        try:
            self._serve(connection, name)
        except (OSError, PeerClosed, BadMessage):
            pass  # a peer went away or broke the protocol, or the server is stopping
        finally:
            self.untrack(connection)
            connection.close()

    def _stop(self):
        for sock in self._listeners:
            sock.close()
        with self._lock:
            tracked = list(self._tracked)
        for sock in tracked:
            try:
                # The plain socket's shutdown, also for a TLS one: its own
                # would drop the TLS state under the thread still using it.
                socket.socket.shutdown(sock, socket.SHUT_RDWR)
            except OSError:
                pass
        deadline = time.monotonic() + STOP_JOIN_SECONDS
        for thread in self._threads:
            thread.join(max(0.0, deadline - time.monotonic()))


def _input_is_pipe():
    try:
        return stat.S_ISFIFO(os.fstat(STDIN).st_mode)
    except OSError:
        return False


def _listening_socket(address, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((address, port))
        sock.listen(128)
    except OSError:
        sock.close()
        raise
    sock.setblocking(False)
    return sock


class StandIn:
    """A stand-in program: its log and a Server that hands each connection to
    the subclass's serve(sock, listener name). The subclass listens in its
    constructor and says in ready_text() what the ready line tells."""

    def __init__(self, log_path, control=None):
        self.log = EventLog(log_path)
        self.server = Server(self.serve, control)

    def run(self):
        """Prints the ready line the launcher waits for, serves until stopped,
        then closes the log."""
        print("READY " + self.ready_text(), flush=True)
        self.server.run()
        self.log.close()
