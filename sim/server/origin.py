#!/usr/bin/env python3
"""HTTP/1.1 origin server stand-in for the network tests.

Usage: origin.py --port P --tls-port Q --cert C --key K --log L [--files DIR]

Serves plain HTTP on P and HTTPS on Q (0: an ephemeral port), each on
127.0.0.1 and on 127.0.0.2 at the same port number, prints
"READY port=<p> tls_port=<q>" and logs every request it reads to L as one
JSON object a line. Both listeners serve the same routes:

  /echo                      200, body "echo"
  /length/<n>                n pattern bytes (byte i is i % 251)
  /chunked/<n>?chunk=<k>     the n pattern bytes in chunks of k (1000), trailer "X-Trailer: done"
  /close/<n>                 the n pattern bytes delimited by closing the connection
  /drop/<n>                  Content-Length n, only n/2 bytes, then the connection closes
  /trickle/<n>               the whole response one byte per write, about 1 ms apart
  /status/<code>             that status, body "status <code>" (none for 204 and 304)
  /redirect/<code>?to=<url>  that status with "Location: <url>" (percent-decoded)
  /chain/<n>                 302 to /chain/<n-1>; /chain/0 answers 200 "end"
  /tolvex-response           200 with "TolvexResponse: 1", body "tolvex"
  /file/<name>               the file <name> of DIR
  anything else              404, body "status 404"

Connections stay open between requests unless the request asks for "close"
or the route closes. SIGTERM or SIGINT stops the server.
"""

import argparse
import http
import os
import re
import socket
import ssl
import sys
import time
import urllib.parse

import standin

PATTERN_PERIOD = 251
_CYCLE = bytes(range(PATTERN_PERIOD))
SEND_BLOCK = 64 * 1024
CLOSE_WRITE_SIZE = 1000
CLOSE_PAUSE_SECONDS = 0.003
TRICKLE_PAUSE_SECONDS = 0.001


