#!/usr/bin/env python3
"""HTTP proxy stand-in for the network tests.

Usage: proxy.py --port P --log L [--require-auth USER:PASS]
                [--connect-reply normal|407|garbage|extra-bytes|silent]

Listens on 127.0.0.1 at P (0: an ephemeral port), prints "READY port=<p>"
and logs to L, one JSON object a line:
  forward  an absolute-form request as received, before it is forwarded to
           the origin in origin-form without Proxy-Authorization and
           Proxy-Connection; the origin's response is relayed back
  connect  a CONNECT request as received; the reply follows --connect-reply
           ("silent": none, the connection is kept until the client ends it
           or stays silent past the idle limit)
  relay    the byte counts of a CONNECT tunnel once it has ended
With --require-auth, a request without "Proxy-Authorization: Basic" of
USER:PASS gets 407 and nothing is forwarded. SIGTERM or SIGINT stops it.
"""

import argparse
import base64
import selectors
import socket
import sys
import time
import urllib.parse

import standin

UPSTREAM_CONNECT_SECONDS = 10.0
ESTABLISHED_PAUSE_SECONDS = 0.05
HOP_BY_HOP_TO_DROP = ("proxy-authorization", "proxy-connection")


def split_authority(authority):
    """(host, port) of "host:port" or "[v6]:port"; None when malformed."""
    host, colon, port = authority.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not colon or not host or not port.isdigit() or not 0 < int(port) < 65536:
        return None
    return host, int(port)


def origin_address(parts):
    """(host, port) of an absolute-form http target; None for anything else."""
    try:
        port = parts.port or 80
    except ValueError:
        return None
    if parts.scheme.lower() != "http" or not parts.hostname:
        return None
    return parts.hostname, port


def stay_silent(sock):
    """Reads and drops what the client sends, answering nothing, until it ends
    the connection or stays silent past the idle limit."""
    try:
        while sock.recv(65536):
            pass
    except OSError:  # the idle limit passed, or the client reset
        pass


class Upstream:
    """The connection to one origin, kept across the forwarded requests of one
    client connection while the origin keeps it open."""

    def __init__(self, server, address):
        self.address = address
        self.sock = socket.create_connection(address, timeout=UPSTREAM_CONNECT_SECONDS)
        self.sock.settimeout(standin.IDLE_SECONDS)
        self.reader = standin.Reader(self.sock)
        self._server = server
        server.track(self.sock)

    def close(self):
        self._server.untrack(self.sock)
        self.sock.close()


