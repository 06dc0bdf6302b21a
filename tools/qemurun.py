#!/usr/bin/env python3
"""Run one DOS .COM program on FreeDOS (SeaBIOS, QEMU) and collect what it did.

Importable (``run``, and ``parse_script``, ``ScriptError``, ``Result`` as in
dosrun) and a command:

    tools/qemurun.py COM [--keys FILE] [--timeout S] [--no-redirect]
                         [--pre CMD]... [--post CMD]... [--outdir DIR]

Each run gets a directory of its own with a private copy of the FreeDOS boot
floppy (tests/freedos/freedos.img.gz), the QMP socket, the debug console file
and what the run left on the floppy.  Onto the floppy go, with mtools, every
.COM beside the program (so A:\\ holds what drive C: holds in DOSBox), the
extra files, QEMUCTL.COM and SCRDUMP.COM (from the build's DOS directory when
not beside it), and a CONFIG.SYS and AUTOEXEC.BAT that boot straight
into the run's batch; QEMUCTL.COM ends it by writing to the isa-debug-exit
port, and the files the run wrote are then taken off with mtools.

Keys are the same script language as dosrun's (X keysym names), sent as QMP
``input-send-event`` key-down and key-up events by their QEMU key codes.
"""

import gzip
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosrun  # noqa: E402
from dosrun import (POLL, SCRDUMP, Result, ScriptError, _bad, _countdown,  # noqa: E402,F401
                    _dos_name, _free_name, _hinted, _parse_screen, _parse_status, _png_done,
                    _read, _stop, _tell_line, _write_dos, find_helper, parse_script,
                    script_lines)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FLOPPY = os.path.join(ROOT, "tests", "freedos", "freedos.img.gz")
QEMUCTL = "QEMUCTL.COM"

EXIT_STATUS = 65      # QEMU's exit status for QEMUCTL's write of 20h to port F4h
QMP_TIMEOUT = 10      # seconds one QMP command may take
SHOT_TIMEOUT = 10     # seconds to wait for a screendump file to be complete
# A boot reaches the program's start in under a second, a few seconds under
# load; a machine silent for this long did not boot (seen once in about 2000
# boots while the whole suite ran), and gets one more try.
BOOT_LIMIT = 15
BOOT_TRIES = 2
EXIT_GRACE = 5        # seconds QEMU gets to end after the run's last marker
CHORD_GAP = 0.012     # seconds between a chord's events (xdotool's default delay)
BYTE_GAP = 0.0025     # seconds of pause per scan code byte a command queued
# Typematic repeat of the most recently pressed key still down, as DOSBox
# does it: first after 500 ms, then every 33 ms.
TYPEMATIC_DELAY = 0.500
TYPEMATIC_RATE = 0.033

# X keysym -> QEMU key code.
QCODES = {c: c for c in "abcdefghijklmnopqrstuvwxyz0123456789"}
QCODES.update({
    "minus": "minus", "equal": "equal", "bracketleft": "bracket_left",
    "bracketright": "bracket_right", "backslash": "backslash", "semicolon": "semicolon",
    "apostrophe": "apostrophe", "grave": "grave_accent", "comma": "comma", "period": "dot",
    "slash": "slash", "space": "spc", "Tab": "tab", "Return": "ret", "BackSpace": "backspace",
    "Escape": "esc",
    "Shift_L": "shift", "Shift_R": "shift_r", "Control_L": "ctrl", "Control_R": "ctrl_r",
    "Alt_L": "alt", "Alt_R": "alt_r", "Super_L": "meta_l", "Super_R": "meta_r",
    "Menu": "compose", "Caps_Lock": "caps_lock", "Num_Lock": "num_lock",
    "Scroll_Lock": "scroll_lock",
    "Insert": "insert", "Delete": "delete", "Home": "home", "End": "end",
    "Prior": "pgup", "Page_Up": "pgup", "Next": "pgdn", "Page_Down": "pgdn",
    "Left": "left", "Right": "right", "Up": "up", "Down": "down",
    "KP_Enter": "kp_enter", "KP_Divide": "kp_divide", "KP_Multiply": "kp_multiply",
    "KP_Subtract": "kp_subtract", "KP_Add": "kp_add", "KP_Decimal": "kp_decimal",
    "KP_Delete": "kp_decimal", "KP_Insert": "kp_0", "KP_End": "kp_1", "KP_Down": "kp_2",
    "KP_Next": "kp_3", "KP_Page_Down": "kp_3", "KP_Left": "kp_4", "KP_Begin": "kp_5",
    "KP_Right": "kp_6", "KP_Home": "kp_7", "KP_Up": "kp_8", "KP_Prior": "kp_9",
    "KP_Page_Up": "kp_9",
    "Pause": "pause", "Print": "print",
})
QCODES.update({f"F{n}": f"f{n}" for n in range(1, 13)})
QCODES.update({f"KP_{n}": f"kp_{n}" for n in range(10)})

