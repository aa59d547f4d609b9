"""The Tolvex stand-in's model of the server's working: the devices it knows
(each with its own copy of the device's store), the session cookies it
issued, the device authentication, the firmware query and the firmware
access conversations it drives, the accounts it logs in and its ping
answers. origin.py's docstring describes what a client sees of it.

TolvexService owns one ServerModel and calls it under its own lock, one
request at a time, so the model keeps no lock of its own. A conversation is
keyed by the device's serial number (ESN): the device answers of a
conversation (AUTH RRSP) are matched by their BARC, whatever connection
brings them; the firmware access acknowledgement and report, which carry no
BARC, are matched through the session cookie of the device's authentication.
"""

import hashlib
import os
import secrets
import struct

import tolvex_codec as codec

IMAGE_LIMIT = 16 * 1024 * 1024
IDENTITY_ADDRESS = 0x0000
IDENTITY_LENGTH = 64
NONCE_ADDRESS = 0x0100
NONCE_LENGTH = 16
COOKIE_PREFIX = "SESSION_ID="
# What a "crlf" finish appends to the cookie: a header a careless client would send on.
CRLF_TAIL = "\r\nX-Injected: 1"

FIRMWARE_NOT_FOUND = 8     # hump result of a firmware query for a version the server does not have
REFUSED = 253              # hump result of a refused authentication
FORBIDDEN = 254            # hump result of a request without an issued cookie
USER_NOT_FOUND = 176
WRONG_PASSWORD = 177

WRITE_COMMANDS = ("WRTE", "WRTV")
PING_MODES = ("echo", "wait", "short-wait", "empty-wait")
FINISH_FORMS = ("session", "crlf")
COOKIE_REFUSALS = (FORBIDDEN, 403, 503)

# The model's settings and their defaults, added to the service's.
MODEL_DEFAULTS = {
    "devices": [],
    "scripts": {},
    "access_script": None,
    "getl_script": None,
    "getv_script": None,
    "skru_oper": 1,
    "skru_notice": "A firmware update is ready for your device.",
    "auth_wait": 0,
    "finish": "session",
    "refusal": "This device may not use the service.",
    "no_cookie": FORBIDDEN,
    "accounts": None,
    "ping": "echo",
    "ping_wait": 60,
}


class ControlError(Exception):
    """A setting or control line the stand-in cannot follow; it is answered
    with the reason."""


def expect(condition, why):
    if not condition:
        raise ControlError(why)


def integer(value, low, high, what):
    expect(isinstance(value, int) and not isinstance(value, bool) and low <= value <= high,
           "%s must be an integer from %d to %d" % (what, low, high))
    return value


def _text(value, what):
    expect(isinstance(value, str), "%s must be a string" % what)
    return value


def read_file(path, what):
    """The bytes of a file a setting names, at most 16 MiB; what names its
    kind in the error."""
    try:
        with open(path, "rb") as source:
            data = source.read(IMAGE_LIMIT + 1)
    except OSError as error:
        raise ControlError("%s %s: %s" % (what, path, error.strerror)) from None
    expect(len(data) <= IMAGE_LIMIT, "%s %s is over 16 MiB" % (what, path))
    return data


def read_image(path):
    """The bytes of an image file: the file is the bytes, from address 0 on."""
    return read_file(path, "image")


class DeviceStore:
    """The server's copy of one device's store, changed by the writes the
    server sends, so that later reads are checked against it."""

    def __init__(self, esn, firmware, data):
        self.esn = esn
        self.firmware = firmware
        self.data = bytearray(data)

    def read(self, address, length):
        """The bytes at address, None when they lie outside the store."""
        if address + length > len(self.data):
            return None
        return bytes(self.data[address:address + length])

    def write(self, address, data):
        """False when the bytes would lie outside the store (nothing written)."""
        if address + len(data) > len(self.data):
            return False
        self.data[address:address + len(data)] = data
        return True

    def summary(self):
        return {"esn": self.esn, "size": len(self.data), "sha256": hashlib.sha256(self.data).hexdigest()}


