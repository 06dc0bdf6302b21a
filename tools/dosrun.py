#!/usr/bin/env python3
"""Run one DOS .COM program in DOSBox and collect what it did.

Importable (``run``, ``parse_script``, ``ScriptError``, ``Result``) and a command:

    tools/dosrun.py COM [--keys FILE] [--timeout S] [--no-redirect] [--machine M]
                        [--pre CMD]... [--post CMD]... [--display] [--outdir DIR]
                        [--pc dosbox|qemu]

``run(..., pc="qemu")`` and ``--pc qemu`` run it on FreeDOS in QEMU instead
(qemurun.py, the same arguments but ``machine`` and ``display``).

Each run gets a directory of its own, mounted as drive D:, that holds the DOSBox
configuration, the generated RUN.BAT and everything the run writes (STDOUT.TXT,
STATUS.TXT, marker files, captures), so runs in parallel never meet.  The
directory of the .COM is mounted as drive C: and only read.  The text screen
is dumped after the program by SCRDUMP.COM: beside the program, else a copy on
D: from the build's DOS directory (``dos_dir``).

Keys are played with xdotool (XTEST) into the focused DOSBox window on a
private Xvfb server.
A key script has one command per line (``#`` starts a comment line):

    type TEXT         tap each character of TEXT (US layout, capitals via Shift_L)
    tap KEY [KEY...]  a short tap of each key: keydown+keyup in one xdotool process
    down KEY / up KEY separate press / release (a hold between them)
    hold KEY MS       press, wait MS milliseconds, release
    wait MS           pause the script for MS milliseconds of real time
    chord K1+K2+...   press in order, release in reverse order, in one process
    shot              DOSBox screenshot (CTRL+F5); its PNG is copied to outdir
    waitexit          wait until the program has ended

KEY is an X keysym name (Return KP_Enter Escape Up Delete Control_L Alt_L F1 a
space ...) or one of the aliases ctrl alt shift esc del enter.
"""

import argparse
import ctypes
import dataclasses
import difflib
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

ALIASES = {
    "ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L",
    "esc": "Escape", "del": "Delete", "enter": "Return",
}

# Characters of `type` that need no shift, by their US-layout keysym.
_PLAIN = {
    " ": "space", "-": "minus", "=": "equal", "[": "bracketleft",
    "]": "bracketright", "\\": "backslash", ";": "semicolon",
    "'": "apostrophe", ",": "comma", ".": "period", "/": "slash",
    "`": "grave", "\t": "Tab",
}
# Characters of `type` typed as Shift_L plus the key of this keysym.
_SHIFTED = {
    "!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7",
    "*": "8", "(": "9", ")": "0", "_": "minus", "+": "equal",
    "{": "bracketleft", "}": "bracketright", "|": "backslash",
    ":": "semicolon", '"': "apostrophe", "<": "comma", ">": "period",
    "?": "slash", "~": "grave",
}

POLL = 0.02          # seconds between looks at marker files
XDO_TIMEOUT = 10     # seconds one xdotool call may take
SHOT_TIMEOUT = 10    # seconds to wait for a screenshot file to be complete
WINDOW_TIMEOUT = 10  # seconds to wait for the DOSBox window to be found
EXIT_GRACE = 5       # seconds DOSBox gets to quit after DONE.TXT appeared
REPRESS_GAP = 0.010  # seconds between a key's release and its next press

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRDUMP = "SCRDUMP.COM"


def default_dos_dir():
    """Where the build puts the DOS programs: $KBISR_DOS_DIR, else build/dos."""
    return os.environ.get("KBISR_DOS_DIR") or os.path.join(ROOT, "build", "dos")


def find_helper(name, com_dir, dos_dir=None):
    """A helper program (SCRDUMP.COM, QEMUCTL.COM): beside the program, else in
    dos_dir (default_dos_dir() when None); None if in neither."""
    for d in (com_dir, dos_dir if dos_dir is not None else default_dos_dir()):
        if d and os.path.isfile(os.path.join(d, name)):
            return os.path.join(d, name)
    return None


class ScriptError(ValueError):
    """A key script line that cannot be played; raised before DOSBox starts.

    str() is "line N: REASON: 'LINE'"; lineno, line (the line as written, or
    None) and reason are there for a message of the caller's own."""

    def __init__(self, message, lineno=None, line=None, reason=None):
        super().__init__(message)
        self.lineno = lineno
        self.line = line
        self.reason = reason or message


