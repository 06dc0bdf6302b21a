"""FreeDOS on Bochs (its own BIOS, VGA BIOS and keyboard controller) as a
machine of the runner (runner.py; the interface is described in pc_dosbox.py).

The floppy and its batch are QEMU's (pc_qemu.py): a private copy of the same
FreeDOS boot floppy per run, the program's directory, the extra files,
QEMUCTL.COM and SCRDUMP.COM put on it and every file taken off after the run
with mtools, and an AUTOEXEC.BAT that runs the program through QEMUCTL.
QEMUCTL's markers reach Bochs's standard output through port E9h
(port_e9_hack), and its end writes "Shutdown" to port 8900h, which ends Bochs
("Shutdown port: shutdown requested" in its log). A second reset of the
machine in the log (CTRL+ALT+DEL reaching the BIOS, a triple fault, the reset
line) is a restart: Bochs is stopped then, before the batch runs again.

Bochs shows its screen in an X window (display_library x) on a private Xvfb;
keys are XTEST presses and releases by X key code to that window (xdotool
finds it and gives it the focus), which Bochs turns into scan codes through
its keymap. Bochs repeats no key: the most recently pressed key still down is
repeated here, as on QEMU. A screenshot is the window's VGA area, read from
Xvfb's frame buffer file (-fbdir); at a timeout the text screen is read from
guest memory through Bochs's debugger.
"""

import ctypes
import os
import re
import signal
import struct
import subprocess
import time

import pc_qemu
import pngwrite
import runner
from runner import _read, _start_xvfb, _stop

BIOS = "/usr/share/bochs/BIOS-bochs-latest"
VGA_BIOS = "/usr/share/bochs/VGABIOS-lgpl-latest"
BOCHS = "bochs-bin"
# Its US keymap knows the Windows and Menu keys, which its X window alone does not.
KEYMAP = "/usr/share/bochs/keymaps/x11-pc-us.map"
# Its X window (Debian's bochs-x), a pattern.
X_PLUGIN = "/usr/lib/*/bochs/plugins/libbx_x_gui.so*"

# A boot reaches the program's start in 0.45 s (6 runs at once: at most
# 0.55 s; 6 at once on 2 cores: at most 1.4 s); a machine silent for ten
# times that did not boot, and gets one more try on a fresh floppy.
BOOT_LIMIT = 15
BOOT_TRIES = 2
XDO_TIMEOUT = runner.XDO_TIMEOUT
WINDOW_TIMEOUT = 10   # seconds to wait for the Bochs window
SHOT_TIMEOUT = 10     # seconds the last look at a timeout may take
# A spare key code used for a repeat keeps its keysym this long after its
# press, and its "none" this long after its release: Bochs reads the keysym
# when it takes the event, which on a loaded host may be well after it was
# sent (seen within a few ms; five repeats' time to spare).
SPARE_SETTLE = 0.150
EXIT_GRACE = 5        # seconds Bochs gets to end after QEMUCTL's shutdown
CHORD_GAP = 0.012     # seconds between a chord's events (xdotool's default delay)
# Bochs's 8042 hands a byte over every serial_delay (2.5 ms, about a real
# keyboard's pace); a command waits for the bytes of the one before to leave
# its 16-byte buffer, which drops what does not fit.
SERIAL_DELAY_US = 2500
BYTE_GAP = SERIAL_DELAY_US / 1e6
TYPEMATIC_DELAY = pc_qemu.TYPEMATIC_DELAY
TYPEMATIC_RATE = pc_qemu.TYPEMATIC_RATE
# Bochs redraws its window from the VGA memory this many times a second (its
# default, 5, would leave a screenshot up to 200 ms behind a moving picture).
VGA_UPDATES = 30
# Bochs 2.7's X window: its header bar (buttons) above the VGA area and its
# status bar below, in pixels (measured on its window, inside its border).
HEADER_BAR = 32
STATUS_BAR = 18

# A restart, as Bochs's log shows it.
RESET = "bx_pc_system_c::Reset("
TRIPLE_FAULT = "3rd (13) exception with no resolution"
BIOS_BANNER = re.compile(r"\[BIOS  \] \$Revision:")
SHUTDOWN = "Shutdown port: shutdown requested"