# Scan code bytes (set 1) of a make, where more than one: the E0h keys, Print
# (E0 2A E0 37 on its own) and Pause (six bytes, and nothing on release).
_E0 = {"ctrl_r", "alt_r", "meta_l", "meta_r", "compose", "insert", "delete", "home", "end",
       "pgup", "pgdn", "left", "right", "up", "down", "kp_enter", "kp_divide"}


def _bytes(qcode, down):
    if qcode == "pause":
        return 6 if down else 0
    if qcode == "print":
        return 4
    return 2 if qcode in _E0 else 1


_script_lines = script_lines


def qemu_steps(keys):
    """Parse a key script as dosrun does, with every key turned into its QEMU
    key code; a key QEMU cannot send is a ScriptError naming the line (and
    the key QEMU has that was meant, where one is close)."""
    lines = script_lines(keys)
    steps = parse_script(lines)

    def q(name, lineno):
        if name not in QCODES:
            raise _bad(lineno, lines[lineno - 1].strip(),
                       _hinted(f"no QEMU key for {name!r}", name, QCODES))
        return QCODES[name]

    out = []
    for lineno, op, args in steps:
        if op == "type":
            args = [(q(sym, lineno), shifted) for sym, shifted in args]
        elif op in ("tap", "chord", "down", "up"):
            args = [q(k, lineno) for k in args]
        elif op == "hold":
            args = [q(args[0], lineno), args[1]]
        out.append((lineno, op, args))
    return out


# ---------------------------------------------------------------- run files

# The exit status, digit by digit: `if errorlevel N` is true for a status of
# N or more, so the last digit of each loop that tests true is that digit.
# (A ladder of 256 lines, as in DOSBox, takes FreeCOM 1.6 s: about 5 ms a line.)
# N stays within 0..255 (FreeCOM takes a larger N modulo 256) and is written
# without leading zeros.
STATUS_LADDER = [
    "set H=",
    "for %%d in (1 2) do if errorlevel %%d00 set H=%%d",
    "set T=",
    'if not "%H%"=="2" for %%d in (1 2 3 4 5 6 7 8 9) do if errorlevel %H%%%d0 set T=%%d',
    'if "%H%"=="2" for %%d in (1 2 3 4 5) do if errorlevel 2%%d0 set T=%%d',
    'if not "%H%"=="" if "%T%"=="" set T=0',
    "set U=0",
    'if not "%H%%T%"=="25" for %%d in (1 2 3 4 5 6 7 8 9) do if errorlevel %H%%T%%%d set U=%%d',
    'if "%H%%T%"=="25" for %%d in (1 2 3 4 5) do if errorlevel 25%%d set U=%%d',
    "echo %H%%T%%U% > A:\\STATUS.TXT",
]


def _autoexec(name, redirect, pre, post, scrdump, args=""):
    """AUTOEXEC.BAT: pre commands, a clear screen, the program through QEMUCTL
    (which marks its start and end on the debug console and ends with its
    status), the exact exit status, the text screen, post commands, then
    QEMUCTL's end of the machine. Every program started costs FreeDOS about
    50 ms: no other markers."""
    ctl = f"A:\\{QEMUCTL}"
    b = ["@echo off"]
    b += [f"{cmd} > A:\\PRE{i}.TXT" for i, cmd in enumerate(pre)]
    b.append("cls")
    prog = f"{ctl} r A:\\{name} {args}".rstrip()
    b.append(f"{prog} > A:\\STDOUT.TXT" if redirect else prog)
    b += STATUS_LADDER
    if scrdump:
        b.append("A:\\SCRDUMP.COM > A:\\SCREEN.TXT")
    b += [f"{cmd} > A:\\POST{i}.TXT" for i, cmd in enumerate(post)]
    b.append(f"{ctl} x")
    return b


