"""The program's web page in headless Chromium as a machine of the runner
(runner.py; the interface is described in pc_dosbox.py).

Each run makes the program's web folder (webfolder.py: the page, the engine
from web/node_modules, drive C: with the program's files, drive D: with the
runner's batch RUN.BAT, SCRDUMP.COM, TEE.COM and the extra files), serves it
from a static file server of its own on 127.0.0.1 (a thread, a free port),
and opens it in headless Chromium (Debian's chromium) driven through the
DevTools protocol (cdp.py). The batch is DOSBox's (pc_dosbox._run_bat): the
same markers and files, read back through the page (kbisrRead) before the
browser is closed.

Keys are real browser key events (Input.dispatchKeyEvent, key down and key
up with the code a browser gives), which the page hands to the engine;
DOSBox in the engine repeats a held key itself. A `chord ctrl+alt+Delete`,
which no browser lets a page see, is a click on the page's CTRL+ALT+DEL
button. Screenshots are the browser's own (Page.captureScreenshot of the
page's screen), taken back to the engine's frame size: the page scales by
whole multiples without smoothing, so every n-th pixel is the frame's.
"""

import base64
import functools
import http.server
import json
import os
import threading
import time

import cdp
import png
import pngwrite
import runner
import webfolder
from pc_dosbox import _run_bat
from runner import POLL, SCRDUMP, TEE

CHORD_GAP = 0.012     # seconds between a chord's events (xdotool's default delay)
# The browser's window: room for the page's header and footer and the screen
# at twice 320 x 200 (mode 13h); a 640 x 400 text screen is drawn once.
WINDOW = (960, 720)
LOOK_EVERY = 0.1      # seconds between looks at the page's state while waiting

# X keysym -> (KeyboardEvent.code, key, Windows virtual key code), as Chromium
# on a US keyboard gives them.
KEYS = {
    "space": ("Space", " ", 0x20), "minus": ("Minus", "-", 0xBD), "equal": ("Equal", "=", 0xBB),
    "bracketleft": ("BracketLeft", "[", 0xDB), "bracketright": ("BracketRight", "]", 0xDD),
    "backslash": ("Backslash", "\\", 0xDC), "semicolon": ("Semicolon", ";", 0xBA),
    "apostrophe": ("Quote", "'", 0xDE), "grave": ("Backquote", "`", 0xC0),
    "comma": ("Comma", ",", 0xBC), "period": ("Period", ".", 0xBE), "slash": ("Slash", "/", 0xBF),
    "Tab": ("Tab", "Tab", 0x09), "Return": ("Enter", "Enter", 0x0D),
    "BackSpace": ("Backspace", "Backspace", 0x08), "Escape": ("Escape", "Escape", 0x1B),
    "Shift_L": ("ShiftLeft", "Shift", 0x10), "Shift_R": ("ShiftRight", "Shift", 0x10),
    "Control_L": ("ControlLeft", "Control", 0x11), "Control_R": ("ControlRight", "Control", 0x11),
    "Alt_L": ("AltLeft", "Alt", 0x12), "Alt_R": ("AltRight", "Alt", 0x12),
    "Super_L": ("MetaLeft", "Meta", 0x5B), "Super_R": ("MetaRight", "Meta", 0x5C),
    "Caps_Lock": ("CapsLock", "CapsLock", 0x14), "Num_Lock": ("NumLock", "NumLock", 0x90),
    "Scroll_Lock": ("ScrollLock", "ScrollLock", 0x91),
    "Insert": ("Insert", "Insert", 0x2D), "Delete": ("Delete", "Delete", 0x2E),
    "Home": ("Home", "Home", 0x24), "End": ("End", "End", 0x23),
    "Prior": ("PageUp", "PageUp", 0x21), "Page_Up": ("PageUp", "PageUp", 0x21),
    "Next": ("PageDown", "PageDown", 0x22), "Page_Down": ("PageDown", "PageDown", 0x22),
    "Left": ("ArrowLeft", "ArrowLeft", 0x25), "Up": ("ArrowUp", "ArrowUp", 0x26),
    "Right": ("ArrowRight", "ArrowRight", 0x27), "Down": ("ArrowDown", "ArrowDown", 0x28),
    "KP_Enter": ("NumpadEnter", "Enter", 0x0D), "KP_Divide": ("NumpadDivide", "/", 0x6F),
    "KP_Multiply": ("NumpadMultiply", "*", 0x6A), "KP_Subtract": ("NumpadSubtract", "-", 0x6D),
    "KP_Add": ("NumpadAdd", "+", 0x6B), "KP_Decimal": ("NumpadDecimal", "Delete", 0x2E),
    "KP_Delete": ("NumpadDecimal", "Delete", 0x2E),
    "KP_Insert": ("Numpad0", "Insert", 0x2D), "KP_End": ("Numpad1", "End", 0x23),
    "KP_Down": ("Numpad2", "ArrowDown", 0x28), "KP_Next": ("Numpad3", "PageDown", 0x22),
    "KP_Page_Down": ("Numpad3", "PageDown", 0x22), "KP_Left": ("Numpad4", "ArrowLeft", 0x25),
    "KP_Begin": ("Numpad5", "Clear", 0x0C), "KP_Right": ("Numpad6", "ArrowRight", 0x27),
    "KP_Home": ("Numpad7", "Home", 0x24), "KP_Up": ("Numpad8", "ArrowUp", 0x26),
    "KP_Prior": ("Numpad9", "PageUp", 0x21), "KP_Page_Up": ("Numpad9", "PageUp", 0x21),
    "Pause": ("Pause", "Pause", 0x13), "Print": ("PrintScreen", "PrintScreen", 0x2C),
}
KEYS.update({c: (f"Key{c.upper()}", c, ord(c.upper())) for c in "abcdefghijklmnopqrstuvwxyz"})
KEYS.update({str(d): (f"Digit{d}", str(d), 0x30 + d) for d in range(10)})
# The keypad's digits as with NUM LOCK off (as on the other machines' X
# server): the same keys, the same scan codes.
KEYS.update({f"KP_{d}": (f"Numpad{d}", k, vk) for d, (_, k, vk) in enumerate(
    [KEYS[s] for s in ("KP_Insert", "KP_End", "KP_Down", "KP_Next", "KP_Left", "KP_Begin",
                       "KP_Right", "KP_Home", "KP_Up", "KP_Prior")])})
