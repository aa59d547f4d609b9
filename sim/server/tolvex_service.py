"""The Tolvex endpoint of the server stand-in: what it answers to each POSTed
packet, the control lines that change that, and the writing of the answers
with their faults. origin.py serves it (its docstring describes the control
lines and faults); every connection thread calls exchange(), the main thread
calls control(), and one lock keeps the pending answers, pushes and faults
and the server model (tolvex_model.py), which answers under it.
"""

import json
import os
import socket
import struct
import threading

import standin
import tolvex_codec as codec
import tolvex_model

BODY_LIMIT = 16 * 1024 * 1024
DEFAULT_CHUNK = 16
SINGLE_BYTE_PAUSE_SECONDS = 0.001
GARBAGE = b"this is not a tolvex packet\r\n"

DEFAULT_CONFIG = {
    "path": "/tolvex/",
    "auth": "read",          # "read" or "no-finish"
    "cookie": "tolvex-cookie-1",
    "read_address": 0x100,
    "read_length": 16,
    **tolvex_model.MODEL_DEFAULTS,
}
AUTH_MODES = ("read", "no-finish", "device", "refuse")

# Fault name -> its parameters and their defaults (None: required).
FAULTS = {
    "status": {"status": None},
    "hump-result": {"byte": None},
    "packet-result": {"byte": None},
    "close-before": {},
    "close-after": {},
    "delay": {"seconds": None},
    "truncated": {"keep": -1},
    "garbage": {},
    "wrong-magic": {},
    "version": {"version": None},
    "no-packet-end": {},
    "length-past-end": {},
    "chunked": {"chunk": DEFAULT_CHUNK},
    "single-byte": {},
    "connection-close": {},
    "no-connection-header": {},
    "tolvex-response": {"value": "1"},
}


ControlError = tolvex_model.ControlError
_expect = tolvex_model.expect
_integer = tolvex_model.integer


def _tags(value):
    """The (system, command) pair of a control line's "tags", or None."""
    if value is None:
        return None
    _expect(isinstance(value, list) and len(value) == 2 and all(isinstance(t, str) and len(t) <= 4 for t in value),
            "tags must be [system, command], four characters at most each")
    return (value[0], value[1])


def _attribute(spec):
    _expect(isinstance(spec, dict) and isinstance(spec.get("tag"), str) and len(spec["tag"]) <= 4,
            "an attribute needs a tag of four characters at most")
    kinds = [kind for kind in ("text", "u32", "hex") if kind in spec]
    _expect(len(kinds) == 1, "an attribute has exactly one of text, u32 and hex")
    value = spec[kinds[0]]
    if kinds[0] == "text":
        _expect(isinstance(value, str), "text must be a string")
        try:
            data = value.encode("latin-1")
        except UnicodeEncodeError:
            raise ControlError("text must be Latin-1") from None
    elif kinds[0] == "u32":
        data = codec.u32_bytes(_integer(value, 0, 0xFFFFFFFF, "u32"))
    else:
        try:
            data = bytes.fromhex(value)
        except (TypeError, ValueError):
            raise ControlError("hex must be pairs of hex digits") from None
    return (spec["tag"], data)


def _humps(value):
    _expect(isinstance(value, list), "humps must be a list")
    humps = []
    for spec in value:
        _expect(isinstance(spec, dict) and isinstance(spec.get("system"), str) and isinstance(spec.get("command"), str)
                and len(spec["system"]) <= 4 and len(spec["command"]) <= 4,
                "a hump needs a system and a command of four characters at most")
        attributes = spec.get("attributes", [])
        _expect(isinstance(attributes, list), "attributes must be a list")
        humps.append(codec.Hump(spec["system"], spec["command"], [_attribute(a) for a in attributes],
                                _integer(spec.get("result", 0), 0, 255, "result")))
    return humps


def _count(line, name="times"):
    """How many requests an entry serves: 0 means until cleared."""
    return _integer(line.get(name, 1), 0, 1 << 31, name)