def _bad(lineno, line, reason):
    return ScriptError(f"line {lineno}: {reason}: {line!r}", lineno, line, reason)


@dataclasses.dataclass
class Result:
    stdout: bytes = b""          # raw STDOUT.TXT (CR LF kept); b"" if not redirected
    screen: list = None          # 25 strings of the text screen, or None (with last_shot
                                 # on QEMU: the screen at the timeout, read from memory)
    cursor: tuple = None         # (row, col) of the cursor, or None
    status: int = None           # exit status 0..255, or None if unknown
    shots: list = dataclasses.field(default_factory=list)  # PNG paths in outdir
    pre: list = dataclasses.field(default_factory=list)    # stdout of each pre command
    post: list = dataclasses.field(default_factory=list)   # stdout of each post command
    timed_out: bool = False
    log: str = ""                # what happened, with times from the start
    elapsed: float = 0.0         # seconds from start to the end of the run
    outdir: str = None           # where the shots are (and the run directory, if kept)
    pids: dict = dataclasses.field(default_factory=dict)  # "dosbox"/"xvfb"/"qemu" -> pid (stopped)
    restarted: bool = False      # the machine restarted instead of ending the run (QEMU only)
    pc: str = "dosbox"           # the machine that ran it: "dosbox" or "qemu"
    last_shot: str = None        # PNG taken at a timeout (run's last_shot=True), or None
    mode: int = None             # video mode (40:49h) at a timeout, when known (QEMU)


# ---------------------------------------------------------------- key scripts

def _keysym_checker():
    """Return a function telling whether a name is an X keysym, or None if
    libX11 cannot be loaded (then names are left for xdotool to judge)."""
    try:
        x11 = ctypes.CDLL("libX11.so.6")
    except OSError:
        return None
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    return lambda name: x11.XStringToKeysym(name.encode("ascii", "replace")) != 0


_is_keysym = _keysym_checker()
_keysyms = None


def keysym_names():
    """Every keysym name libX11 knows (an empty set without libX11), for hints."""
    global _keysyms
    if _keysyms is None:
        _keysyms = set()
        try:
            x11 = ctypes.CDLL("libX11.so.6")
        except OSError:
            return _keysyms
        x11.XKeysymToString.restype = ctypes.c_char_p
        x11.XKeysymToString.argtypes = [ctypes.c_ulong]
        # Latin and other legacy sets, the function and keypad keys, XF86 keys.
        for r in (range(0x20, 0x3000), range(0xfd00, 0x10000), range(0x1008fe00, 0x10090000)):
            for v in r:
                s = x11.XKeysymToString(v)
                if s:
                    _keysyms.add(s.decode("ascii", "replace"))
    return _keysyms


def key_hint(name, known=None):
    """The key name meant by `name`, or None: the same name in other case, else
    a close spelling. known: the names to choose from (default the keysyms
    that QEMU can send too, the aliases, then every X keysym)."""
    if known is None:
        import qemurun
        common = set(qemurun.QCODES) | set(ALIASES)
        groups = [common, keysym_names() - common]
    else:
        groups = [set(known)]
    for group in groups:
        same = sorted(k for k in group if k.lower() == name.lower() and k != name)
        if same:
            return same[0]
    for group in groups:
        close = difflib.get_close_matches(name, sorted(group), n=1, cutoff=0.75)
        if close:
            return close[0]
    return None


def _hinted(reason, name, known=None):
    hint = key_hint(name, known)
    return f'{reason} (did you mean "{hint}"?)' if hint else reason


def _key(name, lineno, line):
    name = ALIASES.get(name.lower(), name)
    if _is_keysym is not None and not _is_keysym(name):
        raise _bad(lineno, line, _hinted(f"unknown key {name!r}", name))
    return name


def _ms(text, lineno, line):
    if not text.isdigit():
        raise _bad(lineno, line, f"not a number of milliseconds {text!r}")
    return int(text)


def _char_keys(ch, lineno, line):
    """The (keysym, shifted) pair that types one character."""
    if ch.isascii() and (ch.islower() or ch.isdigit()):
        return ch, False
    if ch.isascii() and ch.isupper():
        return ch.lower(), True
    if ch in _PLAIN:
        return _PLAIN[ch], False
    if ch in _SHIFTED:
        return _SHIFTED[ch], True
    raise _bad(lineno, line, f"cannot type character {ch!r}")


def script_lines(keys):
    """A key script (text, list of lines, or a path-like naming a file) as lines."""
    if isinstance(keys, os.PathLike):
        with open(keys, encoding="utf-8") as f:
            keys = f.read()
    return keys.splitlines() if isinstance(keys, str) else list(keys)


