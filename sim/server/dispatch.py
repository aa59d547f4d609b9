"""The web dispatch page of the server stand-in, /dispatch/tandrel.html: the
release list by account group, small pages for the other page names, and the
switches that make it fail. origin.py serves it (its docstring describes the
settings); every connection thread calls exchange(), the main thread calls
control(), and one lock keeps the settings.
"""

import os
import re
import threading
import urllib.parse

import standin
import tolvex_model

PATH = "/dispatch/tandrel.html"
SMALL_PAGES = ("download", "support", "account", "newaccount", "forgot")
WRONG_ROOT = "wrongroot"
FAULTS = ("none", "status", "cut", "wrong-root", "silent")

DEFAULT_SETTINGS = {
    "lists": {},
    "downloads": {},
    "default_list": None,
    "fault": "none",
    "status": 404,
    "delay": 0,
    "times": 0,
    "slow": 0,
}
LIST_PAGES = (b"releases", b"defs")
SLOW_PIECES = 4
TRICKLE_PIECE = 16 * 1024
DOWNLOAD_SWITCHES = {"file": None, "status": 200, "drop": False, "trickle": 0, "delay": 0, "length": True}

_expect = tolvex_model.expect
_integer = tolvex_model.integer

_PROLOG_PART = re.compile(rb"\s*(<\?.*?\?>|<!--.*?-->|<![^>]*>)", re.S)
_ROOT_NAME = re.compile(rb"<([A-Za-z_:][-\w.:]*)")


def small_page(page):
    return ("<html><body><p>%s</p></body></html>\n" % page).encode("ascii")


def with_wrong_root(document):
    """The document with its root element renamed in its start and end tags;
    a fixed document with that root when no root is found."""
    position = 0
    while True:
        part = _PROLOG_PART.match(document, position)
        if part is None:
            break
        position = part.end()
    while position < len(document) and document[position:position + 1].isspace():
        position += 1
    root = _ROOT_NAME.match(document, position)
    if root is not None:
        name = root.group(1)
        end = document.rfind(b"</" + name)
        if end > root.end():
            renamed = WRONG_ROOT.encode("ascii")
            return (document[:position + 1] + renamed + document[root.end():end + 2] + renamed +
                    document[end + 2 + len(name):])
    return b'<?xml version="1.0" encoding="UTF-8"?>\n<%s/>\n' % WRONG_ROOT.encode("ascii")


def query_value(query, name):
    """The percent-decoded bytes of the first pair with this name, or None."""
    for pair in query.split("&"):
        key, _, value = pair.partition("=")
        if urllib.parse.unquote_to_bytes(key) == name:
            return urllib.parse.unquote_to_bytes(value)
    return None


def _logged(value):
    """Bytes as the log's Latin-1 text."""
    return None if value is None else value.decode("latin-1")