# What Bochs and its debugger print on standard output besides the bytes of
# port E9h.
_NOISE = re.compile(r"^(=+$|\s+(Bochs x86 Emulator|Built from|Timestamp:)|Next at t=|"
                    r"\(\d+\)\.?\s?\[|Bochs is exiting|\[\w* *\] )")

# The scan code bytes of a make, for the pause between commands.
_E0 = {"Control_R", "Alt_R", "Super_L", "Super_R", "Menu", "Insert", "Delete", "Home", "End",
       "Prior", "Page_Up", "Next", "Page_Down", "Left", "Right", "Up", "Down", "KP_Enter",
       "KP_Divide"}


def _bytes(key, down):
    if key == "Pause":
        return 6 if down else 0
    if key == "Print":
        return 4
    return 2 if key in _E0 else 1


def _x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


try:
    _X11 = _x11()
except OSError:
    _X11 = None


def keysym(name):
    """The X keysym of a name (0 for none; the name itself without libX11)."""
    return _X11.XStringToKeysym(name.encode("ascii", "replace")) if _X11 else name


def _keymap_names():
    """The X keysym names in Bochs's keymap (the keys it turns into scan codes)."""
    try:
        with open(KEYMAP, encoding="ascii", errors="replace") as f:
            return sorted({w[-1][3:] for w in (line.split() for line in f)
                           if w and not w[0].startswith("#") and w[-1].startswith("XK_")})
    except OSError:
        return []


KEYMAP_NAMES = _keymap_names()
KEYSYMS = {keysym(n) for n in KEYMAP_NAMES} - {0}


class _XTest:
    """Key presses and releases by X key code through XTEST, on one
    connection to the display, each batch flushed at once. By code, not by
    keysym: xdotool given a keysym presses a left SHIFT before a right one
    and toggles NUM LOCK around a keypad key (and takes a number for a
    keysym, not a code); Bochs reads the keysym of the key itself."""

    def __init__(self, display):
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        _X11.XFlush.argtypes = [ctypes.c_void_p]
        _X11.XFree.argtypes = [ctypes.c_void_p]
        _X11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
        _X11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        _X11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_int)]
        _X11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        _X11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.c_void_p] * 7
        self.d = _X11.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError(f"cannot open the display {display}")
        self.codes = {}
        # Spare key codes for the repeats: (code, when it may change next).
        self.free = [(c, 0.0) for c in self._spare_codes()]
        self.down = []

    def code(self, name):
        if name not in self.codes:
            sym = keysym(name)
            self.codes[name] = _X11.XKeysymToKeycode(self.d, sym) if sym else 0
        return self.codes[name]

    def send(self, events):
        """(down, keysym name) events, in order; the names without a key
        code are returned, unsent."""
        missing = []
        for down, name in events:
            code = self.code(name)
            if code:
                self.xtst.XTestFakeKeyEvent(self.d, code, bool(down), 0)
            else:
                missing.append(name)
        _X11.XFlush(self.d)
        return missing

    def _spare_codes(self):
        """The key codes the display's keyboard map leaves without a keysym."""
        lo, hi, n = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        _X11.XDisplayKeycodes(self.d, ctypes.byref(lo), ctypes.byref(hi))
        count = hi.value - lo.value + 1
        syms = _X11.XGetKeyboardMapping(self.d, lo.value, count, ctypes.byref(n))
        if not syms:
            return []
        try:
            return [lo.value + i for i in range(count)
                    if not any(syms[i * n.value + j] for j in range(n.value))]
        finally:
            _X11.XFree(syms)

    def _bind(self, code, sym):
        _X11.XChangeKeyboardMapping(self.d, code, 1, (ctypes.c_ulong * 1)(sym), 1)

    def again(self, name):
        """Another press of a key held down, as a keyboard's typematic repeat
        sends it. The X server passes no second press of a key that is down
        (and Bochs lets go of every key when its window loses the focus), so
        it is the press of a spare key code given the key's keysym for the
        time; that code is let go only later, once given no keysym, which
        Bochs ignores. Bochs reads a code's keysym when it takes the event,
        up to a few ms later: a code is given another keysym only
        SPARE_SETTLE after its last change."""
        self.settle()
        now = time.monotonic()
        if not self.free or self.free[0][1] > now:
            return False
        code = self.free.pop(0)[0]
        sym = keysym(name)
        self._bind(code, sym)
        self.xtst.XTestFakeKeyEvent(self.d, code, True, 0)
        self.down.append((code, now + SPARE_SETTLE))
        _X11.XFlush(self.d)
        return True

    def settle(self):
        """Let go of the spare codes pressed SPARE_SETTLE ago or more."""
        now = time.monotonic()
        done = False
        while self.down and self.down[0][1] <= now:
            code = self.down.pop(0)[0]
            self._bind(code, 0)
            self.xtst.XTestFakeKeyEvent(self.d, code, False, 0)
            self.free.append((code, now + SPARE_SETTLE))
            done = True
        if done:
            _X11.XFlush(self.d)
        return self.down[0][1] if self.down else None

    def geometry(self, window):
        """(x, y, width, height) of the window's inside on the screen (it is
        a child of the root: no window manager), or None."""
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = (ctypes.c_uint() for _ in range(4))
        if not _X11.XGetGeometry(self.d, int(window), ctypes.byref(root), ctypes.byref(x),
                                 ctypes.byref(y), ctypes.byref(w), ctypes.byref(h),
                                 ctypes.byref(border), ctypes.byref(depth)):
            return None
        return x.value + border.value, y.value + border.value, w.value, h.value

    def close(self):
        if self.d:
            _X11.XCloseDisplay(self.d)
            self.d = None