CONFIG_SYS = [
    # No F5/F8 prompt and no wait for it.
    "SWITCHES=/N/F",
    "FILES=20",
    "BUFFERS=20",
    # /P: the permanent shell, which runs AUTOEXEC.BAT.
    "SHELL=A:\\COMMAND.COM A:\\ /E:512 /MSG /P",
]


def _qemuctl(com_dir, dos_dir=None):
    """QEMUCTL.COM: beside the program, else in the build's DOS directory."""
    ctl = find_helper(QEMUCTL, com_dir, dos_dir)
    if ctl is None:
        where = dos_dir if dos_dir is not None else dosrun.default_dos_dir()
        raise FileNotFoundError(f"{QEMUCTL} not found beside the program nor in {where} "
                                "(build the QEMUCTL target)")
    return ctl


def _mtools(args, log):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
    p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        log(f"{' '.join(args[:3])}: rc={p.returncode} {p.stderr.strip()}")
    return p


# ---------------------------------------------------------------- QMP

class QMPError(RuntimeError):
    pass


class _QMP:
    """A QMP client on a unix socket: one command at a time, events skipped."""

    def __init__(self, path, deadline, alive):
        self.sock = None
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                self.sock = s
                break
            except OSError:
                s.close()
                if not alive() or time.monotonic() >= deadline:
                    raise QMPError("no QMP socket")
                time.sleep(POLL)
        self.sock.settimeout(QMP_TIMEOUT)
        self.buf = b""
        try:
            self._message()  # the greeting
        except (OSError, ValueError) as e:
            raise QMPError(f"no QMP greeting: {e}") from e
        self.command("qmp_capabilities")

    def _message(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise QMPError("QMP connection closed")
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return json.loads(line)

    def command(self, name, **arguments):
        msg = {"execute": name}
        if arguments:
            msg["arguments"] = arguments
        try:
            self.sock.sendall(json.dumps(msg).encode() + b"\n")
            while True:
                reply = self._message()
                if "return" in reply:
                    return reply["return"]
                if "error" in reply:
                    raise QMPError(f"{name}: {reply['error'].get('desc', reply['error'])}")
        except (OSError, ValueError) as e:
            raise QMPError(f"{name}: {e}") from e

    def close(self):
        if self.sock is not None:
            self.sock.close()


# ---------------------------------------------------------------- the run

class _Runner:
    def __init__(self, timeout, t0, debugcon):
        self.t0 = t0
        self.deadline = t0 + timeout
        self.lines = []
        self.qemu = None
        self.qmp = None
        self.debugcon = debugcon
        self.markers = []        # debug console lines seen so far
        self.pos = 0
        self.repeat = None       # key code repeating now (last pressed, still down)
        self.next_repeat = 0.0
        self.quiet_until = 0.0   # no key command before this (the queue drains)
        self.progress = None     # callable(str), or None
        self.shown_left = None   # seconds left last shown by the countdown

    def log(self, msg):
        self.lines.append(f"[{time.monotonic() - self.t0:6.2f}s] {msg}")

    def alive(self):
        return self.qemu is not None and self.qemu.poll() is None

    def read_markers(self):
        data = _read(self.debugcon) or b""
        text = data[self.pos:].decode("ascii", "replace")
        end = text.rfind("\n")
        if end >= 0:
            for m in text[:end].split("\n"):
                self.markers.append(m)
                self.log(f"debug console: {m}")
            self.pos += len(text[:end + 1].encode("ascii", "replace"))
        return self.markers

    def marker(self, prefix):
        return any(m.startswith(prefix) for m in self.read_markers())

    def wait_for(self, cond, limit=None, waiting=False):
        """Poll cond() until true, QEMU gone, the deadline or `limit` seconds;
        the typematic repeat goes on meanwhile. waiting: the program's end is
        awaited (the countdown is shown)."""
        end = self.deadline if limit is None else min(self.deadline, time.monotonic() + limit)
        while True:
            if cond():
                return True
            if not self.alive() or time.monotonic() >= end:
                return cond()
            if waiting:
                _countdown(self)
            self.sleep(min(POLL, max(0.0, end - time.monotonic())))

    def sleep(self, seconds):
        """Real-time pause that ends early at the deadline or if QEMU ends,
        sending the held key's typematic repeats when they are due."""
        end = min(self.deadline, time.monotonic() + seconds)
        while self.alive():
            now = time.monotonic()
            if self.repeat is not None and self.next_repeat <= now and now < end:
                self._send([(True, self.repeat)])
                # A repeat late by more than a period restarts the rhythm,
                # as a keyboard would: none is sent twice to catch up.
                self.next_repeat += TYPEMATIC_RATE
                if self.next_repeat < now:
                    self.next_repeat = now + TYPEMATIC_RATE
                continue
            if now >= end:
                return
            until = end if self.repeat is None else min(end, self.next_repeat)
            time.sleep(min(POLL, max(0.0, until - now)))

    def _send(self, events):
        """One QMP command with `events` ((down, key code) each), after the
        previous command's bytes have had time to leave the controller's
        queue (16 bytes in QEMU)."""
        pause = self.quiet_until - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        try:
            self.qmp.command("input-send-event", events=[
                {"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": k}}}
                for down, k in events])
        except QMPError as e:
            if self.alive():
                self.log(f"keys {events}: {e}")
        n = sum(_bytes(k, down) for down, k in events)
        self.quiet_until = time.monotonic() + n * BYTE_GAP

    def keys(self, *events):
        """Send events together; a press starts that key's typematic repeat,
        its release ends it."""
        self._send(events)
        now = time.monotonic()
        for down, k in events:
            if down and k != "pause":
                self.repeat, self.next_repeat = k, now + TYPEMATIC_DELAY
            elif not down and k == self.repeat:
                self.repeat = None