KEYS.update({f"F{n}": (f"F{n}", f"F{n}", 0x6F + n) for n in range(1, 13)})
# The chord a page cannot see: the page's button sends it.
BUTTON_CHORD = [(True, "Control_L"), (True, "Alt_L"), (True, "Delete"),
                (False, "Delete"), (False, "Alt_L"), (False, "Control_L")]
MODIFIERS = {"Alt_L": 1, "Alt_R": 1, "Control_L": 2, "Control_R": 2, "Super_L": 4,
             "Super_R": 4, "Shift_L": 8, "Shift_R": 8}


class Keyboard:
    """Browser key events of X keysyms, with the modifiers held so far."""

    def __init__(self):
        self.modifiers = 0

    def event(self, down, key):
        """The Input.dispatchKeyEvent command (method, params) of one event."""
        code, text, vk = KEYS[key]
        bit = MODIFIERS.get(key, 0)
        if down:
            self.modifiers |= bit
        params = {"type": ("keyDown" if len(text) == 1 else "rawKeyDown") if down else "keyUp",
                  "code": code, "key": text, "windowsVirtualKeyCode": vk,
                  "modifiers": self.modifiers}
        if down and len(text) == 1:
            params["text"] = text
        if key.startswith("KP_"):
            params["location"] = 3
        elif key.endswith("_L") or key.endswith("_R"):
            params["location"] = 1 if key.endswith("_L") else 2
        if not down:
            self.modifiers &= ~bit
        return "Input.dispatchKeyEvent", params


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass


def serve(directory):
    """A static file server of the folder on 127.0.0.1 (a free port), in a
    thread; the server (shutdown() stops it) and the folder's URL."""
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                          functools.partial(_Quiet, directory=directory))
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv, f"http://127.0.0.1:{srv.server_address[1]}/"