class Script:
    """A firmware script: write the image at address in blocks, so many
    blocks an answer, each answer that continues ending with a READ of its
    last block, and (finish) a FIRM SKRD with result 0 at the end."""

    def __init__(self, name, spec, folder):
        expect(isinstance(spec, dict), "script %s must be an object" % name)
        known = {"image", "address", "block", "per_answer", "write", "finish"}
        expect(set(spec) <= known, "script %s: unknown key among %s" % (name, sorted(spec)))
        self.name = name
        self.image = read_image(os.path.join(folder, _text(spec.get("image"), "script image")))
        self.address = integer(spec.get("address", 0), 0, 0xFFFFFFFF, "script address")
        self.block = integer(spec.get("block", 1024), 1, IMAGE_LIMIT, "script block")
        self.per_answer = integer(spec.get("per_answer", 16), 1, 1 << 16, "script per_answer")
        self.write = spec.get("write", "WRTE")
        expect(self.write in WRITE_COMMANDS, "script write must be WRTE or WRTV")
        self.finish = spec.get("finish", True)
        expect(isinstance(self.finish, bool), "script finish must be true or false")
        expect(self.address + len(self.image) <= 0x100000000, "script %s ends past 32-bit addresses" % name)

    def blocks(self):
        return [(self.address + at, self.image[at:at + self.block]) for at in range(0, len(self.image), self.block)]


class Account:
    def __init__(self, spec):
        expect(isinstance(spec, dict), "an account must be an object")
        self.name = _text(spec.get("name"), "account name").encode("utf-8")
        self.password = _text(spec.get("password"), "account password").encode("utf-8")
        self.user_id = _text(spec.get("id"), "account id")
        expect(self.user_id.isascii() and self.user_id.isdigit(), "account id must be decimal digits")
        self.mgck = _text(spec.get("mgck"), "account mgck")
        expect(len(self.mgck) == 16 and all(c in "0123456789abcdefABCDEF" for c in self.mgck),
                "account mgck must be 16 hexadecimal digits")
        groups = spec.get("groups", [])
        expect(isinstance(groups, list) and all(isinstance(g, str) and g and "\0" not in g for g in groups),
                "account groups must be non-empty names without NUL")
        self.groups = [group.encode("utf-8") for group in groups]

    def answer(self):
        return codec.Hump("TNDR", "LOGN", [("USID", self.user_id.encode("ascii")), ("MGCK", self.mgck.encode("ascii")),
                                           ("GRPS", b"".join(g + b"\0" for g in self.groups) + b"\0")])


class Settings:
    """The model's settings, checked and with their files read."""

    def __init__(self, config, folder):
        self.devices, self.releases = self._devices(config["devices"], folder)
        scripts = config["scripts"]
        expect(isinstance(scripts, dict), "scripts must be an object of named scripts")
        self.scripts = {name: Script(name, spec, folder) for name, spec in scripts.items()}
        for key in ("access_script", "getl_script", "getv_script"):
            expect(config[key] is None or config[key] in self.scripts, "%s names no script" % key)
        self.access_script = self.scripts.get(config["access_script"])
        self.getl_script = self.scripts.get(config["getl_script"])
        self.getv_script = self.scripts.get(config["getv_script"])
        self.skru_oper = integer(config["skru_oper"], 0, 0xFFFFFFFF, "skru_oper")
        self.skru_notice = _text(config["skru_notice"], "skru_notice").encode("utf-8")
        self.auth_wait = integer(config["auth_wait"], 0, 0xFFFFFFFF, "auth_wait")
        self.finish = config["finish"]
        expect(self.finish in FINISH_FORMS, "finish must be session or crlf")
        self.refusal = _text(config["refusal"], "refusal").encode("utf-8")
        self.no_cookie = config["no_cookie"]
        expect(self.no_cookie in COOKIE_REFUSALS, "no_cookie must be 254, 403 or 503")
        accounts = config["accounts"]
        expect(accounts is None or isinstance(accounts, list), "accounts must be a list or null")
        self.accounts = None if accounts is None else [Account(spec) for spec in accounts]
        self.ping = config["ping"]
        expect(self.ping in PING_MODES, "ping must be one of %s" % ", ".join(PING_MODES))
        self.ping_wait = integer(config["ping_wait"], 0, 0xFFFFFFFF, "ping_wait")

    @staticmethod
    def _devices(devices, folder):
        expect(isinstance(devices, list), "devices must be a list")
        table = {}
        releases = {}
        for spec in devices:
            expect(isinstance(spec, dict), "a device must be an object")
            esn = integer(spec.get("esn"), 1, 0xFFFFFFFF, "device esn")
            expect(esn not in table, "device esn %d named twice" % esn)
            firmware = _text(spec.get("firmware"), "device firmware")
            path = os.path.join(folder, _text(spec.get("image"), "device image"))
            table[esn] = (firmware, path)
            known = spec.get("releases")
            expect(known is None or (isinstance(known, list) and all(isinstance(text, str) for text in known)),
                   "device releases must be a list of FWVR texts")
            if known is not None:
                releases[esn] = frozenset(text.encode("utf-8") for text in known)
        return table, releases


