#!/usr/bin/env python3
"""HTTP/1.1 origin server stand-in for the network tests.

Usage: origin.py --port P --tls-port Q --cert C --key K --log L [--files DIR]
                 [--tolvex CONFIG] [--dispatch SETTINGS] [--time-scale S]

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
  /page/<name>               a small HTML page for the browser tests (PAGES below);
                             /page/slow sends half its body and holds the rest about 20 s;
                             /page/big is about 100 KB
  /dispatch/tandrel.html     the web dispatch page (below)
  anything else              404, body "status 404"

Connections stay open between requests unless the request asks for "close"
or the route closes. SIGTERM or SIGINT stops the server, and so does the end
of its standard input when that is a pipe.

The web dispatch page: --dispatch SETTINGS

/dispatch/tandrel.html answers by the query's "page" value (the first pair of
that name, percent-decoded as UTF-8):

  releases, defs
               the release list file of the "group" value (decoded), or the
               default list when there is no group or no list for it (404
               when there is no default list either), Content-Type text/xml
  download, support, account, newaccount, forgot
               200, a small HTML page naming the page
  anything else, or no page   404, body "status 404"

SETTINGS is a JSON object, or the path of a file holding one, with any of
these settings (the defaults shown); file names in it are relative to the
file's folder (to the working folder when SETTINGS is the object itself), and
the lists are read when set:

  "lists": {}            group name -> release list file, e.g.
                         {"Beta Team": "beta.cfg", "\u00e9": "accent.cfg"}
  "default_list": null   the list for every other releases request
  "fault": "none"        "status": that status and body "status n";
                         "cut": Content-Length of the whole body, half of
                         it sent, then the connection ends; "wrong-root": the
                         release list (either list page) with its root element renamed
                         "wrongroot" (other pages are unchanged); "silent":
                         the request is read and never answered, the
                         connection held until the server stops
  "status": 404          the status of the "status" fault (400 to 599)
  "delay": 0             seconds (x S, the --time-scale) before the answer,
                         and before the fault takes hold
  "times": 0             the fault, the delay and the slow mode hit the next
                         n requests to the page, then all switch off; 0:
                         every request
  "slow": 0              seconds (x S) before each of the four pieces the
                         body is then sent in; 0 sends it at once
  "downloads": {}        release id (decimal text) -> the switches of its
                         direct download, page=download&action=direct&
                         releaseid=N: {"file": name in DIR (--files),
                         "status": 200 (another status answers that status),
                         "drop": false (true: half the body, then the
                         connection ends), "trickle": 0 (seconds x S before
                         each 16 KiB piece), "delay": 0 (seconds x S before
                         the answer), "length": true (false: no
                         Content-Length, the body ends with the
                         connection)}; a missing file answers 404. Other
                         download requests ("action=browser") get the small
                         page. The fault switches above do not apply to them.

The same settings change at run time by the control line
{"cmd": "dispatch", SETTING: VALUE...}, answered {"ok": true, "dispatch":
every setting} (a setting that cannot be used, or a list that cannot be read,
changes nothing and is answered {"ok": false, "error": text}). Each request is
logged (before its answer, the delay or the silence) with kind "dispatch",
listener, address, request_line, headers, body_length, body, query (the raw
query as received, without "?"), page and group (decoded; null when absent),
faults (the names that hit it: "delay", "slow", the fault) and answer {"status",
"body_length"}.

The Tolvex endpoint: --tolvex CONFIG

With --tolvex, requests to the Tolvex path (setting "path", "/tolvex/") on
both listeners go to the Tolvex stand-in (tolvex_service.py, packets by
tolvex_codec.py, the server's working by tolvex_model.py). CONFIG is a JSON
object, or the path of a file holding one, with any of these settings (the
defaults shown). File names in it are relative to CONFIG's folder (to the
working folder when CONFIG is the object itself).

  "path": "/tolvex/"          the endpoint; other paths keep the routes above
  "auth": "read"              how AUTH BEGN is answered: "read", "no-finish",
                              "device" or "refuse" (see below)
  "cookie": "tolvex-cookie-1" the session cookie AUTH FNSH hands out (TEXT)
                              with "read"
  "read_address": 256         AUTH READ's ADDR (u32) with "read"
  "read_length": 16           AUTH READ's DATA, the byte count (u32) with "read"
  "devices": []               the devices the server knows, each
                              {"esn": n, "firmware": FWVR text, "image": file,
                              "releases": [FWVR text...]}; without
                              "releases" the server has every version
  "auth_wait": 0              with "device": milliseconds of the AUTH WAIT
                              before AUTH FNSH (0: no WAIT)
  "finish": "session"         with "device": AUTH FNSH's TEXT is the cookie;
                              "crlf": the cookie + CR LF + "X-Injected: 1",
                              which is not counted as issued
  "refusal": "This device may not use the service."
                              the SRVS text of a refused authentication
  "no_cookie": 254            how TNDR GTFW without an issued cookie is
                              refused: hump result 254, or HTTP 403 or 503
  "scripts": {}               firmware scripts by name (see below)
  "access_script": null       the script run after FIRM SKRU "ack"
  "getl_script": null         the script that answers FIRM GETL
  "getv_script": null         the script that answers FIRM GETV
  "skru_oper": 1              OPER (u32) of the FIRM SKRU offer; 1: firmware write
  "skru_notice": "A firmware update is ready for your device."
                              NTFY (UTF-8 text) of the FIRM SKRU offer
  "accounts": null            the accounts TNDR LOGN logs in (a list; null:
                              TNDR LOGN is answered as any other hump), each
                              {"name": text, "password": text, "id": decimal
                              text, "mgck": 16 hex digits, "groups": [text...]}
  "ping": "echo"              how TNDR PING and NOOP are answered: "echo" (as
                              any other hump), "wait" (WAIT of ping_wait, four
                              bytes), "short-wait" (its first two bytes only),
                              "empty-wait" (a WAIT of no bytes)
  "ping_wait": 60             the WAIT value: seconds between pings (u32)

An image file holds a store's bytes from address 0 on, nothing else (at most
16 MiB): a device's image is the whole store the server models for that
device (at least 272 bytes: the identity area at 0, the nonce at 256), each
ESN with its own copy, read again whenever "devices" is given; a script's
image is the firmware it writes. A firmware script is {"image": file,
"address": 0, "block": 1024, "per_answer": 16, "write": "WRTE" or "WRTV",
"finish": true} (defaults shown): the image is cut into blocks of "block"
bytes (the last may be shorter) written to address, address + block and so
on. Texts of the settings go out as their UTF-8 bytes.

A request's whole body is read as one packet, any version, scrambled for
0003 and 0005. A request that is not a POST of a readable packet gets "400
Bad Request", body "status 400", and uses none of the answers, pushes and
faults below; one whose body is over 16 MiB gets 400 and the connection
ends. Otherwise the answer is "200 OK" with Content-Length and "Connection:
keep-alive" ("close" when the request asked for it, and then the connection
ends), and a packet of the request's version, app id and app version
holding, for each request hump in order:

  AUTH BEGN   "read": AUTH BEGN and AUTH READ (ADDR, DATA as set);
              "no-finish": AUTH BEGN only, so the authentication ends
              without AUTH FNSH and without a cookie
  AUTH RRSP   AUTH FNSH with TEXT = the cookie, when the RRSP has result 0
              and DATA of read_length bytes; else AUTH FNSH with result 253
  any other   a hump with its system and command tags, no attributes

all with hump result 0 and packet result byte 0, except where the server
model answers (below). Requests on a connection are read and answered in
order (pipelining works); connections stay open between requests.

The server model (every answer hump below has result 0 unless it says so).
A request answered by an "answer" line, or hit by the fault "status" or
"close-before", is not seen by the model. A conversation belongs to a
device's ESN: AUTH RRSP humps are matched to it by their BARC (u32),
whatever connection brings them; FIRM SKRU and SKRD, which carry no BARC,
by the request's Cookie header. A cookie is "issued" when the server handed
it out in AUTH FNSH (with "read" too); a Cookie header value, or one of its
"; "-separated parts, that equals one counts.

  AUTH BEGN   "refuse": AUTH BEGN with SRVS = the refusal text, result 253.
              "device": when BARC names a device of "devices" and FWVR
              equals its "firmware" text: AUTH BEGN and AUTH READ (ADDR 0,
              DATA 64), the identity area; otherwise refused as "refuse".
  AUTH RRSP   in a conversation: DATA is checked against what the server
              expects (the store's bytes, the nonce, the script's block);
              a failed check is one with a result byte not 0, no DATA or
              other bytes. Authentication: after the identity read, AUTH
              WRTE (ADDR 256, DATA a fresh 16-byte nonce, also written to the
              server's store) and AUTH READ (ADDR 256, DATA 16); after the
              nonce read, AUTH WAIT (DATA = auth_wait, u32) when set, then
              AUTH FNSH with TEXT "SESSION_ID=" + 32 random lower-case hex
              digits, a cookie issued for that ESN. A failed check ends the
              authentication with AUTH FNSH result 253 and no TEXT. Script:
              see below. Outside a conversation, with "device": AUTH FNSH
              result 253; with the other settings as above.
  TNDR GTFW   with an issued cookie: FIRM SKRU with OPER = skru_oper (u32)
              and NTFY = skru_notice, or, when the cookie's device lists
              "releases" and FWVR (the four-character version text) is not
              among them, TNDR GTFW with result 8 (firmware not found);
              without: TNDR GTFW with result 254,
              or (no_cookie 403 or 503) that HTTP status, body "status n",
              no packet.
  FIRM SKRU   (the client's "ack") with an issued cookie: the first answer
              of access_script for the cookie's ESN, or no hump when none
              is set; without: no hump, packet result byte 254.
  FIRM SKRD   (the client's report) no hump; its result byte is kept (see
              "model") and ends the script of the cookie's ESN.
  FIRM GETL, FIRM GETV  with getl_script (getv_script) set and a four-byte
              BARC: FIRM GETL (GETV), then the script's first answer for that
              ESN; otherwise as any other hump.
  TNDR LOGN   with accounts: USER names an account (its UTF-8 bytes, exactly)
              and PASS is its password, or (without USER) USID is its id:
              TNDR LOGN with USID = the id, MGCK = the 16 digits and GRPS =
              each group name and a NUL, then one more NUL. A wrong password:
              TNDR LOGN with result 177; no such name or id: result 176.
  TNDR PING, TNDR NOOP  with ping other than "echo": the same tags with WAIT.

A script answer holds the next per_answer blocks, each as FIRM WRTE (or
WRTV) with ADDR (u32) and DATA, the server's store of the ESN taking the
bytes too, then FIRM READ of the last of them (ADDR, DATA = its length); the
AUTH RRSP to it is checked against that block. After the last block's
check, or after a failed check (the conversation then ends normally), the
answer is FIRM SKRD with result 0 when the script's "finish" is true, else
no hump at all. So a script of n blocks takes ceil(n / per_answer) + 1
answers, counting the one that starts it. A new AUTH BEGN, FIRM SKRU, GETL
or GETV for an ESN starts its conversation afresh.

Server messages and commands go out as pushes, e.g. a message box and a
command request on the next TNDR PING answer:
  {"cmd": "push", "tags": ["TNDR", "PING"], "humps": [
      {"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "Hello"}]},
      {"system": "TNDR", "command": "DODO", "attributes": [{"tag": "HURL", "text": "https://x.invalid/"},
          {"tag": "FLAG", "u32": 3}, {"tag": "BTNL", "text": "Open"}, {"tag": "TEXT", "hex": "c3a9"}]}]}
Texts outside Latin-1 (UTF-8 beyond ASCII) go as "hex". The families the
model does not answer (TSTR, LCKR, CDFO, DLOG, SLOG) get their answers from
"answer" lines. A server that refuses TNDR GTFW twice, even after a fresh
authentication: this line twice (answers queue, one request each):
  {"cmd": "answer", "tags": ["TNDR", "GTFW"], "humps": [{"system": "TNDR",
   "command": "GTFW", "result": 254}]}
A connection dropped in the middle of a conversation: {"cmd": "fault",
"fault": "close-before", "tags": ["AUTH", "RRSP"], "after": 2} (the third
AUTH RRSP is read, never answered).

Control lines: each line of standard input is one JSON object, answered by
one line of standard output, {"ok": true, ...} or {"ok": false, "error":
text}; a change holds for every request read after its answer line. Tags
are texts of at most four characters; "tags": [system, command] limits an
entry to requests holding a hump with these tags (without it: any request).

  {"cmd": "answer", "humps": [HUMP...], "packet": B, "tags": [S, C]}
      The next request (with those tags) is answered with these humps and
      packet result byte B (0) instead of the default. Answers queue; a
      request takes the first that fits it. Answers {"answers": queued}.
  {"cmd": "push", "humps": [HUMP...], "count": N, "tags": [S, C]}
      These humps are added at the end of the next N answers (1; 0: every
      answer until the stand-in ends), e.g. server messages and commands.
      Answers {"pushes": pending}.
  {"cmd": "fault", "fault": NAME, PARAMETERS..., "times": N, "tags": [S, C],
   "after": K}
      The fault lets the first K fitting requests pass (0), then hits the
      next N requests (1; 0: every request until cleared), or the next N
      with those tags. Every pending fault that fits a request hits it, so
      faults combine. A request hit by "status" or "close-before" is not
      seen by the server model. {"cmd": "fault", "fault": "none"} clears
      every pending fault. Answers {"faults": pending}.
  {"cmd": "config", SETTING: VALUE...}
      Changes settings of CONFIG; answers {"config": every setting}.
  {"cmd": "stats"}
      Answers {"requests": packets answered, "refused": requests answered
      400, "humps": request humps read, "answers", "pushes", "faults":
      entries still pending}.
  {"cmd": "model"}
      Answers the server model's state: {"devices": [{"esn", "size",
      "sha256": of the server's store now}...] (by ESN), "cookies":
      [{"cookie", "esn"}...] (issued, in order), "conversations": [{"esn",
      "kind": "auth", "access", "getl" or "getv"}...] (running), "checks":
      {"passed", "failed", "failures": [{"esn", "address", "why"}...]} (of
      AUTH RRSP), "reports": [the result byte of each FIRM SKRD received]}.
  {"cmd": "forget-cookies"}
      The issued cookies no longer count, as on a server that lost its
      sessions. Answers {"forgotten": how many}.

  HUMP = {"system": S, "command": C, "result": B (0), "attributes": [ATTR...]}
  ATTR = {"tag": T, "text": Latin-1 text} | {"tag": T, "u32": n (4 bytes,
         little-endian)} | {"tag": T, "hex": "0a0b..."}

Faults (NAME and PARAMETERS):

  "status", "status": n       HTTP status n (400 to 599, e.g. 403, 404,
                              500, 503), body "status n", no packet
  "hump-result", "byte": b    every answer hump gets result byte b
  "packet-result", "byte": b  the packet result byte is b
  "close-before"              the request is read, then the connection
                              ends without an answer
  "close-after"               the answer goes out (saying keep-alive),
                              then the connection ends
  "delay", "seconds": s       the answer waits s x S seconds (S: the
                              --time-scale, 1 when not given)
  "truncated", "keep": n      only the first n body bytes (half when
                              absent), Content-Length saying so
  "garbage"                   the body is "this is not a tolvex packet\r\n"
  "wrong-magic"               the body starts "QvCX"
  "version", "version": v     the answer is written as version v (0 to
                              9999: 0000 and 0006 with the app header, not
                              scrambled; 0001 and 0002 without it)
  "no-packet-end"             the packet's last four bytes are left out
  "length-past-end"           the first attribute of the first hump claims
                              one byte more than follows its length word (an
                              empty DATA is added when that hump has none, a
                              hump TNDR NOOP when there is none)
  "chunked", "chunk": n       the body goes chunked, n bytes a chunk (16)
  "single-byte"               head and body go out one byte a write, about
                              1 ms apart
  "connection-close"          "Connection: close", then the connection ends
  "no-connection-header"      no Connection header; the connection stays
  "tolvex-response", "value": text  a "TolvexResponse: text" header ("1")

The packet faults are made in this order: version, length-past-end,
no-packet-end (on the bytes before the scramble), scramble, wrong-magic,
truncated, garbage.

The log holds one record per Tolvex request: kind "tolvex", listener,
address, connection (numbered from 1 in the order accepted, over both
listeners), request_line, headers, body_length, body (its first 4096
bytes), and for a readable packet version, app_id, app_version and humps
(each {"system", "command", "result", "attributes": [{"tag", "data"}]},
data as Latin-1 text, so exactly the bytes received; an attribute of four
bytes also has "u32", their little-endian value), warning (version 0006 and
up) and notes (texts: what the server model checked and decided); refused
(why) when it was answered 400; faults (the names that hit it) and answer
{"status", "body_length", "humps", "packet_result"}. It is written before the
answer.
"""