def _screendump(rn, path):
    """QMP screendump to path; True once the PNG is complete."""
    try:
        rn.qmp.command("screendump", filename=path, format="png")
    except QMPError as e:
        rn.log(f"screendump: {e}")
        return False
    return rn.wait_for(lambda: _png_done(path), SHOT_TIMEOUT)


def _play(rn, steps, rundir, outdir, stem, shots, lines=()):
    last = max((lineno for lineno, _, _ in steps), default=0)
    for lineno, op, args in steps:
        if not rn.alive() or time.monotonic() >= rn.deadline:
            rn.log(f"script stopped before line {lineno}: "
                   + ("QEMU ended" if not rn.alive() else "timeout"))
            return
        if lines:
            _tell_line(rn, lineno, lines, last)
        if op == "type":
            for k, shifted in args:
                ev = [(True, k), (False, k)]
                if shifted:
                    ev = [(True, "shift")] + ev + [(False, "shift")]
                rn.keys(*ev)
        elif op == "tap":
            # Press and release in one command: the controller hands the
            # release over about 1 ms after the press (kbd-throttle).
            for k in args:
                rn.keys((True, k), (False, k))
        elif op in ("down", "up"):
            rn.keys((op == "down", args[0]))
        elif op == "hold":
            rn.keys((True, args[0]))
            rn.sleep(args[1] / 1000)
            rn.keys((False, args[0]))
        elif op == "wait":
            rn.sleep(args[0] / 1000)
        elif op == "chord":
            events = [(True, k) for k in args] + [(False, k) for k in reversed(args)]
            for i, ev in enumerate(events):
                if i:
                    rn.sleep(CHORD_GAP)
                rn.keys(ev)
        elif op == "waitexit":
            if not rn.wait_for(lambda: rn.marker("end "), waiting=True):
                rn.log(f"line {lineno}: waitexit: program did not end")
        elif op == "shot":
            tmp = os.path.join(rundir, f"shot{len(shots) + 1}.png")
            if _screendump(rn, tmp):
                dest = _free_name(outdir, f"{stem}-shot{len(shots) + 1}", ".png")
                shutil.copyfile(tmp, dest)
                shots.append(dest)
                rn.log(f"line {lineno}: screenshot {dest}")
            else:
                rn.log(f"line {lineno}: shot: no screenshot appeared")


TEXT_MODES = {0: 40, 1: 40, 2: 80, 3: 80, 7: 80}   # BIOS text mode -> columns