def _bochsrc(img, display):
    return [
        "megs: 16",
        f"romimage: file={BIOS}, options=fastboot",
        f"vgaromimage: file={VGA_BIOS}",
        f"vga: extension=vbe, update_freq={VGA_UPDATES}",
        f"floppya: 1_44={img}, status=inserted",
        "boot: floppy",
        "log: bochs.log",
        # A fault of the emulated machine ends Bochs instead of asking what to do.
        "panic: action=fatal",
        "error: action=report",
        "info: action=report",
        "debug: action=ignore",
        "port_e9_hack: enabled=1",
        # PIT and RTC on the host's clock: key holds and delays in real
        # milliseconds, as long as Bochs runs 10 M instructions a second (it
        # runs about 50 M on a core of its own).
        "clock: sync=realtime, time0=local",
        "cpu: ips=10000000, reset_on_triple_fault=1",
        f"keyboard: serial_delay={SERIAL_DELAY_US}, keymap={KEYMAP}",
        "mouse: enabled=0",
        "speaker: enabled=0",
        "sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy",
        # nokeyrepeat: no autorepeat from the X server either.
        'display_library: x, options="nokeyrepeat"',
    ]


def _read_frame(path):
    """Xvfb's frame buffer file (XWD): (width, height, bytes per line,
    pixels) with 32-bit pixels, blue first."""
    data = _read(path)
    if not data or len(data) < 100:
        return None
    f = struct.unpack(">25I", data[:100])
    header, width, height, byte_order, bpp, stride, ncolors = \
        f[0], f[4], f[5], f[7], f[11], f[12], f[19]
    if bpp != 32 or byte_order != 0:
        raise RuntimeError(f"Xvfb frame buffer of {bpp} bits, byte order {byte_order}: "
                           "not the 32-bit one asked for")
    start = header + ncolors * 12
    return width, height, stride, data[start:start + stride * height]