def parse_script(text):
    """Parse a key script (text, list of lines, or a path-like naming a file)
    into (lineno, op, args) steps.

    Raises ScriptError naming the line number and the line for any bad line."""
    lines = script_lines(text)
    steps = []
    for lineno, raw in enumerate(lines, 1):
        line = raw.rstrip("\r\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        body = line.lstrip()
        op, _, rest = body.partition(" ")
        words = rest.split()

        def need(n):
            if len(words) != n:
                what = "missing" if len(words) < n else "extra"
                raise _bad(lineno, line, f"{what} argument for {op!r}")

        if op == "type":
            if not rest:
                raise _bad(lineno, line, "missing argument for 'type'")
            steps.append((lineno, "type", [_char_keys(c, lineno, line) for c in rest]))
        elif op == "tap":
            if not words:
                raise _bad(lineno, line, "missing argument for 'tap'")
            steps.append((lineno, "tap", [_key(w, lineno, line) for w in words]))
        elif op in ("down", "up"):
            need(1)
            steps.append((lineno, op, [_key(words[0], lineno, line)]))
        elif op == "hold":
            need(2)
            steps.append((lineno, "hold", [_key(words[0], lineno, line),
                                           _ms(words[1], lineno, line)]))
        elif op == "wait":
            need(1)
            steps.append((lineno, "wait", [_ms(words[0], lineno, line)]))
        elif op == "chord":
            need(1)
            parts = words[0].split("+")
            if len(parts) < 2 or not all(parts):
                raise _bad(lineno, line, "chord needs K1+K2[+...]")
            chord = [_key(p, lineno, line) for p in parts]
            if len(set(chord)) != len(chord):
                raise _bad(lineno, line, "a key twice in a chord")
            steps.append((lineno, "chord", chord))
        elif op in ("shot", "waitexit"):
            need(0)
            steps.append((lineno, op, []))
        else:
            raise _bad(lineno, line, _hinted(
                f"unknown command {op!r}", op,
                ("type", "tap", "down", "up", "hold", "wait", "chord", "shot", "waitexit")))
    return steps


# ---------------------------------------------------------------- run files

def _dos_name(path):
    """The 8.3 upper-case DOS name of a host file, or ValueError."""
    name = os.path.basename(path).upper()
    stem, dot, ext = name.partition(".")
    if not stem or len(stem) > 8 or len(ext) > 3 or "." in ext or " " in name:
        raise ValueError(f"not an 8.3 DOS file name: {path}")
    return name


def _write_dos(path, lines):
    with open(path, "w", newline="", encoding="ascii") as f:
        f.write("".join(line + "\r\n" for line in lines))


def _run_bat(name, redirect, pre, post, scrdump, args=""):
    """RUN.BAT: pre commands, a clear screen, the program, its exact exit
    status, the text screen (scrdump: the DOS path of SCRDUMP.COM, True for
    C:\\SCRDUMP.COM, or None), post commands."""
    b = ["@echo off"]
    b += [f"{cmd} > D:\\PRE{i}.TXT" for i, cmd in enumerate(pre)]
    # A clear screen with the cursor at the top left, not the autoexec's lines.
    b.append("cls")
    b.append("echo x > D:\\STARTED.TXT")
    cmd = f"C:\\{name} {args}".rstrip()
    b.append(f"{cmd} > D:\\STDOUT.TXT" if redirect else cmd)
    # `if errorlevel N` is true for status >= N, so the first hit of a ladder
    # descending from 255 is the exact status.  Each hit jumps to a label that
    # writes the number: a redirection on a false `if` line would still create
    # (empty) its file.  The whole ladder takes a few ms in DOSBox.
    b += [f"if errorlevel {n} goto st{n}" for n in range(255, -1, -1)]
    for n in range(255, -1, -1):
        b += [f":st{n}", f"echo {n} > D:\\STATUS.TXT", "goto ended"]
    b.append(":ended")
    if scrdump:
        where = "C:\\" + SCRDUMP if scrdump is True else scrdump
        b.append(f"{where} > D:\\SCREEN.TXT")
    b += [f"{cmd} > D:\\POST{i}.TXT" for i, cmd in enumerate(post)]
    b.append("echo x > D:\\DONE.TXT")
    return b


def _config(machine, cdir, ddir, captures):
    return [
        "[sdl]", "fullscreen=false", "output=surface", "autolock=false",
        "usescancodes=true", "waitonerror=false", "priority=normal,normal",
        "[dosbox]", f"machine={machine}", f"captures={captures}", "memsize=16",
        "[render]", "frameskip=0", "aspect=false", "scaler=none",
        # Real-mode programs get 3000 cycles/ms under cycles=auto anyway; fixing
        # the number keeps every run at the same emulated speed, and it is low
        # enough that several runs in parallel on two cores keep real time, so
        # key timing in real milliseconds matches emulated milliseconds.
        "[cpu]", "core=normal", "cputype=auto", "cycles=fixed 3000",
        "[mixer]", "nosound=true",
        "[midi]", "mpu401=none", "mididevice=none",
        "[sblaster]", "sbtype=none", "oplmode=none",
        "[gus]", "gus=false",
        "[speaker]", "pcspeaker=false", "tandy=off", "disney=false",
        "[joystick]", "joysticktype=none",
        "[serial]", "serial1=disabled", "serial2=disabled",
        # No host-locale keyboard layout: keys arrive as on a US keyboard.
        "[dos]", "xms=true", "ems=true", "umb=true", "keyboardlayout=none",
        "[autoexec]",
        f'mount c "{cdir}"', f'mount d "{ddir}"',
        # CALL returns to the autoexec so that its `exit` ends DOSBox.
        "call D:\\RUN.BAT", "exit",
    ]


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def _parse_status(data):
    if data is None:
        return None
    text = data.decode("ascii", "replace").strip()
    return int(text) if text.isdigit() and int(text) <= 255 else None


def _parse_screen(data):
    """SCREEN.TXT: 25 rows of 80 chars + CR LF, then `CURSOR row col`."""
    if not data:
        return None, None
    rows, rest = [], data
    for _ in range(25):
        # Rows are fixed width: a CR or LF byte inside a row is screen content.
        if len(rest) >= 82 and rest[80:82] == b"\r\n":
            rows.append(rest[:80].decode("cp437"))
            rest = rest[82:]
        else:
            return None, None
    cursor = None
    words = rest.decode("ascii", "replace").split()
    if len(words) >= 3 and words[0] == "CURSOR" and words[1].isdigit() and words[2].isdigit():
        cursor = (int(words[1]), int(words[2]))
    return rows, cursor


# ---------------------------------------------------------------- processes

class _Runner:
    def __init__(self, timeout, log_start):
        self.t0 = log_start
        self.deadline = log_start + timeout
        self.lines = []
        self.env = None
        self.window = None
        self.dosbox = None
        self.released = {}       # key -> host time of its last release
        self.send_to_window = False  # xdotool --window: only if focus failed
        self.progress = None     # callable(str), or None
        self.shown_left = None   # seconds left last shown by countdown()

    def log(self, msg):
        self.lines.append(f"[{time.monotonic() - self.t0:6.2f}s] {msg}")

    def alive(self):
        return self.dosbox is not None and self.dosbox.poll() is None

    def wait_for(self, cond, limit=None, waiting=False):
        """Poll cond() until true, DOSBox gone, the deadline or `limit` seconds;
        waiting: the program's end is awaited (the countdown is shown)."""
        end = self.deadline if limit is None else min(self.deadline, time.monotonic() + limit)
        while True:
            if cond():
                return True
            if not self.alive() or time.monotonic() >= end:
                return cond()
            if waiting:
                _countdown(self)
            time.sleep(POLL)

    def sleep(self, seconds):
        """Real-time pause that ends early at the deadline or if DOSBox quits."""
        end = min(self.deadline, time.monotonic() + seconds)
        while self.alive() and time.monotonic() < end:
            time.sleep(min(POLL, max(0.0, end - time.monotonic())))

    def xdo(self, *args):
        try:
            p = subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                               text=True, timeout=XDO_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.log(f"xdotool {' '.join(args)}: no answer in {XDO_TIMEOUT}s")
            return ""
        if p.returncode != 0 and self.alive():
            self.log(f"xdotool {' '.join(args)}: rc={p.returncode} {p.stderr.strip()}")
        return p.stdout

    def find_window(self, by_name):
        """The DOSBox window id: by process id, else (private display) by name."""
        queries = [("search", "--pid", str(self.dosbox.pid))]
        if by_name:
            queries.append(("search", "--name", "^DOSBox"))
        end = time.monotonic() + WINDOW_TIMEOUT
        while self.alive() and time.monotonic() < min(end, self.deadline):
            for query in queries:
                ids = self.xdo(*query).split()
                if ids:
                    return ids[-1]
            time.sleep(0.1)
        return None

    def focus(self):
        """Give the DOSBox window the keyboard focus; True if it has it."""
        self.xdo("windowfocus", "--sync", self.window)
        return self.xdo("getwindowfocus").strip() == self.window

    def keys(self, *events, delay=None):
        """One xdotool process sending `events`, each ('keydown'|'keyup', key).

        The events go through XTEST to the focused DOSBox window, so the server
        stamps each with its real time.  (xdotool --window sends them with
        time 0, and SDL 1.2 then takes a release followed by a press of the
        same key for autorepeat and drops both whenever DOSBox reads them in
        one pass.)  SDL still does so for a release and press less than 2 ms
        apart: a key is pressed again no sooner than REPRESS_GAP after its
        release.  xdotool waits `delay` ms (its default 12) after each event;
        events that reach DOSBox together it passes on about 1 ms apart."""
        pressed = {key for kind, key in events if kind == "keydown"}
        last = max((self.released.get(k, 0.0) for k in pressed), default=0.0)
        pause = last + REPRESS_GAP - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        args = []
        for kind, key in events:
            args += [kind] + (["--delay", str(delay)] if delay is not None else [])
            args += ["--window", self.window, key] if self.send_to_window else [key]
        self.xdo(*args)
        now = time.monotonic()
        for kind, key in events:
            if kind == "keyup":
                self.released[key] = now


def _start_xvfb(log):
    """A private Xvfb on a free display; returns (process, ':N')."""
    r, w = os.pipe()
    try:
        proc = subprocess.Popen(
            # -noreset: SDL 1.2 opens the display to probe it, closes it and
            # opens it again; with its last client gone the server resets in
            # between and now and then refuses the second open.
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
    finally:
        os.close(w)
    try:
        # Xvfb writes the display number once it accepts clients; EOF means it died.
        buf = b""
        end = time.monotonic() + 20
        os.set_blocking(r, False)
        while not buf.endswith(b"\n"):
            if time.monotonic() > end or proc.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            try:
                chunk = os.read(r, 32)
            except BlockingIOError:
                time.sleep(POLL)
                continue
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            buf += chunk
    except BaseException:
        _stop(proc)
        raise
    finally:
        os.close(r)
    log(f"Xvfb pid {proc.pid} on :{buf.decode().strip()}")
    return proc, ":" + buf.decode().strip()


def _stop(proc):
    """Stop one process we started, by its pid: TERM, then KILL."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(3)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def _countdown(rn):
    """Tell rn.progress, once a second, how long the run has left."""
    if rn.progress is None:
        return
    left = max(0, math.ceil(rn.deadline - time.monotonic()))
    if left != rn.shown_left:
        rn.shown_left = left
        rn.progress(f"waiting for the program to end, {left} s left")


def _tell_line(rn, lineno, lines, last):
    if rn.progress is not None:
        rn.progress(f"line {lineno}/{last}: {lines[lineno - 1].strip()}")


def _png_done(path):
    """True once a PNG file is complete (ends with its IEND chunk)."""
    data = _read(path)
    return bool(data) and data.endswith(b"IEND\xaeB`\x82")


def _screenshot(rn, captures, dest):
    """CTRL+F5, and the PNG DOSBox writes copied to dest; True if it came."""
    before = set(os.listdir(captures))
    rn.keys(("keydown", "Control_L"), ("keydown", "F5"),
            ("keyup", "F5"), ("keyup", "Control_L"))
    found = []

    def new_png():
        found[:] = sorted(f for f in os.listdir(captures)
                          if f.lower().endswith(".png") and f not in before)
        return bool(found) and _png_done(os.path.join(captures, found[0]))
    if rn.wait_for(new_png, SHOT_TIMEOUT):
        shutil.copyfile(os.path.join(captures, found[0]), dest)
        return True
    return False


def _play(rn, steps, rundir, captures, outdir, stem, shots, lines=()):
    last = max((lineno for lineno, _, _ in steps), default=0)
    for lineno, op, args in steps:
        if not rn.alive() or time.monotonic() >= rn.deadline:
            rn.log(f"script stopped before line {lineno}: "
                   + ("DOSBox ended" if not rn.alive() else "timeout"))
            return
        if lines:
            _tell_line(rn, lineno, lines, last)
        # A tap is a keydown and keyup with no xdotool delay between them, so
        # both reach DOSBox in one event pass: the key is down for about 1 ms
        # of emulated time, whatever the host's load.
        if op == "type":
            for sym, shifted in args:
                ev = [("keydown", sym), ("keyup", sym)]
                if shifted:
                    ev = [("keydown", "Shift_L")] + ev + [("keyup", "Shift_L")]
                rn.keys(*ev, delay=0)
        elif op == "tap":
            for sym in args:
                rn.keys(("keydown", sym), ("keyup", sym), delay=0)
        elif op in ("down", "up"):
            rn.keys(("key" + op, args[0]))
        elif op == "hold":
            rn.keys(("keydown", args[0]))
            rn.sleep(args[1] / 1000)
            rn.keys(("keyup", args[0]))
        elif op == "wait":
            rn.sleep(args[0] / 1000)
        elif op == "chord":
            rn.keys(*[("keydown", k) for k in args], *[("keyup", k) for k in reversed(args)])
        elif op == "waitexit":
            if not rn.wait_for(lambda: _parse_status(_read(os.path.join(rundir, "STATUS.TXT")))
                               is not None, waiting=True):
                rn.log(f"line {lineno}: waitexit: program did not end")
        elif op == "shot":
            dest = _free_name(outdir, f"{stem}-shot{len(shots) + 1}", ".png")
            if _screenshot(rn, captures, dest):
                shots.append(dest)
                rn.log(f"line {lineno}: screenshot {dest}")
            else:
                os.remove(dest)
                rn.log(f"line {lineno}: shot: no screenshot appeared")


def _last_shot(rn, display, captures, outdir, stem):
    """The screenshot of a run that timed out, before DOSBox is stopped: its
    path, or None. The deadline has passed: the shot gets time of its own."""
    rn.deadline = time.monotonic() + WINDOW_TIMEOUT + SHOT_TIMEOUT
    if rn.window is None:
        rn.window = rn.find_window(by_name=not display)
        if rn.window is None:
            rn.log("timeout: DOSBox window not found: no last screenshot")
            return None
        if not rn.focus():
            rn.send_to_window = True
    dest = _free_name(outdir, f"{stem}-timeout", ".png")
    if _screenshot(rn, captures, dest):
        rn.log(f"timeout: last screenshot {dest}")
        return dest
    os.remove(dest)
    rn.log("timeout: no last screenshot appeared")
    return None


def _free_name(directory, base, ext):
    """A path in directory that no other run has taken (created empty)."""
    n = 0
    while True:
        path = os.path.join(directory, base + (f"-{n}" if n else "") + ext)
        try:
            os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            return path
        except FileExistsError:
            n += 1


# ---------------------------------------------------------------- the run

PCS = ("dosbox", "qemu")


def run(com, keys=None, timeout=60, redirect=True, machine="svga_s3", pre=(), post=(), args="",
        extra_files=(), display=False, outdir=None, settle_ms=500, pc="dosbox",
        progress=None, last_shot=False, dos_dir=None, usb_keyboard=False):
    """Run `com` in DOSBox, or with pc="qemu" on FreeDOS in QEMU
    (qemurun.run, which knows no `machine` nor `display`); returns a Result.

    keys: a key script (text or list of lines), parsed before DOSBox starts.
    extra_files: host paths copied onto drive D: (or (path, DOS name) pairs).
    outdir: where screenshots are copied and the run directory is kept; without
    it the run directory is removed, and screenshots go to a new temp directory.
    progress: called with a line of text as each script line is played
    ("line 3/9: tap a") and about once a second while the program's end is
    awaited ("waiting for the program to end, 57 s left").
    last_shot: on a timeout, a screenshot before the machine is stopped
    (Result.last_shot; on QEMU also the text screen read from its memory).
    dos_dir: where SCRDUMP.COM (and QEMUCTL.COM) are taken from when they are
    not beside the program (default $KBISR_DOS_DIR, else build/dos).
    usb_keyboard: QEMU only: keys from a USB keyboard (SeaBIOS reads it itself).
    """
    if pc not in PCS:
        raise ValueError(f"no such machine: {pc!r} (one of {', '.join(PCS)})")
    if pc == "qemu":
        if machine != "svga_s3" or display:
            raise ValueError("machine and display are DOSBox settings, not QEMU's")
        import qemurun
        return qemurun.run(com, keys=keys, timeout=timeout, redirect=redirect, pre=pre,
                           post=post, args=args, extra_files=extra_files, outdir=outdir,
                           settle_ms=settle_ms, progress=progress, last_shot=last_shot,
                           dos_dir=dos_dir, usb_keyboard=usb_keyboard)
    if usb_keyboard:
        raise ValueError("usb_keyboard is a QEMU setting: DOSBox has no USB keyboard")
    t0 = time.monotonic()
    com = os.path.abspath(com)
    if not os.path.isfile(com):
        raise FileNotFoundError(com)
    name = _dos_name(com)
    lines = script_lines(keys) if keys is not None else []
    steps = parse_script(lines)
    wants_shots = last_shot or any(op == "shot" for _, op, _ in steps)
    if outdir is None and wants_shots:
        outdir = tempfile.mkdtemp(prefix="dosrun-out-")
    if outdir is not None:
        os.makedirs(outdir, exist_ok=True)
        outdir = os.path.abspath(outdir)
    rundir = tempfile.mkdtemp(prefix=os.path.splitext(name)[0].lower() + "-",
                              dir=outdir if outdir is not None else None)
    captures = os.path.join(rundir, "captures")
    os.mkdir(captures)
    stem = os.path.splitext(name)[0].lower()

    rn = _Runner(timeout, t0)
    rn.progress = progress
    res = Result(outdir=outdir)
    xvfb = None
    try:
        for item in extra_files:
            src, dst = item if isinstance(item, (tuple, list)) else (item, None)
            shutil.copyfile(src, os.path.join(rundir, _dos_name(dst or src)))
        # The screen dump: C:\SCRDUMP.COM beside the program, else a copy on D:.
        scrdump = find_helper(SCRDUMP, os.path.dirname(com), dos_dir)
        if scrdump is not None and os.path.dirname(scrdump) != os.path.dirname(com):
            shutil.copyfile(scrdump, os.path.join(rundir, SCRDUMP))
            scrdump = "D:\\" + SCRDUMP
        else:
            scrdump = scrdump is not None
        _write_dos(os.path.join(rundir, "RUN.BAT"),
                   _run_bat(name, redirect, list(pre), list(post), scrdump, args))
        _write_dos(os.path.join(rundir, "dosbox.conf"),
                   _config(machine, os.path.dirname(com), rundir, captures))

        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        # DOSBox and the audio layer keep state under $HOME: one per run.
        home = os.environ.get("HOME")
        env["HOME"] = rundir
        if display:
            if not os.environ.get("DISPLAY"):
                raise RuntimeError("display=True but $DISPLAY is not set")
            if "XAUTHORITY" not in env and home:
                env["XAUTHORITY"] = os.path.join(home, ".Xauthority")
        elif steps or last_shot:
            xvfb, env["DISPLAY"] = _start_xvfb(rn.log)
            res.pids["xvfb"] = xvfb.pid
        else:
            env["SDL_VIDEODRIVER"] = "dummy"
        rn.env = env

        with open(os.path.join(rundir, "dosbox.log"), "wb") as dlog:
            rn.dosbox = subprocess.Popen(
                ["dosbox", "-conf", "dosbox.conf", "-noconsole"], cwd=rundir, env=env,
                stdin=subprocess.DEVNULL, stdout=dlog, stderr=subprocess.STDOUT)
        res.pids["dosbox"] = rn.dosbox.pid
        rn.log(f"DOSBox pid {rn.dosbox.pid}, run directory {rundir}")
        try:
            started = os.path.join(rundir, "STARTED.TXT")
            done = os.path.join(rundir, "DONE.TXT")
            if steps:
                if rn.wait_for(lambda: os.path.exists(started)):
                    rn.log("program starting")
                    rn.window = rn.find_window(by_name=not display)
                    if rn.window is None:
                        rn.log("DOSBox window not found: keys not played")
                    else:
                        if not rn.focus():
                            # A window manager may refuse the focus: then send
                            # the events to the window itself (see keys()).
                            rn.send_to_window = True
                            rn.log(f"window {rn.window} did not take the focus: "
                                   "sending events to it with xdotool --window")
                        # The program needs a few emulated ms from its start to
                        # having its handler in place; 500 ms also covers host
                        # scheduling jitter before DOSBox actually runs it.
                        rn.sleep(settle_ms / 1000)
                        rn.log(f"playing keys into window {rn.window}")
                        _play(rn, steps, rundir, captures, outdir, stem, res.shots, lines)
                        rn.log("key script ended")
                else:
                    rn.log("program never started")
            if rn.wait_for(lambda: os.path.exists(done), waiting=True):
                rn.log("run finished")
                try:
                    rn.dosbox.wait(EXIT_GRACE)
                except subprocess.TimeoutExpired:
                    rn.log(f"DOSBox did not quit within {EXIT_GRACE}s of the end")
            elif rn.alive():
                res.timed_out = True
                if last_shot:
                    res.last_shot = _last_shot(rn, display, captures, outdir, stem)
                rn.log(f"timeout: no end within {timeout}s, DOSBox killed")
            else:
                rn.log(f"DOSBox exited (rc={rn.dosbox.returncode}) before the end")
        finally:
            _stop(rn.dosbox)

        res.stdout = (_read(os.path.join(rundir, "STDOUT.TXT")) or b"") if redirect else b""
        res.status = None if res.timed_out else _parse_status(
            _read(os.path.join(rundir, "STATUS.TXT")))
        res.screen, res.cursor = _parse_screen(_read(os.path.join(rundir, "SCREEN.TXT")))
        res.pre = [_read(os.path.join(rundir, f"PRE{i}.TXT")) or b"" for i in range(len(pre))]
        res.post = [_read(os.path.join(rundir, f"POST{i}.TXT")) or b"" for i in range(len(post))]
        if res.status is None and not res.timed_out:
            tail = (_read(os.path.join(rundir, "dosbox.log")) or b"")[-2000:]
            rn.log("no exit status; DOSBox output:\n" + tail.decode("utf-8", "replace"))
    finally:
        _stop(xvfb)
        if xvfb is not None:
            rn.log("Xvfb stopped")
        res.elapsed = time.monotonic() - t0
        res.log = "\n".join(rn.lines)
        if outdir is None:
            shutil.rmtree(rundir, ignore_errors=True)
    return res


# ---------------------------------------------------------------- command line

def main(argv=None, pc="dosbox"):
    ap = argparse.ArgumentParser(
        description="Run a DOS .COM program in DOSBox or on FreeDOS in QEMU.")
    ap.add_argument("com")
    ap.add_argument("--pc", choices=PCS, default=pc, help=f"the machine (default {pc})")
    ap.add_argument("--keys", metavar="FILE", help="key script to play")
    ap.add_argument("--timeout", type=float, default=60, metavar="S")
    ap.add_argument("--no-redirect", action="store_true",
                    help="leave standard output on the screen")
    ap.add_argument("--machine", default="svga_s3", metavar="M", help="DOSBox's machine type")
    ap.add_argument("--pre", action="append", default=[], metavar="CMD")
    ap.add_argument("--post", action="append", default=[], metavar="CMD")
    ap.add_argument("--display", action="store_true",
                    help="DOSBox: use the window on $DISPLAY")
    ap.add_argument("--outdir", metavar="DIR")
    a = ap.parse_args(argv)
    if a.pc == "qemu" and (a.machine != "svga_s3" or a.display):
        ap.error("--machine and --display are for DOSBox")

    keys = None
    if a.keys:
        try:
            with open(a.keys, encoding="utf-8") as f:
                keys = f.read()
        except OSError as e:
            print(f"{a.keys}: {e.strerror}", file=sys.stderr)
            return 2
    if not os.path.isfile(a.com):
        print(f"{a.com}: no such file", file=sys.stderr)
        return 1
    try:
        res = run(a.com, keys=keys, timeout=a.timeout, redirect=not a.no_redirect,
                  machine=a.machine, pre=a.pre, post=a.post, display=a.display,
                  outdir=a.outdir, pc=a.pc)
    except ScriptError as e:
        where = f"{a.keys}:{e.lineno}" if e.lineno else a.keys
        print(f"{where}: {e.reason}: {(e.line or '').strip()}", file=sys.stderr)
        return 2

    def show(data):
        text = data.decode("cp437").replace("\r\n", "\n")
        sys.stdout.write(text if not text or text.endswith("\n") else text + "\n")

    for i, out in enumerate(res.pre):
        print(f"--- pre {a.pre[i]}")
        show(out)
    show(res.stdout)
    if res.screen is not None:
        print("--- screen")
        for row in res.screen:
            print(row.rstrip())
        if res.cursor:
            print(f"cursor: {res.cursor[0]} {res.cursor[1]}")
    for i, out in enumerate(res.post):
        print(f"--- post {a.post[i]}")
        show(out)
    print(f"exit status: {res.status if res.status is not None else 'unknown'}")
    for path in res.shots:
        print(f"screenshot: {path}")
    if res.restarted:
        print("the machine restarted", file=sys.stderr)
    if res.timed_out:
        print(res.log, file=sys.stderr)
        return 3
    if res.status is None:
        print(res.log, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