def _text_screen(rn, rundir):
    """The text screen from guest memory, as SCRDUMP would write it: (rows,
    cursor, video mode), rows and cursor None when the mode is not text."""
    bda = os.path.join(rundir, "bda.bin")
    rn.qmp.command("pmemsave", val=0x400, size=0x100, filename=bda)
    data = _read(bda) or b""
    if len(data) < 0x100:
        return None, None, None
    mode = data[0x49] & 0x7F
    if mode not in TEXT_MODES:
        return None, None, mode
    cols = TEXT_MODES[mode]
    # Page 0: the BIOS's cursor of page 0 at 40:50h (column, then row).
    cursor = (data[0x51], data[0x50])
    vram = os.path.join(rundir, "vram.bin")
    rn.qmp.command("pmemsave", val=0xB0000 if mode == 7 else 0xB8000, size=25 * cols * 2,
                   filename=vram)
    cells = _read(vram) or b""
    if len(cells) < 25 * cols * 2:
        return None, None, mode
    chars = cells[0::2]
    rows = [chars[r * cols:(r + 1) * cols].decode("cp437") for r in range(25)]
    return rows, cursor, mode


def _last_look(rn, qmp_path, rundir, outdir, stem, res):
    """At a timeout, before QEMU is stopped: a screenshot into outdir
    (res.last_shot) and the text screen from memory (res.screen, res.cursor,
    res.mode). The deadline has passed: this gets time of its own."""
    rn.deadline = time.monotonic() + QMP_TIMEOUT + SHOT_TIMEOUT
    rn.repeat = None
    if rn.qmp is None:
        try:
            rn.qmp = _QMP(qmp_path, rn.deadline, rn.alive)
        except QMPError as e:
            rn.log(f"timeout: QMP: {e}: no last screenshot")
            return
    tmp = os.path.join(rundir, "last.png")
    if _screendump(rn, tmp):
        res.last_shot = _free_name(outdir, f"{stem}-timeout", ".png")
        shutil.copyfile(tmp, res.last_shot)
        rn.log(f"timeout: last screenshot {res.last_shot}")
    else:
        rn.log("timeout: no last screenshot appeared")
    try:
        res.screen, res.cursor, res.mode = _text_screen(rn, rundir)
    except QMPError as e:
        rn.log(f"timeout: text screen: {e}")


def _floppy(rn, disk, img):
    """A fresh copy of the boot floppy with the run's files on it."""
    with gzip.open(FLOPPY, "rb") as src, open(img, "wb") as dst:
        shutil.copyfileobj(src, dst)
    files = [os.path.join(disk, f) for f in sorted(os.listdir(disk))]
    if _mtools(["mcopy", "-o", "-i", img, *files, "::"], rn.log).returncode != 0:
        raise RuntimeError(f"mcopy could not put the run's files on {img}")
    rn.log(f"floppy ready: {', '.join(sorted(os.listdir(disk)))}")


def _boot(rn, cmd, rundir, disk, img, qmp_path, res):
    """Start QEMU on a fresh floppy. A machine that shows no sign of life (no
    debug console line) within BOOT_LIMIT seconds did not boot: its text
    screen goes to the log, and it is booted once more on a new floppy, with
    the lost time added to the deadline. Nothing of the program has run by
    then (its start is the first line), so this hides no fault of its own."""
    for attempt in range(BOOT_TRIES):
        _floppy(rn, disk, img)
        t_boot = time.monotonic()
        with open(os.path.join(rundir, "qemu.log"), "wb") as qlog:
            rn.qemu = subprocess.Popen(cmd, cwd=rundir, stdin=subprocess.DEVNULL,
                                       stdout=qlog, stderr=subprocess.STDOUT)
        res.pids["qemu"] = rn.qemu.pid
        rn.log(f"QEMU pid {rn.qemu.pid}, run directory {rundir}")
        if attempt + 1 == BOOT_TRIES:
            return
        if rn.wait_for(lambda: bool(rn.read_markers()), limit=BOOT_LIMIT) or not rn.alive():
            return
        if time.monotonic() >= rn.deadline:
            return
        rn.log(f"no sign of life within {BOOT_LIMIT}s: the machine did not boot")
        try:
            if rn.qmp is None:
                rn.qmp = _QMP(qmp_path, time.monotonic() + QMP_TIMEOUT, rn.alive)
            rows, _, mode = _text_screen(rn, rundir)
            if rows is None:
                rn.log(f"its screen: video mode {mode}, not text")
            else:
                shown = [r.rstrip() for r in rows if r.strip()]
                rn.log("its screen:\n" + "\n".join(shown))
        except QMPError as e:
            rn.log(f"its screen: QMP: {e}")
        if rn.qmp is not None:
            rn.qmp.close()
            rn.qmp = None
        _stop(rn.qemu)
        rn.deadline += time.monotonic() - t_boot
        rn.markers, rn.pos = [], 0
        try:
            os.remove(rn.debugcon)
        except FileNotFoundError:
            pass
        rn.log("booting again")