def _carries(packet, tags):
    """True when tags is None or one of the packet's humps has these tags."""
    return tags is None or any(hump.tags() == tags for hump in packet.humps)


class _Entry:
    """A pending answer, push or fault: what it holds, which requests it is
    for (tags) and how many more it serves (None: until cleared)."""

    def __init__(self, value, tags, times, after=0):
        self.value = value
        self.tags = tags
        self.left = times or None
        self.after = after    # fitting requests to let pass first

    def passes(self):
        """Counts one fitting request the entry lets pass; True while it does."""
        if self.after == 0:
            return False
        self.after -= 1
        return True

    def take(self):
        """Counts one use; True when the entry is used up."""
        if self.left is None:
            return False
        self.left -= 1
        return self.left == 0


class Reply:
    """What one request gets: status, the answer packet (None for an HTTP
    error or a refusal), the body bytes and how they are written."""

    def __init__(self):
        self.status = 200
        self.packet = None
        self.body = b""
        self.parameters = {}  # fault name -> its parameters, for each fault that hit

    def has(self, fault):
        return fault in self.parameters

    def parameter(self, fault, name):
        return self.parameters[fault][name]


class TolvexService:
    def __init__(self, config, folder, time_scale, wait, log):
        """folder is where relative file names of the configuration start;
        wait(seconds) sleeps and is true when the server stops meanwhile;
        log(record) writes one log record."""
        self._lock = threading.Lock()
        self._log = log
        self._folder = folder
        self._model = tolvex_model.ServerModel()
        self._config = dict(DEFAULT_CONFIG)
        self._apply_config(config)
        self._time_scale = time_scale
        self._wait = wait
        self._answers = []
        self._pushes = []
        self._faults = []
        self._stats = {"requests": 0, "refused": 0, "humps": 0}

    @property
    def path(self):
        with self._lock:
            return self._config["path"]

    # Control lines.

    def control(self, line):
        """Follows one control line; its answer line (JSON, no newline)."""
        try:
            try:
                command = json.loads(line)
            except ValueError:
                raise ControlError("not a JSON object") from None
            _expect(isinstance(command, dict), "not a JSON object")
            handler = {"answer": self._control_answer, "push": self._control_push, "fault": self._control_fault,
                       "config": self._control_config, "stats": self._control_stats, "model": self._control_model,
                       "forget-cookies": self._control_forget}.get(command.get("cmd"))
            _expect(handler is not None, "cmd must be answer, push, fault, config, stats, model or forget-cookies")
            with self._lock:
                answer = handler(command)
            return json.dumps(dict(ok=True, **answer))
        except ControlError as error:
            return json.dumps({"ok": False, "error": str(error)})

    def _control_answer(self, line):
        packet_byte = _integer(line.get("packet", 0), 0, 255, "packet")
        self._answers.append(_Entry((_humps(line.get("humps", [])), packet_byte), _tags(line.get("tags")), 1))
        return {"answers": len(self._answers)}

    def _control_push(self, line):
        self._pushes.append(_Entry(_humps(line.get("humps", [])), _tags(line.get("tags")), _count(line, "count")))
        return {"pushes": len(self._pushes)}

    def _control_fault(self, line):
        name = line.get("fault")
        if name == "none":
            self._faults.clear()
            return {"faults": 0}
        _expect(name in FAULTS, "unknown fault %r" % (name,))
        parameters = {}
        for key, default in FAULTS[name].items():
            _expect(default is not None or key in line, "fault %s needs %s" % (name, key))
            parameters[key] = line.get(key, default)
        self._check_fault(name, parameters)
        after = _integer(line.get("after", 0), 0, 1 << 31, "after")
        self._faults.append(_Entry((name, parameters), _tags(line.get("tags")), _count(line), after))
        return {"faults": len(self._faults)}

    @staticmethod
    def _check_fault(name, parameters):
        if name == "status":
            _integer(parameters["status"], 400, 599, "status")
        elif name in ("hump-result", "packet-result"):
            _integer(parameters["byte"], 0, 255, "byte")
        elif name == "delay":
            seconds = parameters["seconds"]
            _expect(isinstance(seconds, (int, float)) and not isinstance(seconds, bool) and 0 <= seconds <= 3600,
                    "seconds must be a number from 0 to 3600")
        elif name == "truncated":
            _integer(parameters["keep"], -1, BODY_LIMIT, "keep")
        elif name == "version":
            _integer(parameters["version"], 0, 9999, "version")
        elif name == "chunked":
            _integer(parameters["chunk"], 1, BODY_LIMIT, "chunk")
        elif name == "tolvex-response":
            _expect(isinstance(parameters["value"], str) and all(32 <= ord(c) < 127 for c in parameters["value"]),
                    "value must be printable ASCII")

    def _control_config(self, line):
        self._apply_config({key: value for key, value in line.items() if key != "cmd"})
        return {"config": dict(self._config)}

    def _apply_config(self, changes):
        """Checks every change before any takes hold."""
        _expect(isinstance(changes, dict), "the configuration is a JSON object")
        for key, value in changes.items():
            _expect(key in DEFAULT_CONFIG, "unknown setting %r" % (key,))
            if key in tolvex_model.MODEL_DEFAULTS:
                continue
            if key == "path":
                _expect(isinstance(value, str) and value.startswith("/") and "?" not in value,
                        "path must start with / and hold no query")
            elif key == "auth":
                _expect(value in AUTH_MODES, "auth must be one of %s" % ", ".join(AUTH_MODES))
            elif key == "cookie":
                _expect(isinstance(value, str) and value.isprintable() and max(value, default="\0") <= "\xff",
                        "cookie must be printable Latin-1 text")
            else:
                _integer(value, 0, 0xFFFFFFFF, key)
        config = dict(self._config, **changes)
        self._model.configure(config, self._folder, "devices" in changes)
        self._config = config

    def _control_stats(self, _):
        return dict(self._stats, answers=len(self._answers), pushes=len(self._pushes), faults=len(self._faults))

    def _control_model(self, _):
        return self._model.state()

    def _control_forget(self, _):
        return {"forgotten": self._model.forget_cookies()}

    # Requests.

    def exchange(self, sock, request, body, record):
        """Answers one request whose whole body was read, after logging it with
        record (listener, address, connection). True when the connection is
        to end."""
        record = dict(kind="tolvex", **record, **request.log_fields(), body_length=len(body),
                      body=body[:standin.LOGGED_BODY_BYTES].decode("latin-1"))
        try:
            packet, warning = codec.decode(body)
        except codec.PacketError as error:
            packet, warning = None, None
            record["refused"] = str(error)
        if packet is not None and request.method != "POST":
            packet = None
            record["refused"] = "method " + request.method
        if packet is None:
            reply = Reply()
            reply.status = 400
            reply.body = b"status 400"
            with self._lock:
                self._stats["refused"] += 1
        else:
            record.update(version=packet.version, app_id=codec.tag_text(packet.app_id), app_version=packet.app_version,
                          humps=[_logged(hump) for hump in packet.humps])
            if warning:
                record["warning"] = warning
            notes = []
            reply = self._reply(packet, request.head.values("Cookie"), notes)
            record["notes"] = notes
        record["faults"] = list(reply.parameters)
        record["answer"] = {"status": reply.status, "body_length": len(reply.body),
                            "humps": [_logged(hump) for hump in reply.packet.humps] if reply.packet else [],
                            "packet_result": reply.packet.result if reply.packet else None}
        self._log(record)
        return _Writer(sock, request, reply, self._time_scale, self._wait).run()

    def _reply(self, packet, cookies, notes):
        reply = Reply()
        with self._lock:
            self._stats["requests"] += 1
            self._stats["humps"] += len(packet.humps)
            scripted = self._take_first(self._answers, packet)
            pushes = self._take_all(self._pushes, packet)
            faults = self._take_all(self._faults, packet)
            for name, parameters in faults:
                reply.parameters[name] = parameters
            if reply.has("status") or reply.has("close-before"):
                answer = tolvex_model.Answer()  # never sent: the model does not see the request
            elif scripted is None:
                answer = self._default_answer(packet, cookies, notes)
            else:
                answer = tolvex_model.Answer([_copy(hump) for hump in scripted[0]], scripted[1])
        if reply.has("status") or answer.status is not None:
            reply.status = reply.parameter("status", "status") if reply.has("status") else answer.status
            reply.body = b"status %d" % reply.status
            return reply
        humps, packet_byte = answer.humps, answer.packet_byte
        humps += [_copy(hump) for push in pushes for hump in push]
        if reply.has("hump-result"):
            for hump in humps:
                hump.result = reply.parameter("hump-result", "byte")
        if reply.has("packet-result"):
            packet_byte = reply.parameter("packet-result", "byte")
        version = reply.parameter("version", "version") if reply.has("version") else packet.version
        reply.packet = codec.Packet(version, packet.app_id, packet.app_version, humps, packet_byte)
        reply.body = _answer_bytes(reply)
        return reply

    def _default_answer(self, packet, cookies, notes):
        """The model's answer to each hump it answers, the configured one
        (_configured_answer) to the others; the first HTTP status the model
        gives wins over all."""
        answer = tolvex_model.Answer()
        for hump in packet.humps:
            part = self._model.answer(hump, cookies, self._config["auth"], notes)
            if part is None:
                answer.humps += _configured_answer(hump, self._config, self._model)
                continue
            if part.status is not None:
                return part
            answer.humps += part.humps
            answer.packet_byte = answer.packet_byte or part.packet_byte
        return answer

    @staticmethod
    def _take_first(entries, packet):
        for entry in entries:
            if _carries(packet, entry.tags):
                if entry.take():
                    entries.remove(entry)
                return entry.value
        return None

    @staticmethod
    def _take_all(entries, packet):
        taken = [entry for entry in entries if _carries(packet, entry.tags) and not entry.passes()]
        for entry in taken:
            if entry.take():
                entries.remove(entry)
        return [entry.value for entry in taken]