class Proxy(standin.StandIn):
    def __init__(self, options):
        super().__init__(options.log)
        self.credentials = options.require_auth
        self.connect_reply = options.connect_reply
        self.port = self.server.listen(options.port, "proxy")

    def authorised(self, head):
        if self.credentials is None:
            return True
        for value in head.values("Proxy-Authorization"):
            scheme, _, encoded = value.partition(" ")
            if scheme.lower() != "basic":
                continue
            try:
                if base64.b64decode(encoded.strip(), validate=True).decode("latin-1") == self.credentials:
                    return True
            except ValueError:  # not base64, or not ASCII
                pass
        return False

    def serve(self, sock, _listener):
        reader = standin.Reader(sock)
        upstream = None
        try:
            while True:
                try:
                    request = reader.read_request()
                except standin.BadMessage:
                    standin.refuse_and_close(sock)
                    return
                if request is None:
                    return
                if request.method == "CONNECT":
                    self.tunnel(sock, reader, request)
                    return
                keep, upstream = self.forward(sock, reader, request, upstream)
                if not keep:
                    return
        finally:
            if upstream is not None:
                upstream.close()

    def refuse_authentication(self, sock, close):
        standin.send_simple(sock, 407, "Proxy Authentication Required",
                            [("Proxy-Authenticate", 'Basic realm="stand-in"')], b"status 407", close)

    def forward(self, sock, reader, request, upstream):
        """Forwards one absolute-form request; (keep the client connection,
        the upstream connection to keep)."""
        parts = urllib.parse.urlsplit(request.target)
        address = origin_address(parts)
        wire_body = bytearray()
        body = standin.BodySummary()
        try:
            if address is None:
                raise standin.BadMessage("not an absolute-form http target")
            for wire, data in standin.body_segments(reader, standin.request_framing(request.head)):
                wire_body += wire
                body.add(data)
        except standin.BadMessage:
            standin.refuse_and_close(sock)
            return False, upstream
        self.log.write(dict(kind="forward", **request.log_fields(), body_length=body.length))
        close = request.wants_close()
        if not self.authorised(request.head):
            self.refuse_authentication(sock, close)
            return not close, upstream

        if upstream is not None and upstream.address != address:
            upstream.close()
            upstream = None
        try:
            if upstream is None:
                upstream = Upstream(self.server, address)
            origin_form = (parts.path or "/") + ("?" + parts.query if parts.query else "")
            kept = [field for field in request.head.headers if field[0].lower() not in HOP_BY_HOP_TO_DROP]
            upstream.sock.sendall(standin.Head("%s %s %s" % (request.method, origin_form, request.version),
                                               kept).wire() + wire_body)
            response = upstream.reader.read_head()
            if response is None:
                raise standin.PeerClosed()
            framing = standin.response_framing(request.method, standin.status_of(response), response)
        except (OSError, standin.PeerClosed, standin.BadMessage):
            if upstream is not None:
                upstream.close()
            standin.send_simple(sock, 502, "Bad Gateway", [], b"status 502", close)
            return not close, None

        sock.sendall(response.raw)
        for wire, _ in standin.body_segments(upstream.reader, framing):
            sock.sendall(wire)
        if framing[0] == standin.BY_CLOSE or "close" in response.tokens("Connection"):
            upstream.close()
            upstream = None
        return not close and framing[0] != standin.BY_CLOSE, upstream

    def tunnel(self, sock, reader, request):
        self.log.write(dict(kind="connect", **request.log_fields()))
        if self.connect_reply == "silent":
            stay_silent(sock)
            return
        if self.connect_reply == "407" or not self.authorised(request.head):
            self.refuse_authentication(sock, close=True)
            standin.end_after_reply(sock)
            return
        if self.connect_reply == "garbage":
            sock.sendall(b"NONSENSE\r\n\r\n")
            standin.end_after_reply(sock)
            return
        address = split_authority(request.target)
        if address is None:
            standin.refuse_and_close(sock)
            return
        try:
            upstream = Upstream(self.server, address)
        except OSError:
            standin.send_simple(sock, 502, "Bad Gateway", [], b"status 502", close=True)
            standin.end_after_reply(sock)
            return
        try:
            if self.connect_reply == "extra-bytes":
                sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\nXYZ")
            else:
                sock.sendall(b"HTTP/1.1 200 Connection established\r\nProxy-Agent: stand-in\r\n")
                time.sleep(ESTABLISHED_PAUSE_SECONDS)
                sock.sendall(b"\r\n")
            early = reader.take_buffered()
            upstream.sock.sendall(early)
            self.relay(sock, upstream.sock, request.target, len(early))
        finally:
            upstream.close()

    def relay(self, client, target, target_name, bytes_up):
        """Copies bytes both ways until either side closes (or stays silent
        too long), then passes the end on to the other side."""
        counts = {client: bytes_up, target: 0}
        other = {client: target, target: client}
        selector = selectors.DefaultSelector()
        for sock in other:
            selector.register(sock, selectors.EVENT_READ)
        try:
            while True:
                events = selector.select(standin.IDLE_SECONDS)
                if not events:
                    return
                for key, _ in events:
                    source = key.fileobj
                    data = source.recv(65536)
                    if not data:
                        other[source].shutdown(socket.SHUT_WR)
                        return
                    other[source].sendall(data)
                    counts[source] += len(data)
        except OSError:
            pass
        finally:
            selector.close()
            self.log.write(dict(kind="relay", target=target_name, bytes_up=counts[client], bytes_down=counts[target]))

    def ready_text(self):
        return "port=%d" % self.port


def main(argv):
    parser = argparse.ArgumentParser(description="HTTP proxy stand-in")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--require-auth", metavar="USER:PASS")
    parser.add_argument("--connect-reply", choices=["normal", "407", "garbage", "extra-bytes", "silent"], default="normal")
    Proxy(parser.parse_args(argv)).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