def _socket_dir(rundir):
    """The run directory, or a short private one when the socket's path would
    be too long for a unix socket (108 bytes)."""
    if len(os.path.join(rundir, "qmp.sock").encode()) < 100:
        return rundir, False
    return tempfile.mkdtemp(prefix="qemurun-"), True


def run(com, keys=None, timeout=60, redirect=True, pre=(), post=(), args="",
        extra_files=(), outdir=None, settle_ms=500, progress=None, last_shot=False,
        dos_dir=None, usb_keyboard=False):
    """Run `com` on FreeDOS in QEMU; returns a Result (as dosrun.run's, with
    `restarted` set when the guest restarted instead of ending its run).

    keys: a key script (text or list of lines), checked before QEMU starts.
    extra_files: host paths copied onto the floppy (or (path, DOS name) pairs).
    outdir: where screenshots are copied and the run directory is kept; without
    it the run directory is removed, and screenshots go to a new temp directory.
    progress, last_shot, dos_dir: as in dosrun.run; last_shot also reads the
    text screen at the timeout from the guest's memory (QMP pmemsave).
    usb_keyboard: the keys come from a USB keyboard, which SeaBIOS reads
    itself (no IRQ 1), instead of the PS/2 one.
    """
    t0 = time.monotonic()
    com = os.path.abspath(com)
    if not os.path.isfile(com):
        raise FileNotFoundError(com)
    name = _dos_name(com)
    lines = script_lines(keys) if keys is not None else []
    steps = qemu_steps(lines)
    ctl = _qemuctl(os.path.dirname(com), dos_dir)
    wants_shots = last_shot or any(op == "shot" for _, op, _ in steps)
    if outdir is None and wants_shots:
        outdir = tempfile.mkdtemp(prefix="qemurun-out-")
    if outdir is not None:
        os.makedirs(outdir, exist_ok=True)
        outdir = os.path.abspath(outdir)
    stem = os.path.splitext(name)[0].lower()
    rundir = tempfile.mkdtemp(prefix=stem + "-", dir=outdir)
    sockdir, own_sockdir = _socket_dir(rundir)

    rn = _Runner(timeout, t0, os.path.join(rundir, "debugcon.txt"))
    rn.progress = progress
    res = Result(outdir=outdir, pc="qemu")
    try:
        # What goes onto the floppy, under its DOS name.
        disk = os.path.join(rundir, "disk")
        os.mkdir(disk)
        com_dir = os.path.dirname(com)
        for f in sorted(os.listdir(com_dir)):
            if f.upper().endswith(".COM") and os.path.isfile(os.path.join(com_dir, f)):
                try:
                    shutil.copyfile(os.path.join(com_dir, f), os.path.join(disk, _dos_name(f)))
                except ValueError:
                    pass  # not an 8.3 name: DOS could not run it anyway
        shutil.copyfile(ctl, os.path.join(disk, QEMUCTL))
        # The screen dump, from dos_dir when it is not beside the program.
        dump = find_helper(SCRDUMP, com_dir, dos_dir)
        if dump is not None and not os.path.exists(os.path.join(disk, SCRDUMP)):
            shutil.copyfile(dump, os.path.join(disk, SCRDUMP))
        for item in extra_files:
            src, dst = item if isinstance(item, (tuple, list)) else (item, None)
            shutil.copyfile(src, os.path.join(disk, _dos_name(dst or src)))
        scrdump = os.path.isfile(os.path.join(disk, SCRDUMP))
        _write_dos(os.path.join(disk, "AUTOEXEC.BAT"),
                   _autoexec(name, redirect, list(pre), list(post), scrdump, args))
        _write_dos(os.path.join(disk, "CONFIG.SYS"), CONFIG_SYS)

        img = os.path.join(rundir, "freedos.img")
        qmp_path = os.path.join(sockdir, "qmp.sock")
        cmd = ["qemu-system-i386", "-display", "none", "-nic", "none", "-vga", "std",
               "-no-reboot", "-m", "16", "-serial", "none", "-parallel", "none",
               "-monitor", "none",
               # One byte from the keyboard controller per ms at most, as a
               # real one hands them over (see DESIGN: the unthrottled
               # controller gives the next byte on the very read of 60h).
               "-global", "i8042.kbd-throttle=on",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-chardev", f"file,id=debugcon,path={rn.debugcon}",
               "-device", "isa-debugcon,iobase=0xe9,chardev=debugcon",
               "-qmp", f"unix:{qmp_path},server=on,wait=off",
               "-drive", f"file={img},format=raw,if=floppy", "-boot", "a"]
        if usb_keyboard:
            # QMP key events without a device go to the newest keyboard.
            cmd += ["-usb", "-device", "usb-kbd"]
        try:
            _boot(rn, cmd, rundir, disk, img, qmp_path, res)
            if steps:
                try:
                    rn.qmp = _QMP(qmp_path, rn.deadline, rn.alive)
                except QMPError as e:
                    rn.log(f"QMP: {e}: keys not played")
                if rn.qmp is not None:
                    if rn.wait_for(lambda: rn.marker("start")):
                        # As in dosrun: time for the program to put its
                        # handler in place, and for host scheduling.
                        rn.sleep(settle_ms / 1000)
                        rn.log("playing keys")
                        _play(rn, steps, rundir, outdir, stem, res.shots, lines)
                        rn.log("key script ended")
                        if rn.repeat is not None:
                            rn.log(f"key {rn.repeat} still down at the script's end")
                            rn.repeat = None
                    else:
                        rn.log("program never started")
            # The end is QEMU's own; the markers are logged as they come.
            rn.wait_for(lambda: rn.read_markers() is None, waiting=True)
            if rn.alive():
                res.timed_out = True
                if last_shot:
                    _last_look(rn, qmp_path, rundir, outdir, stem, res)
                rn.log(f"timeout: no end within {timeout}s, QEMU killed")
            rn.read_markers()
            rc = rn.qemu.returncode
            if rc == EXIT_STATUS:
                rn.log("run finished")
            elif rc == 0:
                res.restarted = True
                rn.log("the guest restarted (QEMU ended on its reset, -no-reboot): "
                       "not the run's end")
            elif not res.timed_out:
                tail = (_read(os.path.join(rundir, "qemu.log")) or b"")[-2000:]
                rn.log(f"QEMU ended with status {rc}:\n" + tail.decode("utf-8", "replace"))
        finally:
            if rn.qmp is not None:
                rn.qmp.close()
            _stop(rn.qemu)

        # Everything the batch wrote, off the floppy.
        _mtools(["mcopy", "-n", "-o", "-i", img, "::*.TXT", rundir], rn.log)
        ok = rn.qemu.returncode == EXIT_STATUS
        res.stdout = (_read(os.path.join(rundir, "STDOUT.TXT")) or b"") if redirect else b""
        res.status = _parse_status(_read(os.path.join(rundir, "STATUS.TXT"))) if ok else None
        if not res.timed_out:
            res.screen, res.cursor = _parse_screen(_read(os.path.join(rundir, "SCREEN.TXT")))
        res.pre = [_read(os.path.join(rundir, f"PRE{i}.TXT")) or b"" for i in range(len(pre))]
        res.post = [_read(os.path.join(rundir, f"POST{i}.TXT")) or b"" for i in range(len(post))]
        if ok and res.status is None:
            rn.log("no exit status on the floppy")
    finally:
        res.elapsed = time.monotonic() - t0
        res.log = "\n".join(rn.lines)
        if own_sockdir:
            shutil.rmtree(sockdir, ignore_errors=True)
        if outdir is None:
            shutil.rmtree(rundir, ignore_errors=True)
    return res


if __name__ == "__main__":
    sys.exit(dosrun.main(pc="qemu"))