def _logged(hump):
    return {"system": codec.tag_text(hump.system), "command": codec.tag_text(hump.command), "result": hump.result,
            "attributes": [_logged_attribute(name, data) for name, data in hump.attributes]}


def _logged_attribute(name, data):
    """An attribute as logged: its bytes as Latin-1 text, and when they are
    four, also their value as a little-endian u32."""
    logged = {"tag": codec.tag_text(name), "data": data.decode("latin-1")}
    if len(data) == 4:
        logged["u32"] = struct.unpack("<I", data)[0]
    return logged


def _copy(hump):
    return codec.Hump(hump.system, hump.command, hump.attributes, hump.result)


def _configured_answer(hump, config, model):
    """The answer humps to one request hump the model leaves alone: the
    authentication of the "read" and "no-finish" settings for AUTH BEGN and
    AUTH RRSP (the cookie it hands out counts as issued), else a hump with
    its tags and result 0."""
    tags = hump.tags()
    if tags == ("AUTH", "BEGN"):
        begin = codec.Hump("AUTH", "BEGN")
        if config["auth"] == "no-finish":
            return [begin]
        read = codec.Hump("AUTH", "READ", [("ADDR", codec.u32_bytes(config["read_address"])),
                                           ("DATA", codec.u32_bytes(config["read_length"]))])
        return [begin, read]
    if tags == ("AUTH", "RRSP"):
        data = hump.attribute("DATA")
        if hump.result == 0 and data is not None and len(data) == config["read_length"]:
            model.issued(config["cookie"], tolvex_model.u32_of(hump.attribute("BARC")))
            return [codec.Hump("AUTH", "FNSH", [("TEXT", config["cookie"].encode("latin-1"))])]
        return [codec.Hump("AUTH", "FNSH", result=253)]
    return [codec.Hump(hump.system, hump.command)]