class DispatchPage:
    def __init__(self, settings, folder, time_scale, wait, log, files=None):
        """folder is where relative list file names start; files is the
        folder of the download files (None: none); wait(seconds) sleeps
        (None: until the server stops) and is true when the server stops
        meanwhile; log(record) writes one log record."""
        self._lock = threading.Lock()
        self._folder = folder
        self._files = files
        self._time_scale = time_scale
        self._wait = wait
        self._log = log
        self._settings = dict(DEFAULT_SETTINGS)
        self._lists = {}
        self._default_list = None
        self._apply(settings)

    def control(self, line):
        """Follows one {"cmd": "dispatch", SETTING: VALUE...} line; its answer
        (a dict, or ControlError)."""
        with self._lock:
            self._apply({key: value for key, value in line.items() if key != "cmd"})
            return {"dispatch": dict(self._settings)}

    def _apply(self, changes):
        """Checks every change, and reads every list, before any takes hold."""
        _expect(isinstance(changes, dict), "the dispatch settings are a JSON object")
        for key in changes:
            _expect(key in DEFAULT_SETTINGS, "unknown dispatch setting %r" % (key,))
        settings = dict(self._settings, **changes)
        lists = settings["lists"]
        _expect(isinstance(lists, dict) and all(isinstance(name, str) for name in lists.values()),
                "lists must map group names to file names")
        _expect(settings["default_list"] is None or isinstance(settings["default_list"], str),
                "default_list must be a file name or null")
        _expect(settings["fault"] in FAULTS, "fault must be one of %s" % ", ".join(FAULTS))
        _integer(settings["status"], 400, 599, "status")
        delay = settings["delay"]
        _expect(isinstance(delay, (int, float)) and not isinstance(delay, bool) and 0 <= delay <= 3600,
                "delay must be a number from 0 to 3600")
        _integer(settings["times"], 0, 1 << 31, "times")
        downloads = settings["downloads"]
        _expect(isinstance(downloads, dict), "downloads must map release ids to their switches")
        for release, switches in downloads.items():
            _expect(release.isdigit(), "a download's release id must be a decimal number")
            _expect(isinstance(switches, dict) and all(key in DOWNLOAD_SWITCHES for key in switches),
                    "a download's switches are among %s" % ", ".join(DOWNLOAD_SWITCHES))
            name = switches.get("file")
            _expect(isinstance(name, str) and name not in ("", ".", "..") and "/" not in name and "\0" not in name,
                    "a download's file is a plain file name")
            _integer(switches.get("status", 200), 200, 599, "a download's status")
            _expect(isinstance(switches.get("length", True), bool), "a download's length must be true or false")
            for key in ("trickle", "delay"):
                value = switches.get(key, 0)
                _expect(isinstance(value, (int, float)) and not isinstance(value, bool) and 0 <= value <= 3600,
                        "a download's %s must be a number from 0 to 3600" % key)
        slow = settings["slow"]
        _expect(isinstance(slow, (int, float)) and not isinstance(slow, bool) and 0 <= slow <= 3600,
                "slow must be a number from 0 to 3600")
        read = dict(self._lists)
        if "lists" in changes:
            read = {group.encode("utf-8"): self._read_list(name) for group, name in lists.items()}
        default_list = self._default_list
        if "default_list" in changes:
            name = settings["default_list"]
            default_list = None if name is None else self._read_list(name)
        self._settings, self._lists, self._default_list = settings, read, default_list

    def _read_list(self, name):
        return tolvex_model.read_file(os.path.join(self._folder, name), "list")

    def _take_switches(self):
        """The fault and delay this request gets; a count of times runs down
        and then switches both off."""
        with self._lock:
            settings = self._settings
            fault, status, delay, slow = settings["fault"], settings["status"], settings["delay"], settings["slow"]
            if settings["times"] > 0:
                settings["times"] -= 1
                if settings["times"] == 0:
                    settings.update(fault="none", delay=0, slow=0)
            return fault, status, delay, slow

    def _page_body(self, page, group):
        """(status, body) of the page without faults."""
        if page in LIST_PAGES:
            with self._lock:
                listed = self._lists.get(group) if group is not None else None
                body = listed if listed is not None else self._default_list
            return (200, body) if body is not None else (404, b"status 404")
        if page is not None and page.decode("latin-1") in SMALL_PAGES:
            return 200, small_page(page.decode("latin-1"))
        return 404, b"status 404"

    def _download(self, query):
        """The switches and the file's bytes of a direct download (None for
        the bytes when there is no such file), or None when the request is
        no direct download the settings name."""
        if query_value(query, b"page") != b"download" or query_value(query, b"action") != b"direct":
            return None
        release = query_value(query, b"releaseid")
        with self._lock:
            switches = self._settings["downloads"].get(release.decode("latin-1") if release else "")
        if switches is None:
            return None
        switches = dict(DOWNLOAD_SWITCHES, **switches)
        path = None if self._files is None else os.path.join(self._files, switches["file"])
        body = None
        if path is not None and os.path.isfile(path):
            with open(path, "rb") as source:
                body = source.read()
        return switches, body

    def _send_download(self, sock, request, query, record, download):
        """Answers a direct download; true when the connection must end."""
        switches, body = download
        status = switches["status"] if body is not None else 404
        if status != 200:
            body = b"status %d" % status
        applied = [name for name in ("drop", "trickle", "delay") if switches[name]]
        self._log(dict(kind="dispatch", **record, **request.log_fields(), query=query, page="download",
                       group=None, faults=applied, answer={"status": status, "body_length": len(body)}))
        if switches["delay"] > 0 and self._wait(switches["delay"] * self._time_scale):
            return True
        # Without a length the body ends where the connection does.
        unsized = status == 200 and not switches["length"]
        close = request.wants_close() or switches["drop"] or unsized
        fields = [("Content-Type", "application/octet-stream" if status == 200 else "text/plain")]
        if not unsized:
            fields.append(("Content-Length", str(len(body))))
        fields.append(("Connection", "close" if close else "keep-alive"))
        sock.sendall(standin.Head("HTTP/1.1 %d %s" % (status, standin.reason(status)), fields).wire())
        if request.method == "HEAD":
            return close
        sent = len(body) // 2 if switches["drop"] and status == 200 else len(body)
        if switches["trickle"] > 0:
            for start in range(0, sent, TRICKLE_PIECE):
                if self._wait(switches["trickle"] * self._time_scale):
                    return True
                sock.sendall(body[start:min(start + TRICKLE_PIECE, sent)])
        else:
            sock.sendall(body[:sent])
        return close

    def exchange(self, sock, request, query, record):
        """Answers one request to the page; true when the connection must end."""
        download = self._download(query)
        if download is not None:
            return self._send_download(sock, request, query, record, download)
        page = query_value(query, b"page")
        group = query_value(query, b"group")
        fault, fault_status, delay, slow = self._take_switches()
        status, body = self._page_body(page, group)
        if fault == "status":
            status, body = fault_status, b"status %d" % fault_status
        elif fault == "wrong-root" and status == 200 and page in LIST_PAGES:
            body = with_wrong_root(body)
        applied = [name for name, on in (("delay", delay > 0), ("slow", slow > 0), (fault, fault != "none")) if on]
        self._log(dict(kind="dispatch", **record, **request.log_fields(), query=query, page=_logged(page),
                       group=_logged(group), faults=applied, answer={"status": status, "body_length": len(body)}))
        if delay > 0 and self._wait(delay * self._time_scale):
            return True
        if fault == "silent":
            self._wait(None)
            return True
        close = request.wants_close() or fault == "cut"
        head_only = request.method == "HEAD"
        if fault == "cut" and not head_only:
            fields = [("Content-Type", self._content_type(page, status)), ("Content-Length", str(len(body))),
                      ("Connection", "close")]
            sock.sendall(standin.Head("HTTP/1.1 %d %s" % (status, standin.reason(status)), fields).wire() +
                         body[:len(body) // 2])
            return True
        if slow > 0 and not head_only:
            return self._send_slowly(sock, status, page, body, close, slow)
        standin.send_simple(sock, status, standin.reason(status),
                            [("Content-Type", self._content_type(page, status))], body, close, head_only)
        return close

    def _send_slowly(self, sock, status, page, body, close, slow):
        """The head, then the body in SLOW_PIECES pieces with slow seconds
        (x S) before each; true when the connection must end."""
        fields = [("Content-Type", self._content_type(page, status)), ("Content-Length", str(len(body))),
                  ("Connection", "close" if close else "keep-alive")]
        sock.sendall(standin.Head("HTTP/1.1 %d %s" % (status, standin.reason(status)), fields).wire())
        size = -(-len(body) // SLOW_PIECES)
        for start in range(0, len(body), max(size, 1)):
            if self._wait(slow * self._time_scale):
                return True
            sock.sendall(body[start:start + size])
        return close

    @staticmethod
    def _content_type(page, status):
        if status != 200:
            return "text/plain"
        return "text/xml" if page in LIST_PAGES else "text/html"

