"""Headless Chromium driven through the DevTools protocol, standard library
only: the browser started with a private profile, one page target, commands
with their answers, and the page's events.

    b = cdp.Browser.start(log)           # /usr/bin/chromium or $KBISR_CHROMIUM
    page = b.page()                      # a new tab, attached (flat session)
    page.call("Page.navigate", url=...)
    page.events("Network.requestWillBeSent")   # the events seen so far
    b.close()

The websocket is a small client of its own (RFC 6455: masked frames out,
fragmented and long frames in, ping answered); one reader thread hands each
answer to its caller and keeps the events.
"""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import urllib.parse

CALL_TIMEOUT = 30    # seconds one command may take
START_TIMEOUT = 30   # seconds Chromium may take to open its DevTools port


class CDPError(RuntimeError):
    pass


def chromium_path():
    """Chromium: $KBISR_CHROMIUM, else chromium (or chromium-browser) on PATH."""
    given = os.environ.get("KBISR_CHROMIUM")
    if given:
        return given if os.path.isfile(given) else None
    for name in ("chromium", "chromium-browser"):
        p = shutil.which(name)
        if p:
            return p
    return None


class WebSocket:
    def __init__(self, url, timeout=CALL_TIMEOUT):
        u = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        req = (f"GET {u.path} HTTP/1.1\r\nHost: {u.hostname}:{u.port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(req.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise CDPError("DevTools closed the connection during the handshake")
            head += chunk
        head, self.buf = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise CDPError(f"DevTools refused the websocket: {head[:200]!r}")
        self.sock.settimeout(None)
        self.lock = threading.Lock()

    def _exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(max(65536, n - len(self.buf)))
            if not chunk:
                raise EOFError("websocket closed")
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def send(self, text, opcode=1):
        data = text.encode() if isinstance(text, str) else text
        n = len(data)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        with self.lock:
            self.sock.sendall(head + mask + body)

    def recv(self):
        """The next whole text message (str); EOFError when closed."""
        parts = []
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if b1 & 0x80 else None
            data = self._exact(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            op = b0 & 0x0F
            if op == 8:
                raise EOFError("websocket closed")
            if op == 9:
                self.send(data, opcode=10)
                continue
            if op == 10:
                continue
            parts.append(data)
            if b0 & 0x80:
                return b"".join(parts).decode("utf-8", "replace")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Session:
    """One target's flat session: call() its commands, events() its events."""

    def __init__(self, browser, session_id):
        self.browser = browser
        self.id = session_id

    def call(self, method, timeout=CALL_TIMEOUT, **params):
        return self.browser.call(method, timeout=timeout, session=self.id, **params)

    def call_many(self, commands, timeout=CALL_TIMEOUT):
        return self.browser.call_many(commands, timeout=timeout, session=self.id)

    def events(self, method=None):
        return [e for e in self.browser.events_of(self.id)
                if method is None or e["method"] == method]

    def evaluate(self, expression, timeout=CALL_TIMEOUT, await_promise=False):
        """The value of a JavaScript expression in the page (returned by value)."""
        r = self.call("Runtime.evaluate", timeout=timeout, expression=expression,
                      returnByValue=True, awaitPromise=await_promise)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            raise CDPError(f"{expression[:80]}: {d.get('exception', {}).get('description') or d.get('text')}")
        return r["result"].get("value")


class Browser:
    def __init__(self, proc, ws, profile, log):
        self.proc = proc
        self.ws = ws
        self.profile = profile
        self.log = log
        self.next_id = 0
        self.answers = {}
        self.events = []
        self.cond = threading.Condition()
        self.closed = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    @classmethod
    def start(cls, log, width=800, height=600, args=()):
        exe = chromium_path()
        if exe is None:
            raise FileNotFoundError("chromium not found (apt-get install chromium, or set "
                                    "KBISR_CHROMIUM)")
        profile = tempfile.mkdtemp(prefix="kbisr-chromium-")
        cmd = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--no-default-browser-check", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-extensions",
               "--mute-audio", "--remote-debugging-port=0", "--remote-allow-origins=*",
               # A page in the background keeps its timers and frames running.
               "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
               "--disable-backgrounding-occluded-windows",
               f"--user-data-dir={profile}", f"--window-size={width},{height}", *args]
        # Chromium refuses to run as root without its sandbox switched off.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            cmd.append("--no-sandbox")
        errlog = open(os.path.join(profile, "chromium.log"), "wb")
        proc = subprocess.Popen(cmd + ["about:blank"], stdin=subprocess.DEVNULL,
                                stdout=errlog, stderr=errlog)
        errlog.close()
        port_file = os.path.join(profile, "DevToolsActivePort")
        end = time.monotonic() + START_TIMEOUT
        while True:
            try:
                with open(port_file) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[1]:
                    break
            except OSError:
                pass
            if proc.poll() is not None or time.monotonic() > end:
                tail = b""
                try:
                    with open(os.path.join(profile, "chromium.log"), "rb") as f:
                        tail = f.read()[-1500:]
                except OSError:
                    pass
                cls._kill(proc)
                shutil.rmtree(profile, ignore_errors=True)
                raise CDPError("Chromium did not open its DevTools port: "
                               + tail.decode("utf-8", "replace"))
            time.sleep(0.05)
        url = f"ws://127.0.0.1:{lines[0].strip()}{lines[1].strip()}"
        log(f"Chromium pid {proc.pid}, DevTools {url}")
        return cls(proc, WebSocket(url), profile, log)

    def _read(self):
        try:
            while True:
                msg = json.loads(self.ws.recv())
                with self.cond:
                    if "id" in msg:
                        self.answers[msg["id"]] = msg
                    else:
                        self.events.append(msg)
                    self.cond.notify_all()
        except (EOFError, OSError, ValueError):
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def call(self, method, timeout=CALL_TIMEOUT, session=None, **params):
        return self.call_many([(method, params)], timeout, session)[0]

    def call_many(self, commands, timeout=CALL_TIMEOUT, session=None):
        """Commands ((method, params) each) sent back to back, before any
        answer is awaited; their results in order."""
        ids = []
        for method, params in commands:
            with self.cond:
                self.next_id += 1
                ids.append(self.next_id)
            msg = {"id": ids[-1], "method": method, "params": params}
            if session:
                msg["sessionId"] = session
            self.ws.send(json.dumps(msg))
        end = time.monotonic() + timeout
        results = []
        for n, (method, _) in zip(ids, commands):
            with self.cond:
                while n not in self.answers:
                    left = end - time.monotonic()
                    if self.closed:
                        raise CDPError(f"{method}: the browser closed")
                    if left <= 0:
                        raise CDPError(f"{method}: no answer in {timeout}s")
                    self.cond.wait(left)
                ans = self.answers.pop(n)
            if "error" in ans:
                raise CDPError(f"{method}: {ans['error'].get('message')}")
            results.append(ans.get("result", {}))
        return results

    def events_of(self, session):
        with self.cond:
            return [e for e in self.events if e.get("sessionId") == session]

    def page(self, url="about:blank"):
        """A new tab, attached in a flat session."""
        target = self.call("Target.createTarget", url=url)["targetId"]
        sid = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        return Session(self, sid)

    def alive(self):
        return self.proc.poll() is None and not self.closed

    @staticmethod
    def _kill(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("Browser.close", timeout=5)
                self.proc.wait(5)
            except (CDPError, OSError, subprocess.TimeoutExpired):
                pass
        self._kill(self.proc)
        self.ws.close()
        shutil.rmtree(self.profile, ignore_errors=True)