def _answer_bytes(reply):
    """The answer packet's bytes with the packet faults of the reply."""
    packet = reply.packet
    if reply.has("length-past-end"):
        if not packet.humps:
            packet.humps.append(codec.Hump("TNDR", "NOOP"))
        if not packet.humps[0].attributes:
            packet.humps[0].attributes.append((codec.tag("DATA"), b""))
    plain = codec.layout(packet)
    start = codec.HEADER_SIZE
    if packet.version in (1, 2):
        plain = plain[:start] + plain[start + 8:]
    else:
        start += 8
    if reply.has("length-past-end"):
        # The first attribute's length word, after the system, command and attribute words.
        at = start + 12
        plain = plain[:at] + struct.pack("<I", len(plain) - (at + 4) + 1) + plain[at + 4:]
    if reply.has("no-packet-end"):
        plain = plain[:-4]
    data = codec.scramble(plain) if packet.version in codec.SCRAMBLED_VERSIONS else plain
    if reply.has("wrong-magic"):
        data = b"QvCX" + data[4:]
    if reply.has("truncated"):
        keep = reply.parameter("truncated", "keep")
        data = data[:len(data) // 2 if keep < 0 else keep]
    if reply.has("garbage"):
        data = GARBAGE
    return data


class _Writer:
    """Writes one reply as its faults say."""

    def __init__(self, sock, request, reply, time_scale, wait):
        self.sock = sock
        self.request = request
        self.reply = reply
        self.time_scale = time_scale
        self.wait = wait

    def run(self):
        reply = self.reply
        if reply.has("delay") and self.wait(reply.parameter("delay", "seconds") * self.time_scale):
            return True
        if reply.has("close-before"):
            return True
        close = self.request.wants_close() or reply.has("connection-close")
        self._send(self._head(close) + self._framed_body())
        return close or reply.has("close-after")

    def _head(self, close):
        reply = self.reply
        fields = []
        if reply.has("tolvex-response"):
            fields.append(("TolvexResponse", reply.parameter("tolvex-response", "value")))
        if reply.has("chunked"):
            fields.append(("Transfer-Encoding", "chunked"))
        else:
            fields.append(("Content-Length", str(len(reply.body))))
        if not reply.has("no-connection-header") or close:
            fields.append(("Connection", "close" if close else "keep-alive"))
        status_line = "HTTP/1.1 %d %s" % (reply.status, standin.reason(reply.status))
        return ("\r\n".join([status_line] + ["%s: %s" % field for field in fields]) + "\r\n\r\n").encode("latin-1")

    def _framed_body(self):
        body = self.reply.body
        if not self.reply.has("chunked"):
            return body
        size = self.reply.parameter("chunked", "chunk")
        chunks = [b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size]) for i in range(0, len(body), size)]
        return b"".join(chunks) + b"0\r\n\r\n"

    def _send(self, data):
        if not self.reply.has("single-byte"):
            self.sock.sendall(data)
            return
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for index in range(len(data)):
            if index and self.wait(SINGLE_BYTE_PAUSE_SECONDS):
                return
            self.sock.sendall(data[index:index + 1])


def load_config(text):
    """The --tolvex argument, a JSON object or the path of a file holding one:
    (the object, the folder relative file names in it start from: the
    file's folder, else the working folder)."""
    try:
        folder = os.getcwd()
        if not text.lstrip().startswith("{"):
            with open(text, encoding="utf-8") as source:
                folder = os.path.dirname(os.path.abspath(text))
                text = source.read()
        return json.loads(text), folder
    except OSError as error:
        raise ControlError(str(error)) from None
    except ValueError as error:
        raise ControlError("not JSON: %s" % error) from None