class Machine:
    SETTINGS = {}
    title = "Chromium (the web page)"
    LAST_LOOK = 20

    @staticmethod
    def unsendable(steps):
        return runner.keys_without(steps, KEYS.__contains__, KEYS, "browser")

    @staticmethod
    def check(com_dir, dos_dir):
        if cdp.chromium_path() is None:
            raise FileNotFoundError("chromium not found: apt-get install chromium "
                                    "(or set KBISR_CHROMIUM)")
        try:
            webfolder.engine_dir()
        except webfolder.FolderError as e:
            raise FileNotFoundError(str(e)) from None

    def __init__(self, clock, rundir, job):
        self.clock = clock
        self.log = clock.log
        self.rundir = rundir
        self.job = job
        self.site = os.path.join(rundir, "site")
        self.cdir = os.path.join(rundir, "C")
        self.browser = None
        self.page = None
        self.server = None
        self.url = None
        self.state = {}
        self.pulled = False
        self.keyboard = Keyboard()
        self.looked = 0.0
        self.unsettled = 0       # key events sent since the last settle()
        self.last_sent = 0.0     # host time of the last key events

    # ------------------------------------------------------------ setting up

    def prepare(self):
        j = self.job
        d_files = dict(j.extra)
        scrdump = None
        if j.scrdump is not None:
            d_files[SCRDUMP] = j.scrdump
            scrdump = "D:\\" + SCRDUMP
        if j.tee:
            d_files[TEE] = j.tee
        batch = _run_bat(j.name, j.redirect, j.pre, j.post, scrdump, j.args, bool(j.tee))
        webfolder.make(j.com, self.site, batch=batch, d_files=d_files, c_files=j.drive)
        return {n: runner._fingerprint(os.path.join(self.site, "c", n)) for n in j.drive}

    def start(self, pids):
        self.server, self.url = serve(self.site)
        self.log(f"web folder {self.site} served at {self.url}")
        self.browser = cdp.Browser.start(self.log, *WINDOW)
        pids["chromium"] = self.browser.proc.pid
        self.page = self.browser.page()
        for domain in ("Page", "Runtime", "Network"):
            self.page.call(f"{domain}.enable")
        self.page.call("Page.navigate", url=self.url + "index.html")

    # ------------------------------------------------------------ where it is

    def _look(self):
        self.looked = time.monotonic()
        if self.browser is None or not self.browser.alive():
            return self.state
        try:
            v = self.page.evaluate("JSON.stringify(window.kbisr || null)")
        except cdp.CDPError as e:
            self.log(f"page: {e}")
            return self.state
        if v and v != "null":
            new = json.loads(v)
            if new.get("state") != self.state.get("state"):
                self.log(f"page: {new.get('state')}"
                         + (f" ({new['error']})" if new.get("error") else ""))
            self.state = new
        return self.state

    def alive(self):
        if time.monotonic() - self.looked > LOOK_EVERY:
            self._look()
        return (self.browser is not None and self.browser.alive()
                and self.state.get("state") not in ("failed", "ended"))

    def program_started(self):
        return self._look().get("state") in ("running", "ended")

    def program_ended(self):
        return bool(self._look().get("programEnded"))

    def run_over(self):
        return self._look().get("state") == "ended"

    def restarted(self):
        return False

    def finish(self):
        self.log("run finished" if self.run_over() else
                 f"the page stopped: {self.state.get('state')} {self.state.get('error') or ''}")

    # ------------------------------------------------------------ keys

    def open_keyboard(self):
        return True

    def _click_chord_button(self):
        box = self.page.evaluate("(() => { const r = document.getElementById('chord')"
                                 ".getBoundingClientRect(); return [r.x + r.width / 2, "
                                 "r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.page.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1],
                           button="left", clickCount=1)
        self.log("chord ctrl+alt+Delete: the page's CTRL+ALT+DEL button clicked")

    def keys(self, events, together=False):
        if not self.alive():
            return
        self.unsettled += len(events)
        self.last_sent = time.monotonic()
        try:
            if list(events) == BUTTON_CHORD:
                self._click_chord_button()
                return
            if together:
                # Sent back to back, answers awaited after: the page hands
                # them to the engine in one go, as a tap's press and release
                # that land within one pass of a program.
                self.page.call_many([self.keyboard.event(down, key) for down, key in events])
                return
            for i, (down, key) in enumerate(events):
                if i:
                    self.clock.sleep(CHORD_GAP)
                method, params = self.keyboard.event(down, key)
                self.page.call(method, **params)
        except cdp.CDPError as e:
            self.log(f"keys: {e}")

    def tick(self, end):
        return None      # DOSBox in the engine repeats a held key itself

    def script_over(self):
        pass

    # ------------------------------------------------------------ the screen

    def settle(self):
        """Before a shot, the program has caught up with the keys sent since
        the last one: as in DOSBox, which the engine is and which shows
        neither its keyboard's queue nor the guest's time, runner.settle_timed's
        pace (the page draws each frame the engine gives it)."""
        n, self.unsettled = self.unsettled, 0
        runner.settle_timed(self.clock, self.last_sent, n)

    def screenshot(self, path):
        """The browser's picture of the page's screen, taken back to the
        frame's own size (every n-th pixel of a whole-multiple scale)."""
        try:
            box = self.page.evaluate(
                "(() => { const c = document.getElementById('screen'); const r = "
                "c.getBoundingClientRect(); return [r.x, r.y, r.width, r.height, c.width, "
                "c.height]; })()")
            x, y, w, h, fw, fh = box
            shot = self.page.call("Page.captureScreenshot", format="png",
                                  clip={"x": x, "y": y, "width": w, "height": h, "scale": 1})
        except cdp.CDPError as e:
            self.log(f"screenshot: {e}")
            return False
        raw = os.path.join(self.rundir, "browser-shot.png")
        with open(raw, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        img = png.read(raw)
        n = img.width // fw
        if n < 1 or img.width != n * fw or img.height != n * fh:
            self.log(f"screenshot: {img.width} x {img.height} is no whole multiple of "
                     f"the frame's {fw} x {fh}")
            return False
        rows = [b"".join(bytes(img.pixel(x * n, y * n)) for x in range(fw)) for y in range(fh)]
        pngwrite.write(path, fw, fh, rows)
        return True

    def text_screen(self):
        return None      # the screen is in the screenshot; SCRDUMP's after the run

    def where(self, resume=False):
        return ["where: not known in the browser's engine (it shows no CPU registers "
                "nor memory; --pc qemu tells where a hung program stands)"]

    # ------------------------------------------------------------ the end

    def _read(self, path):
        try:
            b64 = self.page.evaluate(f"kbisrRead({json.dumps(path)})", await_promise=True)
        except cdp.CDPError as e:
            self.log(f"reading {path}: {e}")
            return None
        return base64.b64decode(b64) if b64 is not None else None

    def _pull(self):
        """The run's files out of the page, while it is there: drive C: into
        C/, the batch's .TXT files into the run directory."""
        if self.pulled or self.browser is None or not self.browser.alive():
            return
        self.pulled = True
        os.makedirs(self.cdir, exist_ok=True)
        try:
            tree = self.page.evaluate("(async () => { const t = await window.kbisrTree(); "
                                      "return t; })()", await_promise=True) or {}
        except cdp.CDPError as e:
            self.log(f"the page's files: {e}")
            return
        for name in tree.get("c", []):
            data = self._read("c/" + name)
            if data is not None:
                with open(os.path.join(self.cdir, name.upper()), "wb") as f:
                    f.write(data)
        for name in tree.get("d", []):
            if name.upper().endswith(".TXT"):
                data = self._read("d/" + name)
                if data is not None:
                    with open(os.path.join(self.rundir, name.upper()), "wb") as f:
                        f.write(data)

    def end(self):
        try:
            self._pull()
        finally:
            if self.browser is not None:
                self.browser.close()
                self.log("Chromium closed")
            if self.server is not None:
                self.server.shutdown()
                self.server.server_close()

    def completed(self):
        return self.state.get("state") == "ended"

    def collect(self):
        after = {}
        if os.path.isdir(self.cdir):
            for f in sorted(os.listdir(self.cdir)):
                after.setdefault(f.upper(), os.path.join(self.cdir, f))
        return self.rundir, after

    def why_no_status(self):
        return f"the page: {self.state}"

    def cleanup(self):
        pass