import argparse
import contextlib
import itertools
import json
import os
import re
import socket
import ssl
import sys
import time
import urllib.parse

import dispatch
import standin
import tolvex_service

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
        standin.send_simple(self.sock, status, standin.reason(status), headers, body, self.close, self.head_only)

    def head(self, status, headers):
        return standin.Head("HTTP/1.1 %d %s" % (status, standin.reason(status)),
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


PAGES = {
    "home": '<html><head><title>home</title></head><body>'
            '<a id="link" href="/page/second" style="position:absolute;left:0;top:0;width:200px;height:40px;'
            'display:block">second</a></body></html>',
    "second": '<html><head><title>second</title></head><body><p>second</p></body></html>',
    "third": '<html><head><title>third</title></head><body><p>third</p></body></html>',
    "frames": '<html><head><title>frames</title></head><body>'
              '<a id="link" href="/page/third" target="inner">third</a>'
              '<iframe name="inner" src="/page/second"></iframe></body></html>',
    "external": '<html><head><title>external</title><script>'
                'window.result = "pending";'
                'if (window.external && typeof window.external.Foo === "function")'
                '  window.external.Foo(1, "a", true).then(function (r) { window.result = r; },'
                '                                          function (e) { window.result = "error"; });'
                'else window.result = "none";'
                '</script></head><body><p>external</p></body></html>',
    "external-frame": '<html><head><title>external-frame</title></head><body>'
                      '<iframe src="/page/external"></iframe></body></html>',
    "panels": '<html><head><title>panels</title></head><body><p>panels</p></body></html>',
}
BIG_PAGE_BYTES = 100 * 1024
SLOW_HOLD_SECONDS = 20


def route_page(exchange, name):
    if name == "big":
        head = b"<html><head><title>big</title></head><body>\n"
        tail = b"</body></html>\n"
        line = b"<p>The quick brown fox jumps over the lazy dog.</p>\n"
        filler = line * ((BIG_PAGE_BYTES - len(head) - len(tail)) // len(line) + 1)
        body = head + filler[:BIG_PAGE_BYTES - len(head) - len(tail)] + tail
    elif name == "slow":
        body = b"<html><head><title>slow</title></head><body>" + b"s" * 4096 + b"</body></html>"
        exchange.sock.sendall(exchange.head(200, [("Content-Type", "text/html"), ("Content-Length", str(len(body)))]))
        if exchange.head_only:
            return
        exchange.sock.sendall(body[:len(body) // 2])
        time.sleep(SLOW_HOLD_SECONDS)
        try:
            exchange.sock.sendall(body[len(body) // 2:])
        except OSError:
            exchange.close = True  # the client gave up on it
        return
    elif name in PAGES:
        body = PAGES[name].encode()
    else:
        exchange.simple(404, b"status 404")
        return
    exchange.simple(200, body, [("Content-Type", "text/html; charset=utf-8")])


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
    (re.compile(r"/page/([a-z-]+)"), route_page, str),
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


def read_whole_body(reader, request):
    """A Tolvex request's body, refused past the size limit."""
    body = bytearray()
    for _, data in standin.body_segments(reader, standin.request_framing(request.head)):
        body += data
        if len(body) > tolvex_service.BODY_LIMIT:
            raise standin.BadMessage("body over the size limit")
    return bytes(body)


@contextlib.contextmanager
def _setting_errors(option):
    """Names the option in the error of a setting that cannot be used."""
    try:
        yield
    except tolvex_service.ControlError as error:
        raise tolvex_service.ControlError("%s: %s" % (option, error)) from None


class Origin(standin.StandIn):
    def __init__(self, options):
        wait = lambda seconds: self.server.wait_stopping(seconds)
        log = lambda record: self.log.write(record)
        self.tolvex = None
        with _setting_errors("--tolvex"):
            if options.tolvex is not None:
                config, folder = tolvex_service.load_config(options.tolvex)
                self.tolvex = tolvex_service.TolvexService(config, folder, options.time_scale, wait, log)
        with _setting_errors("--dispatch"):
            settings, folder = tolvex_service.load_config(options.dispatch or "{}")
            self.dispatch = dispatch.DispatchPage(settings, folder, options.time_scale, wait, log, options.files)
        super().__init__(options.log, self.control)
        self.connections = itertools.count(1)
        self.files = options.files
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(options.cert, options.key)
        addresses = ("127.0.0.1", "127.0.0.2")
        self.port = self.server.listen(options.port, "plain", addresses)
        self.tls_port = self.server.listen(options.tls_port, "tls", addresses)

    def serve(self, sock, listener):
        connection = next(self.connections)
        if listener == "tls":
            with self.server.tls_session(sock, self.tls) as session:
                self.serve_requests(session, listener, connection)
        else:
            self.serve_requests(sock, listener, connection)

    def serve_requests(self, sock, listener, connection):
        reader = standin.Reader(sock)
        while True:
            try:
                request = reader.read_request()
                if request is None:
                    return
                target = split_target(request.target)
                if target is None:
                    raise standin.BadMessage("unsupported request target")
                for_tolvex = self.tolvex is not None and target[0] == self.tolvex.path
                if for_tolvex:
                    body = read_whole_body(reader, request)
                else:
                    body = standin.BodySummary()
                    for _, data in standin.body_segments(reader, standin.request_framing(request.head)):
                        body.add(data)
            except standin.BadMessage:
                standin.refuse_and_close(sock)
                return
            if for_tolvex:
                where = dict(listener=listener, address=sock.getsockname()[0], connection=connection)
                if self.tolvex.exchange(sock, request, body, where):
                    return
                continue
            if target[0] == dispatch.PATH:
                where = dict(listener=listener, address=sock.getsockname()[0], body_length=body.length,
                             body=body.start.decode("latin-1"))
                if self.dispatch.exchange(sock, request, target[1], where):
                    return
                continue
            self.log.write(dict(kind="request", listener=listener, address=sock.getsockname()[0],
                                **request.log_fields(), body_length=body.length, body=body.start.decode("latin-1")))
            exchange = Exchange(sock, request, target[0], target[1], self.files)
            respond(exchange)
            if exchange.close:
                return

    def control(self, line):
        """Dispatch lines go to the dispatch page, every other line to the
        Tolvex stand-in."""
        try:
            command = json.loads(line)
        except ValueError:
            command = None
        if isinstance(command, dict) and command.get("cmd") == "dispatch":
            try:
                return json.dumps(dict(ok=True, **self.dispatch.control(command)))
            except tolvex_service.ControlError as error:
                return json.dumps({"ok": False, "error": str(error)})
        if self.tolvex is not None:
            return self.tolvex.control(line)
        return json.dumps({"ok": False, "error": "cmd must be dispatch (the other lines need --tolvex)"})

    def ready_text(self):
        return "port=%d tls_port=%d" % (self.port, self.tls_port)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--files")
    parser.add_argument("--tolvex", metavar="CONFIG")
    parser.add_argument("--dispatch", metavar="SETTINGS")
    parser.add_argument("--time-scale", type=float, default=1.0)
    options = parser.parse_args(argv)
    try:
        origin = Origin(options)
    except tolvex_service.ControlError as error:
        parser.error(str(error))
    origin.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