def pattern(offset, size):
    """size bytes of the pattern from offset on: byte i is i % 251."""
    start = offset % PATTERN_PERIOD
    return (_CYCLE * ((start + size) // PATTERN_PERIOD + 1))[start:start + size]


def reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


class Exchange:
    """One request on a connection and the writing of its response."""

    def __init__(self, sock, request, path, query, files):
        self.sock = sock
        self.path = path
        self.query = query
        self.files = files
        self.close = request.wants_close()
        self.head_only = request.method == "HEAD"

    def simple(self, status, body, headers=()):
        standin.send_simple(self.sock, status, reason(status), headers, body, self.close, self.head_only)

    def head(self, status, headers):
        return standin.Head("HTTP/1.1 %d %s" % (status, reason(status)),
                            list(headers) + [("Connection", "close" if self.close else "keep-alive")]).wire()

    def send_pattern(self, size):
        for offset in range(0, size, SEND_BLOCK):
            self.sock.sendall(pattern(offset, min(SEND_BLOCK, size - offset)))

    def parameter(self, name):
        for pair in self.query.split("&"):
            key, _, value = pair.partition("=")
            if key == name:
                return urllib.parse.unquote(value, encoding="latin-1")
        return None


def route_echo(exchange):
    exchange.simple(200, b"echo")


def route_length(exchange, size):
    exchange.sock.sendall(exchange.head(200, [("Content-Length", str(size))]))
    if not exchange.head_only:
        exchange.send_pattern(size)


def route_chunked(exchange, size):
    chunk = exchange.parameter("chunk") or "1000"
    if not chunk.isdigit() or int(chunk) == 0:
        exchange.simple(400, b"status 400")
        return
    chunk = int(chunk)
    exchange.sock.sendall(exchange.head(200, [("Transfer-Encoding", "chunked")]))
    if exchange.head_only:
        return
    for offset in range(0, size, chunk):
        length = min(chunk, size - offset)
        exchange.sock.sendall(b"%x\r\n" % length + pattern(offset, length) + b"\r\n")
    exchange.sock.sendall(b"0\r\nX-Trailer: done\r\n\r\n")


def route_close(exchange, size):
    exchange.close = True
    exchange.sock.sendall(exchange.head(200, []))
    if exchange.head_only:
        return
    for offset in range(0, size, CLOSE_WRITE_SIZE):
        if offset:
            time.sleep(CLOSE_PAUSE_SECONDS)
        exchange.sock.sendall(pattern(offset, min(CLOSE_WRITE_SIZE, size - offset)))


def route_drop(exchange, size):
    exchange.close = True
    exchange.sock.sendall(exchange.head(200, [("Content-Length", str(size))]))
    if not exchange.head_only:
        exchange.send_pattern(size // 2)


def route_trickle(exchange, size):
    exchange.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    data = exchange.head(200, [("Content-Length", str(size))])
    if not exchange.head_only:
        data += pattern(0, size)
    for index in range(len(data)):
        if index:
            time.sleep(TRICKLE_PAUSE_SECONDS)
        exchange.sock.sendall(data[index:index + 1])


def route_status(exchange, status):
    if status < 200 or status > 599:
        exchange.simple(400, b"status 400")
        return
    exchange.simple(status, b"status %d" % status)


def route_redirect(exchange, status):
    target = exchange.parameter("to")
    if target is None or any(c in target for c in "\r\n\0"):
        exchange.simple(400, b"status 400")
        return
    exchange.simple(status, b"redirect", [("Location", target)])


def route_chain(exchange, steps):
    if steps == 0:
        exchange.simple(200, b"end")
    else:
        exchange.simple(302, b"chain", [("Location", "/chain/%d" % (steps - 1))])


def route_tolvex_response(exchange):
    exchange.simple(200, b"tolvex", [("TolvexResponse", "1")])


def route_file(exchange, quoted_name):
    name = urllib.parse.unquote(quoted_name, errors="surrogateescape")
    unsafe = name in ("", ".", "..") or any(c in name for c in "/\\\0")
    path = None if unsafe or exchange.files is None else os.path.join(exchange.files, name)
    if path is None or not os.path.isfile(path):
        exchange.simple(404, b"status 404")
        return
    with open(path, "rb") as source:
        size = os.fstat(source.fileno()).st_size
        exchange.sock.sendall(exchange.head(200, [("Content-Length", str(size))]))
        if not exchange.head_only:
            # socket.sendfile copies with os.sendfile on a plain socket and
            # through the TLS layer on a TLS one.
            exchange.sock.sendfile(source, 0, size)


def route_missing(exchange):
    exchange.simple(404, b"status 404")


NUMBER = r"(0|[1-9][0-9]{0,11})"
ROUTES = [
    (re.compile(r"/echo"), route_echo, None),
    (re.compile(r"/length/" + NUMBER), route_length, int),
    (re.compile(r"/chunked/" + NUMBER), route_chunked, int),
    (re.compile(r"/close/" + NUMBER), route_close, int),
    (re.compile(r"/drop/" + NUMBER), route_drop, int),
    (re.compile(r"/trickle/" + NUMBER), route_trickle, int),
    (re.compile(r"/status/([0-9]{3})"), route_status, int),
    (re.compile(r"/redirect/(3[0-9][0-9])"), route_redirect, int),
    (re.compile(r"/chain/" + NUMBER), route_chain, int),
    (re.compile(r"/tolvex-response"), route_tolvex_response, None),
    (re.compile(r"/file/([^/]*)"), route_file, str),
]


def split_target(target):
    """The path and query of an origin-form or absolute-form target; None for
    any other form."""
    if target.startswith("/"):
        path, _, query = target.partition("?")
        return path, query
    parts = urllib.parse.urlsplit(target)
    if parts.scheme.lower() not in ("http", "https") or not parts.netloc:
        return None
    return parts.path or "/", parts.query


def respond(exchange):
    for expression, route, convert in ROUTES:
        match = expression.fullmatch(exchange.path)
        if match:
            if convert is None:
                route(exchange)
            else:
                route(exchange, convert(match.group(1)))
            return
    route_missing(exchange)


class Origin(standin.StandIn):
    def __init__(self, options):
        super().__init__(options.log)
        self.files = options.files
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(options.cert, options.key)
        addresses = ("127.0.0.1", "127.0.0.2")
        self.port = self.server.listen(options.port, "plain", addresses)
        self.tls_port = self.server.listen(options.tls_port, "tls", addresses)

    def serve(self, sock, listener):
        if listener == "tls":
            with self.server.tls_session(sock, self.tls) as session:
                self.serve_requests(session, listener)
        else:
            self.serve_requests(sock, listener)

    def serve_requests(self, sock, listener):
        reader = standin.Reader(sock)
        while True:
            try:
                request = reader.read_request()
                if request is None:
                    return
                target = split_target(request.target)
                if target is None:
                    raise standin.BadMessage("unsupported request target")
                body = standin.BodySummary()
                for _, data in standin.body_segments(reader, standin.request_framing(request.head)):
                    body.add(data)
            except standin.BadMessage:
                standin.refuse_and_close(sock)
                return
            self.log.write(dict(kind="request", listener=listener, address=sock.getsockname()[0],
                                **request.log_fields(), body_length=body.length, body=body.start.decode("latin-1")))
            exchange = Exchange(sock, request, target[0], target[1], self.files)
            respond(exchange)
            if exchange.close:
                return

    def ready_text(self):
        return "port=%d tls_port=%d" % (self.port, self.tls_port)


def main(argv):
    parser = argparse.ArgumentParser(description="HTTP/1.1 origin server stand-in")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--files")
    Origin(parser.parse_args(argv)).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