class Answer:
    """The model's answer to one request: humps and packet result byte, or
    an HTTP status (then no packet)."""

    def __init__(self, humps=(), packet_byte=0, status=None):
        self.humps = list(humps)
        self.packet_byte = packet_byte
        self.status = status


def u32_of(data):
    return struct.unpack("<I", data)[0] if data is not None and len(data) == 4 else None


class _Conversation:
    """A device conversation the server drives: the kind ("auth" or the
    script's request), what the next AUTH RRSP must hold, and what comes next."""

    def __init__(self, kind, script=None):
        self.kind = kind
        self.script = script
        self.blocks = script.blocks() if script else []
        self.next_block = 0
        self.expected = None   # (address, bytes)
        self.nonce = None


class ServerModel:
    def __init__(self):
        self._settings = None
        self._stores = {}
        self._cookies = {}           # issued cookie text -> ESN
        self._conversations = {}     # ESN -> _Conversation
        self._checks = {"passed": 0, "failed": 0, "failures": []}
        self._reports = []           # the hump result bytes of the client's FIRM SKRD

    def configure(self, config, folder, devices_set):
        """Takes the model settings of a whole configuration; ControlError and
        no change when one cannot be used. The stores are read again when
        devices_set (the devices were given) or at the first call."""
        settings = Settings(config, folder)
        stores = self._stores
        if devices_set or self._settings is None:
            stores = {esn: _store(esn, firmware, path) for esn, (firmware, path) in settings.devices.items()}
        self._settings = settings
        self._stores = stores

    def state(self):
        """What the "model" control line answers."""
        return {"devices": [self._stores[esn].summary() for esn in sorted(self._stores)],
                "cookies": [{"cookie": text, "esn": esn} for text, esn in self._cookies.items()],
                "conversations": [{"esn": esn, "kind": c.kind} for esn, c in sorted(self._conversations.items())],
                "checks": {"passed": self._checks["passed"], "failed": self._checks["failed"],
                           "failures": list(self._checks["failures"])},
                "reports": list(self._reports)}

    def forget_cookies(self):
        count = len(self._cookies)
        self._cookies.clear()
        return count

    def answer(self, hump, cookies, auth_mode, notes):
        """The answer to one request hump, or None when the model leaves it to
        the service's own answers. cookies are the request's Cookie header
        values; auth_mode the "auth" setting; notes gets a line for the log
        for each thing the model checked or decided."""
        handler = {
            ("AUTH", "BEGN"): self._auth_begin,
            ("AUTH", "RRSP"): self._read_response,
            ("TNDR", "GTFW"): self._firmware_query,
            ("FIRM", "SKRU"): self._access_ack,
            ("FIRM", "SKRD"): self._access_report,
            ("FIRM", "GETL"): self._firmware_update,
            ("FIRM", "GETV"): self._firmware_update,
            ("TNDR", "LOGN"): self._login,
            ("TNDR", "PING"): self._ping,
            ("TNDR", "NOOP"): self._ping,
        }.get(hump.tags())
        return None if handler is None else handler(hump, cookies, auth_mode, notes)

    # Authentication.

    def _auth_begin(self, hump, _cookies, auth_mode, notes):
        settings = self._settings
        if auth_mode == "refuse":
            notes.append("authentication refused by setting")
            return Answer([codec.Hump("AUTH", "BEGN", [("SRVS", settings.refusal)], REFUSED)])
        if auth_mode != "device":
            return None
        esn = u32_of(hump.attribute("BARC"))
        store = self._stores.get(esn)
        fwvr = hump.attribute("FWVR")
        if store is None or fwvr != store.firmware.encode("utf-8"):
            notes.append("authentication refused: %s" % ("unknown device" if store is None else
                                                          "FWVR %r, the device has %r" % (fwvr, store.firmware)))
            return Answer([codec.Hump("AUTH", "BEGN", [("SRVS", settings.refusal)], REFUSED)])
        conversation = _Conversation("auth")
        conversation.expected = (IDENTITY_ADDRESS, store.read(IDENTITY_ADDRESS, IDENTITY_LENGTH))
        self._conversations[esn] = conversation
        notes.append("esn %08x: authentication begins" % esn)
        return Answer([codec.Hump("AUTH", "BEGN"), _read("AUTH", IDENTITY_ADDRESS, IDENTITY_LENGTH)])

    def _read_response(self, hump, _cookies, auth_mode, notes):
        esn = u32_of(hump.attribute("BARC"))
        conversation = self._conversations.get(esn)
        if conversation is None:
            if auth_mode != "device":
                return None
            notes.append("AUTH RRSP matches no conversation")
            return Answer([codec.Hump("AUTH", "FNSH", result=REFUSED)])
        passed = self._check(esn, conversation, hump, notes)
        if conversation.kind == "auth":
            return self._auth_step(esn, conversation, passed, notes)
        return self._script_step(esn, conversation, passed, notes)

    def _check(self, esn, conversation, hump, notes):
        address, expected = conversation.expected
        data = hump.attribute("DATA")
        if hump.result != 0:
            why = "hump result %d" % hump.result
        elif data is None:
            why = "no DATA"
        elif data != expected:
            why = "DATA differs (%d bytes, %d expected)" % (len(data), len(expected))
        else:
            self._checks["passed"] += 1
            notes.append("esn %08x: read of 0x%x+%d matches" % (esn, address, len(expected)))
            return True
        self._checks["failed"] += 1
        self._checks["failures"].append({"esn": esn, "address": address, "why": why})
        notes.append("esn %08x: read of 0x%x+%d fails: %s" % (esn, address, len(expected), why))
        return False

    def _auth_step(self, esn, conversation, passed, notes):
        if not passed:
            del self._conversations[esn]
            return Answer([codec.Hump("AUTH", "FNSH", result=REFUSED)])
        store = self._stores[esn]
        if conversation.nonce is None:
            conversation.nonce = secrets.token_bytes(NONCE_LENGTH)
            store.write(NONCE_ADDRESS, conversation.nonce)
            conversation.expected = (NONCE_ADDRESS, conversation.nonce)
            return Answer([codec.Hump("AUTH", "WRTE", [("ADDR", codec.u32_bytes(NONCE_ADDRESS)),
                                                       ("DATA", conversation.nonce)]),
                           _read("AUTH", NONCE_ADDRESS, NONCE_LENGTH)])
        del self._conversations[esn]
        humps = []
        if self._settings.auth_wait:
            humps.append(codec.Hump("AUTH", "WAIT", [("DATA", codec.u32_bytes(self._settings.auth_wait))]))
        cookie = COOKIE_PREFIX + secrets.token_hex(16)
        if self._settings.finish == "crlf":
            text = cookie + CRLF_TAIL
            notes.append("esn %08x: authenticated; the cookie holds CR LF and is not issued" % esn)
        else:
            text = cookie
            self._cookies[cookie] = esn
            notes.append("esn %08x: authenticated, cookie issued" % esn)
        humps.append(codec.Hump("AUTH", "FNSH", [("TEXT", text.encode("latin-1"))]))
        return Answer(humps)

    def issued(self, cookie, esn):
        """Counts a cookie handed out by the service's own AUTH FNSH; esn
        None (no BARC) counts as 0."""
        self._cookies[cookie] = esn or 0

    def _session_esn(self, cookies):
        """The ESN of the first Cookie value that is a cookie this server issued."""
        for value in cookies:
            for text in [value.strip()] + [part.strip() for part in value.split(";")]:
                if text in self._cookies:
                    return self._cookies[text]
        return None

    # Firmware query and access.

    def _firmware_query(self, hump, cookies, _auth_mode, notes):
        esn = self._session_esn(cookies)
        if esn is None:
            refusal = self._settings.no_cookie
            notes.append("TNDR GTFW without an issued cookie: refused with %d" % refusal)
            if refusal == FORBIDDEN:
                return Answer([codec.Hump("TNDR", "GTFW", result=FORBIDDEN)])
            return Answer(status=refusal)
        releases = self._settings.releases.get(esn)
        wanted = hump.attribute("FWVR")
        if releases is not None and wanted not in releases:
            notes.append("esn %08x: no firmware %r for this device" % (esn, wanted))
            return Answer([codec.Hump("TNDR", "GTFW", result=FIRMWARE_NOT_FOUND)])
        notes.append("esn %08x: firmware access offered" % esn)
        return Answer([codec.Hump("FIRM", "SKRU", [("OPER", codec.u32_bytes(self._settings.skru_oper)),
                                                   ("NTFY", self._settings.skru_notice)])])

    def _access_ack(self, hump, cookies, _auth_mode, notes):
        esn = self._session_esn(cookies)
        if esn is None:
            notes.append("FIRM SKRU without an issued cookie: refused with %d" % FORBIDDEN)
            return Answer(packet_byte=FORBIDDEN)
        script = self._settings.access_script
        if script is None:
            notes.append("esn %08x: access acknowledged, no script" % esn)
            return Answer()
        notes.append("esn %08x: access acknowledged, script %s" % (esn, script.name))
        return self._start_script(esn, "access", script, [], notes)

    def _access_report(self, hump, cookies, _auth_mode, notes):
        self._reports.append(hump.result)
        esn = self._session_esn(cookies)
        if esn is not None and esn in self._conversations and self._conversations[esn].kind != "auth":
            del self._conversations[esn]
        notes.append("FIRM SKRD from the client, result %d" % hump.result)
        return Answer()

    def _firmware_update(self, hump, _cookies, _auth_mode, notes):
        command = codec.tag_text(hump.command)
        script = self._settings.getl_script if command == "GETL" else self._settings.getv_script
        esn = u32_of(hump.attribute("BARC"))
        if script is None or esn is None:
            return None
        notes.append("esn %08x: FIRM %s, script %s" % (esn, command, script.name))
        return self._start_script(esn, command.lower(), script, [codec.Hump("FIRM", command)], notes)

    def _start_script(self, esn, kind, script, humps, notes):
        conversation = _Conversation(kind, script)
        self._conversations[esn] = conversation
        return self._script_answer(esn, conversation, humps, notes)

    def _script_step(self, esn, conversation, passed, notes):
        if not passed:
            conversation.next_block = len(conversation.blocks)
        return self._script_answer(esn, conversation, [], notes)

    def _script_answer(self, esn, conversation, humps, notes):
        """The next blocks with a READ of the last one, or the end."""
        script = conversation.script
        batch = conversation.blocks[conversation.next_block:conversation.next_block + script.per_answer]
        if not batch:
            del self._conversations[esn]
            notes.append("esn %08x: script %s ends" % (esn, script.name))
            if script.finish:
                humps.append(codec.Hump("FIRM", "SKRD"))
            return Answer(humps)
        conversation.next_block += len(batch)
        store = self._stores.get(esn)
        for address, data in batch:
            humps.append(codec.Hump("FIRM", script.write, [("ADDR", codec.u32_bytes(address)), ("DATA", data)]))
            if store is not None and not store.write(address, data):
                notes.append("esn %08x: write at 0x%x lies outside the store" % (esn, address))
        address, data = batch[-1]
        conversation.expected = (address, data)
        humps.append(_read("FIRM", address, len(data)))
        return Answer(humps)

    # Accounts and ping.

    def _login(self, hump, _cookies, _auth_mode, notes):
        accounts = self._settings.accounts
        if accounts is None:
            return None
        user, password, user_id = hump.attribute("USER"), hump.attribute("PASS"), hump.attribute("USID")
        if user is not None:
            account = next((a for a in accounts if a.name == user), None)
            if account is not None and account.password != password:
                notes.append("login by name: wrong password")
                return Answer([codec.Hump("TNDR", "LOGN", result=WRONG_PASSWORD)])
        else:
            account = next((a for a in accounts if user_id is not None and a.user_id.encode("ascii") == user_id), None)
        if account is None:
            notes.append("login: no such account")
            return Answer([codec.Hump("TNDR", "LOGN", result=USER_NOT_FOUND)])
        notes.append("login of account %s" % account.user_id)
        return Answer([account.answer()])

    def _ping(self, hump, _cookies, _auth_mode, _notes):
        settings = self._settings
        if settings.ping == "echo":
            return None
        wait = codec.u32_bytes(settings.ping_wait)
        data = {"wait": wait, "short-wait": wait[:2], "empty-wait": b""}[settings.ping]
        return Answer([codec.Hump(hump.system, hump.command, [("WAIT", data)])])


def _store(esn, firmware, path):
    data = read_image(path)
    expect(len(data) >= NONCE_ADDRESS + NONCE_LENGTH,
            "image %s is shorter than the identity and nonce areas (%d bytes)" % (path, NONCE_ADDRESS + NONCE_LENGTH))
    return DeviceStore(esn, firmware, data)


def _read(system, address, length):
    return codec.Hump(system, "READ", [("ADDR", codec.u32_bytes(address)), ("DATA", codec.u32_bytes(length))])