class Machine(runner.MarkerReader):
    SETTINGS = {"display": False}
    title = "Bochs"
    LAST_LOOK = WINDOW_TIMEOUT + SHOT_TIMEOUT

    @staticmethod
    def unsendable(steps):
        """Keys Bochs's keymap has no key for: (lineno, reason) each (none
        checked without the keymap: then Bochs is missing, which ./run and the
        start say)."""
        if not KEYSYMS:
            return []
        return runner.keys_without(steps, lambda p: keysym(p) in KEYSYMS, KEYMAP_NAMES, "Bochs")

    @staticmethod
    def check(com_dir, dos_dir):
        pc_qemu._qemuctl(com_dir, dos_dir)

    # The floppy and what comes off it are QEMU's.
    prepare = pc_qemu.Machine.prepare
    _put = pc_qemu.Machine._put
    collect = pc_qemu.Machine.collect

    def __init__(self, clock, rundir, job):
        self.clock = clock
        self.log = clock.log
        self.rundir = rundir
        self.job = job
        self.img = os.path.join(rundir, "freedos.img")
        self.disk = os.path.join(rundir, "disk")
        self.out = os.path.join(rundir, "bochs.out")   # its standard output: port E9h
        self.bochslog = os.path.join(rundir, "bochs.log")
        self.fbdir = os.path.join(rundir, "fb")
        self.display = job.settings["display"]
        self.bochs = None
        self.xvfb = None
        self.env = None
        self.window = None
        self.xtest = None        # the XTEST connection
        self.no_spare = False
        self.markers = []
        self.pos = 0
        self.logpos = 0
        self.resets = 0
        self.banners = 0
        self.triple = False
        self.shutdown = False
        self.repeat = None       # keysym repeating now (last pressed, still down)
        self.next_repeat = 0.0
        self.quiet_until = 0.0
        self.script_quiet = 0.0  # when the script's last bytes have left the keyboard
        self.ours = set()

    # ------------------------------------------------------------ starting

    def start(self, pids):
        env = dict(os.environ)
        if self.display:
            if not os.environ.get("DISPLAY"):
                raise RuntimeError("display=True but $DISPLAY is not set")
        else:
            # The window is needed in any case: Bochs's one display library here is X.
            os.mkdir(self.fbdir)
            self.xvfb, env["DISPLAY"] = _start_xvfb(self.log, ["-fbdir", self.fbdir])
            pids["xvfb"] = self.xvfb.pid
        self.env = env
        with open(os.path.join(self.rundir, "bochsrc"), "w") as f:
            f.write("".join(line + "\n" for line in _bochsrc(self.img, self.display)))
        with open(os.path.join(self.rundir, "bochs.rc"), "w") as f:
            # Its debugger is compiled in: without this it waits at power-on.
            f.write("continue\n")
        clock = self.clock
        for attempt in range(BOOT_TRIES):
            pc_qemu._floppy(self, self.disk, self.img)
            t_boot = time.monotonic()
            with open(self.out, "wb") as out, \
                    open(os.path.join(self.rundir, "bochs.err"), "wb") as err:
                # Its standard input is its debugger's, for the last look.
                self.bochs = subprocess.Popen(
                    [BOCHS, "-q", "-f", "bochsrc", "-rc", "bochs.rc"], cwd=self.rundir,
                    env=env, stdin=subprocess.PIPE, stdout=out, stderr=err)
            pids["bochs"] = self.bochs.pid
            self.log(f"Bochs pid {self.bochs.pid}, run directory {self.rundir}")
            if attempt + 1 == BOOT_TRIES:
                return
            if clock.wait_for(lambda: bool(self.read_markers()), limit=BOOT_LIMIT) \
                    or not self.alive() or time.monotonic() >= clock.deadline:
                return
            self.log(f"no sign of life within {BOOT_LIMIT}s: the machine did not boot")
            tail = (_read(self.bochslog) or b"")[-1500:].decode("utf-8", "replace")
            self.log("its log ends:\n" + tail)
            _stop(self.bochs)
            clock.deadline += time.monotonic() - t_boot
            self.markers, self.pos, self.logpos, self.resets, self.banners = [], 0, 0, 0, 0
            self.window = None
            self.log("booting again")

    # ------------------------------------------------------------ where it is

    def alive(self):
        return self.bochs is not None and self.bochs.poll() is None

    # The markers: port E9h's bytes on Bochs's standard output, among its own
    # lines (MarkerReader).
    marker_noise = _NOISE

    @property
    def marker_path(self):
        return self.out

    def read_log(self):
        """Bochs's log since the last look: resets, the BIOS's banner, a
        triple fault, the shutdown port."""
        data = _read(self.bochslog) or b""
        end = data.rfind(b"\n", self.logpos)
        if end < 0:
            return
        for line in data[self.logpos:end].decode("utf-8", "replace").split("\n"):
            if RESET in line:
                self.resets += 1
            if BIOS_BANNER.search(line):
                self.banners += 1
            if TRIPLE_FAULT in line:
                self.triple = True
            if SHUTDOWN in line:
                self.shutdown = True
        self.logpos = end + 1

    def restarted(self):
        self.read_log()
        return self.resets > 1 or self.banners > 1 or self.triple

    def run_over(self):
        self.read_markers()
        return not self.alive() or self.restarted()

    def finish(self):
        self.read_markers()
        if self.alive() and self.restarted():
            self.log("the guest restarted (a second reset in Bochs's log): not the run's end")
            _stop(self.bochs)
            return
        try:
            self.bochs.wait(EXIT_GRACE)
        except subprocess.TimeoutExpired:
            self.log(f"Bochs did not end within {EXIT_GRACE}s")
        self.read_log()
        if self.restarted():
            self.log("the guest restarted (a second reset in Bochs's log): not the run's end")
        elif self.shutdown:
            self.log("run finished")
        else:
            tail = (_read(self.out) or b"")[-1500:] + b"\n" + \
                (_read(self.bochslog) or b"")[-1500:]
            self.log(f"Bochs ended with status {self.bochs.returncode}:\n"
                     + tail.decode("utf-8", "replace"))

    # ------------------------------------------------------------ keys

    def _xdo(self, *args):
        return runner.xdotool(self, *args)

    def open_keyboard(self):
        if self.window is not None:
            return True
        end = min(time.monotonic() + WINDOW_TIMEOUT, self.clock.deadline)
        while self.alive() and time.monotonic() < end:
            ids = self._xdo("search", "--name", "^Bochs").split()
            if ids:
                self.window = ids[-1]
                break
            time.sleep(0.1)
        if self.window is None:
            self.log("Bochs window not found: no keys, no screenshot")
            return False
        self.xtest = _XTest(self.env["DISPLAY"])
        self._xdo("windowfocus", "--sync", self.window)
        if self._xdo("getwindowfocus").strip() != self.window:
            self.log(f"window {self.window} did not take the focus")
        self.log(f"keys go to window {self.window}")
        return True

    def _send(self, events):
        """The events at once, after the bytes of the ones before have had
        time to leave the keyboard's buffer."""
        pause = self.quiet_until - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        for key in self.xtest.send(events):
            self.log(f"no X key code for {key}: not sent")
        n = sum(_bytes(k, down) for down, k in events)
        self.quiet_until = time.monotonic() + n * BYTE_GAP

    def _again(self, key):
        pause = self.quiet_until - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        if self.xtest.again(key):
            self.quiet_until = time.monotonic() + _bytes(key, True) * BYTE_GAP
        elif not self.no_spare:
            self.no_spare = True
            self.log(f"repeat of {key}: no spare key code free (repeats left out)")

    def _command(self, events):
        self._send(events)
        self.script_quiet = self.quiet_until
        now = time.monotonic()
        for down, k in events:
            if down and k != "Pause":
                self.repeat, self.next_repeat = k, now + TYPEMATIC_DELAY
            elif not down and k == self.repeat:
                self.repeat = None

    def keys(self, events, together=False):
        """Together: all at once (Bochs hands the release over one serial
        delay after the press); else one by one, CHORD_GAP apart."""
        if together:
            self._command(events)
            return
        for i, ev in enumerate(events):
            if i:
                self.clock.sleep(CHORD_GAP)
            self._command([ev])

    def tick(self, end):
        """The held key's typematic repeat (another press of it), when due
        before `end`; one late by more than a period restarts the rhythm."""
        if self.xtest is None:
            return None
        settle = self.xtest.settle()
        now = time.monotonic()
        if self.repeat is not None and self.next_repeat <= now and now < end:
            self._again(self.repeat)
            self.next_repeat += TYPEMATIC_RATE
            if self.next_repeat < now:
                self.next_repeat = now + TYPEMATIC_RATE
        due = [t for t in (settle, self.next_repeat if self.repeat is not None else None)
               if t is not None]
        return min(due) if due else None

    def script_over(self):
        if self.repeat is not None:
            self.log(f"key {self.repeat} still down at the script's end")
            self.repeat = None

    # ------------------------------------------------------------ the screen

    def _vga_area(self):
        """The window's VGA area on the screen: (x, y, width, height), or None."""
        g = self.xtest.geometry(self.window)
        if g is None:
            return None
        x, y, w, h = g
        return x, y + HEADER_BAR, w, h - HEADER_BAR - STATUS_BAR

    def _grab(self):
        """The VGA area's pixels now: (width, height, RGB rows), or None."""
        area = self._vga_area()
        frame = _read_frame(os.path.join(self.fbdir, "Xvfb_screen0"))
        if area is None or frame is None:
            return None
        x, y, w, h = area
        fw, fh, stride, pixels = frame
        if w < 1 or h < 1 or x < 0 or y < 0 or x + w > fw or y + h > fh:
            return None
        rows = []
        for r in range(y, y + h):
            line = pixels[r * stride + 4 * x:r * stride + 4 * (x + w)]
            rgb = bytearray(3 * w)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(rgb))
        return w, h, rows

    def settle(self):
        """Before a shot, the program has caught up with the script's keys
        (not the runner's repeats of a held key): their bytes have left the
        keyboard (a serial delay each) and the program has had runner.DRAW_MOMENT
        more to take them and draw, on the host's clock, which Bochs's guest
        keeps (sync=realtime); the shot itself then waits for two redraws
        of the window."""
        pause = self.script_quiet + runner.DRAW_MOMENT - time.monotonic()
        if pause > 0:
            self.clock.sleep(pause)

    def screenshot(self, path):
        """The VGA area of the window as a PNG. The window shows the VGA
        memory as of Bochs's last redraw (VGA_UPDATES a second, on the host's
        clock, in the loop that runs the guest): the look comes two redraws
        after the request, so that it shows the machine as it was at most
        that long after the request, never before it."""
        if self.display:
            self.log("screenshot: not with display=True (no frame buffer file)")
            return False
        if not self.open_keyboard():
            return False
        self.clock.sleep(2.0 / VGA_UPDATES)
        look = self._grab()
        if look is None:
            return False
        w, h, rows = look
        pngwrite.write(path, w, h, rows)
        return True

    def _memory(self, name, address, size):
        """`size` bytes of guest memory from `address` through the debugger
        (the machine stopped there), or None."""
        path = os.path.join(self.rundir, name)
        try:
            self.bochs.stdin.write(f'writemem "{name}" {address:#x} {size}\n'.encode())
            self.bochs.stdin.flush()
        except OSError as e:
            self.log(f"Bochs's debugger: {e}")
            return None
        if not self.clock.wait_for(lambda: len(_read(path) or b"") >= size, SHOT_TIMEOUT):
            return None
        return _read(path)[:size]

    def text_screen(self):
        """The text screen from guest memory, as SCRDUMP would write it:
        (rows, cursor, video mode). Bochs's debugger stops the machine for
        it (SIGINT) and writes the memory out: the run's very last look."""
        if not self.alive():
            return None
        self.bochs.send_signal(signal.SIGINT)
        bda = self._memory("bda.bin", 0x400, 0x100)
        if bda is None:
            self.log("timeout: text screen: no answer from Bochs's debugger")
            return None
        mode = bda[0x49] & 0x7F
        if mode not in pc_qemu.TEXT_MODES:
            return None, None, mode
        cols = pc_qemu.TEXT_MODES[mode]
        cells = self._memory("vram.bin", 0xB0000 if mode == 7 else 0xB8000, 25 * cols * 2)
        if cells is None:
            return None, None, mode
        chars = cells[0::2]
        rows = [chars[r * cols:(r + 1) * cols].decode("cp437") for r in range(25)]
        # Page 0's cursor at 40:50h (column, then row).
        return rows, (bda[0x51], bda[0x50]), mode

    def where(self, resume=False):
        return ["where: not known on Bochs (the runner reads only memory through its "
                "debugger, no CPU registers; --pc qemu tells where a hung program stands)"]

    # ------------------------------------------------------------ the end

    def end(self):
        if self.xtest is not None:
            self.xtest.close()
        _stop(self.bochs)
        if self.bochs is not None and self.bochs.stdin:
            self.bochs.stdin.close()
        _stop(self.xvfb)

    def completed(self):
        self.read_log()
        return self.shutdown and not self.restarted()

    def why_no_status(self):
        return "nothing on the floppy"

    def cleanup(self):
        pass
