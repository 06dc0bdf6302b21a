"""FreeDOS on SeaBIOS in QEMU as a machine of the runner (runner.py; the
interface is described in pc_dosbox.py).

Each run gets a directory of its own with a private copy of the FreeDOS boot
floppy (tests/freedos/freedos.img.gz), the QMP socket, the debug console file
and what the run left on the floppy.  Onto the floppy go, with mtools, the
files of the program's directory (so A:\\, the program's drive, holds what
drive C: holds in DOSBox; the .COM files first, then the others as long as
512 KB stay free for what the program writes), the extra files, QEMUCTL.COM
and SCRDUMP.COM (from the build's DOS directory when not beside it), and a
CONFIG.SYS and AUTOEXEC.BAT that boot straight into the run's batch;
QEMUCTL.COM ends it by writing to the isa-debug-exit port, and every file on
the floppy is then taken off with mtools.

Keys are the script's X keysym names, sent as QMP ``input-send-event``
key-down and key-up events by their QEMU key codes; QEMU repeats no key, so
the most recently pressed key still down is repeated here, as DOSBox does.
"""

import gzip
import json
import math
import os
import shutil
import socket
import subprocess
import tempfile
import time

import runner
import where as where_
from runner import POLL, SCRDUMP, _png_done, _read, _stop, _write_dos, find_helper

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
# Bytes left free on the floppy for the program: what it writes (a
# redirected standard output of a program that prints as fast as it can runs
# to a few hundred KB in a few hundred milliseconds on QEMU).
FLOPPY_RESERVE = 512 * 1024
EXIT_GRACE = 5        # seconds QEMU gets to end after the run's last marker
CHORD_GAP = 0.012     # seconds between a chord's events (xdotool's default delay)
BYTE_GAP = 0.0025     # seconds of pause per scan code byte a command queued
# Typematic repeat of the most recently pressed key still down, as DOSBox
# does it: first after 500 ms, then every 33 ms.
TYPEMATIC_DELAY = 0.500
TYPEMATIC_RATE = 0.033
# Before a shot: the BIOS ticks (40:6Ch, 55 ms of the guest's own time each)
# the program gets after its keys' bytes to take them and draw, whatever the
# host's load; at most SETTLE_LIMIT seconds for a program that stops the tick
# or never reads the keyboard.
SETTLE_TICKS = 2
SETTLE_LIMIT = 3.0
# Under a debugger: seconds the program runs (not stopped by the debugger)
# before the first key, as settle_ms gives it without one.
GDB_SETTLE = 0.5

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




def _autoexec(name, redirect, pre, post, scrdump, args="", tee=False, debugged=False):
    """AUTOEXEC.BAT: pre commands, a clear screen, the program through QEMUCTL
    (which marks its start and end on the debug console and ends with its
    status), the exact exit status, the text screen, post commands, then
    QEMUCTL's end of the machine. Every program started costs FreeDOS about
    50 ms: no other markers. debugged: QEMUCTL g, which waits for the
    debugger's proxy (gdbproxy.py) before it starts the program."""
    ctl = f"A:\\{QEMUCTL}"
    b = ["@echo off"]
    b += [f"{cmd} > A:\\PRE{i}.TXT" for i, cmd in enumerate(pre)]
    b.append("cls")
    if scrdump:
        b.append(f"A:\\SCRDUMP.COM p > A:\\{runner.PC_BEFORE}")
    prog = f"{ctl} {'g' if debugged else 'r'} " + (f"A:\\{runner.TEE} A:\\STDOUT.TXT " if tee else "") \
        + f"A:\\{name} {args}".rstrip()
    b.append(f"{prog} > A:\\STDOUT.TXT" if redirect else prog)
    b += STATUS_LADDER
    if scrdump:
        b.append(f"A:\\SCRDUMP.COM p > A:\\{runner.PC_AFTER}")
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




def _mtools(args, log):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
    p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        log(f"{' '.join(args[:3])}: rc={p.returncode} {p.stderr.strip()}")
    return p


_system_files = None


def system_files():
    """The files of the FreeDOS floppy itself (KERNEL.SYS, COMMAND.COM ...),
    as a set of DOS names, and its free bytes: (names, free)."""
    global _system_files
    if _system_files is None:
        with tempfile.TemporaryDirectory(prefix="qemurun-") as d:
            img = os.path.join(d, "fd.img")
            with gzip.open(FLOPPY, "rb") as src, open(img, "wb") as dst:
                shutil.copyfileobj(src, dst)
            p = _mtools(["mdir", "-i", img, "::"], lambda m: None)
        names, free = set(), 0
        for line in p.stdout.splitlines():
            words = line.split()
            if words[-2:] == ["bytes", "free"]:
                free = int("".join(words[:-2]))
            elif len(words) >= 3 and words[2].replace(" ", "").isdigit() and \
                    not line.startswith(" "):
                names.add(f"{words[0]}.{words[1]}" if not words[1].isdigit() else words[0])
        _system_files = (names, free)
    return _system_files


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



TEXT_MODES = {0: 40, 1: 40, 2: 80, 3: 80, 7: 80}   # BIOS text mode -> columns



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
    then (its start is the first line), so this hides no fault of its own.
    rn: the Machine; res: the pids."""
    clock = rn.clock
    for attempt in range(BOOT_TRIES):
        _floppy(rn, disk, img)
        t_boot = time.monotonic()
        with open(os.path.join(rundir, "qemu.log"), "wb") as qlog:
            # Under a debugger the terminal's CTRL+C is gdb's: QEMU, in a
            # session of its own, does not get it.
            rn.qemu = subprocess.Popen(cmd, cwd=rundir, stdin=subprocess.DEVNULL,
                                       stdout=qlog, stderr=subprocess.STDOUT,
                                       start_new_session=getattr(rn, "gdb", None) is not None)
        res["qemu"] = rn.qemu.pid
        rn.log(f"QEMU pid {rn.qemu.pid}, run directory {rundir}")
        if attempt + 1 == BOOT_TRIES:
            return
        if clock.wait_for(lambda: bool(rn.read_markers()), limit=BOOT_LIMIT) or not rn.alive():
            return
        if time.monotonic() >= clock.deadline:
            return
        rn.log(f"no sign of life within {BOOT_LIMIT}s: the machine did not boot")
        try:
            if rn.qmp is None:
                rn.qmp = _QMP(qmp_path, time.monotonic() + QMP_TIMEOUT, rn.alive)
            rows, _, mode = rn.read_text_screen()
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
        clock.deadline += time.monotonic() - t_boot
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


def _qemuctl(com_dir, dos_dir=None):
    """QEMUCTL.COM: beside the program, else in the build's DOS directory."""
    ctl = find_helper(QEMUCTL, com_dir, dos_dir)
    if ctl is None:
        where = dos_dir if dos_dir is not None else runner.default_dos_dir()
        raise FileNotFoundError(f"{QEMUCTL} not found beside the program nor in {where} "
                                "(build the QEMUCTL target)")
    return ctl


class Machine(runner.MarkerReader):
    # gdb: a gdbproxy.Server, which serves the program to a debugger.
    SETTINGS = {"usb_keyboard": False, "display": False, "gdb": None}
    title = "QEMU"
    LAST_LOOK = QMP_TIMEOUT + SHOT_TIMEOUT

    @staticmethod
    def unsendable(steps):
        """Keys QEMU has no key code for: (lineno, reason) each, naming the
        QEMU key meant where one is close."""
        return runner.keys_without(steps, QCODES.__contains__, QCODES, "QEMU")

    @staticmethod
    def check(com_dir, dos_dir):
        _qemuctl(com_dir, dos_dir)

    def __init__(self, clock, rundir, job):
        self.clock = clock
        self.log = clock.log
        self.rundir = rundir
        self.job = job
        self.debugcon = os.path.join(rundir, "debugcon.txt")
        self.img = os.path.join(rundir, "freedos.img")
        self.disk = os.path.join(rundir, "disk")
        self.sockdir, self.own_sockdir = _socket_dir(rundir)
        self.qmp_path = os.path.join(self.sockdir, "qmp.sock")
        self.qemu = None
        self.qmp = None
        self.markers = []        # debug console lines seen so far
        self.pos = 0
        self.repeat = None       # key code repeating now (last pressed, still down)
        self.next_repeat = 0.0
        self.quiet_until = 0.0   # no key command before this (the queue drains)
        self.unsettled = 0       # the script's key bytes since the last settle()
        self.script_quiet = 0.0  # when the script's last bytes have left the queue
        self.ours = set()        # names on the floppy that are the run's, not the program's
        self.rc = None
        self.gdb = job.settings.get("gdb")
        self.gdb_path = os.path.join(self.sockdir, "gdb.sock")

    # ------------------------------------------------------------ setting up

    def prepare(self):
        """What goes onto the floppy, under its DOS name: the program's
        directory (its .COM files first, then the others, smallest first,
        while FLOPPY_RESERVE bytes stay free), QEMUCTL, SCRDUMP, the extra
        files and the boot files."""
        j = self.job
        os.mkdir(self.disk)
        system, free = system_files()
        budget = free - FLOPPY_RESERVE
        order = sorted(j.drive.items(), key=lambda kv: (not kv[0].endswith(".COM"),
                                                          os.path.getsize(kv[1]), kv[0]))
        before, left_off = {}, []
        for name, src in order:
            size = os.path.getsize(src)
            if name in system or name in ("AUTOEXEC.BAT", "CONFIG.SYS"):
                left_off.append(name)
                continue
            # FAT: each file takes whole clusters of 1 KB.
            need = (size + 1023) // 1024 * 1024
            if need > budget or len(before) >= 180:
                left_off.append(name)
                continue
            budget -= need
            dst = os.path.join(self.disk, name)
            shutil.copyfile(src, dst)
            before[name] = runner._fingerprint(dst)
        if left_off:
            self.log(f"not on the floppy (no room, or a name of FreeDOS's own): "
                     f"{', '.join(sorted(left_off))}")
        com_dir = os.path.dirname(j.com)
        self._put(_qemuctl(com_dir, j.dos_dir), QEMUCTL, before)
        if j.scrdump is not None:
            self._put(j.scrdump, SCRDUMP, before)
        if j.tee is not None:
            self._put(j.tee, runner.TEE, before)
        for name, src in j.extra.items():
            shutil.copyfile(src, os.path.join(self.disk, name))
            self.ours.add(name)
            before.pop(name, None)
        scrdump = os.path.isfile(os.path.join(self.disk, SCRDUMP))
        _write_dos(os.path.join(self.disk, "AUTOEXEC.BAT"),
                   _autoexec(j.name, j.redirect, j.pre, j.post, scrdump, j.args,
                             j.tee is not None,
                             # pc_bochs's Machine runs this method, without a debugger.
                             getattr(self, "gdb", None) is not None))
        _write_dos(os.path.join(self.disk, "CONFIG.SYS"), CONFIG_SYS)
        self.ours |= system | {"AUTOEXEC.BAT", "CONFIG.SYS", "STDOUT.TXT", "STATUS.TXT",
                               "SCREEN.TXT", runner.PC_BEFORE, runner.PC_AFTER}
        self.ours |= {f"PRE{i}.TXT" for i in range(len(j.pre))}
        self.ours |= {f"POST{i}.TXT" for i in range(len(j.post))}
        return before

    def _put(self, src, name, before):
        """A helper onto the floppy unless the program's own copy is there."""
        if name not in before:
            shutil.copyfile(src, os.path.join(self.disk, name))
            self.ours.add(name)

    def start(self, pids):
        cmd = ["qemu-system-i386", "-nic", "none", "-vga", "std",
               "-no-reboot", "-m", "16", "-serial", "none", "-parallel", "none",
               "-monitor", "none",
               # One byte from the keyboard controller per ms at most, as a
               # real one hands them over (see DESIGN: the unthrottled
               # controller gives the next byte on the very read of 60h).
               "-global", "i8042.kbd-throttle=on",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-chardev", f"file,id=debugcon,path={self.debugcon}",
               "-device", "isa-debugcon,iobase=0xe9,chardev=debugcon",
               "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
               "-drive", f"file={self.img},format=raw,if=floppy", "-boot", "a"]
        if self.job.settings["display"]:
            if not os.environ.get("DISPLAY"):
                raise RuntimeError("display=True but $DISPLAY is not set")
            cmd = cmd[:1] + ["-display", "gtk", "-name", f"{self.job.name} (QEMU)"] + cmd[1:]
        else:
            cmd = cmd[:1] + ["-display", "none"] + cmd[1:]
        if self.job.settings["usb_keyboard"]:
            # QMP key events without a device go to the newest keyboard.
            cmd += ["-usb", "-device", "usb-kbd"]
        if self.gdb is not None:
            cmd += ["-gdb", f"unix:{self.gdb_path},server=on,wait=off"]
        _boot(self, cmd, self.rundir, self.disk, self.img, self.qmp_path, pids)
        if self.gdb is not None:
            self.gdb.attach(self.gdb_path, self.debugcon, self.alive, self.log,
                            lambda: _stop(self.qemu), self.job.name)

    # ------------------------------------------------------------ where it is

    def alive(self):
        return self.qemu is not None and self.qemu.poll() is None

    # The markers: the debug console's file (MarkerReader).
    marker_noise = None

    @property
    def marker_path(self):
        return self.debugcon

    def run_over(self):
        # The end is QEMU's own; the markers are logged as they come.
        self.read_markers()
        return not self.alive()

    def finish(self):
        self.read_markers()
        self.rc = self.qemu.returncode
        if self.rc == EXIT_STATUS:
            self.log("run finished")
        elif self.rc == 0:
            self.log("the guest restarted (QEMU ended on its reset, -no-reboot): "
                     "not the run's end")
        else:
            tail = (_read(os.path.join(self.rundir, "qemu.log")) or b"")[-2000:]
            self.log(f"QEMU ended with status {self.rc}:\n" + tail.decode("utf-8", "replace"))

    def restarted(self):
        return self.rc == 0

    # ------------------------------------------------------------ keys

    def open_keyboard(self):
        if self.qmp is None:
            try:
                self.qmp = _QMP(self.qmp_path, self.clock.deadline, self.alive)
            except QMPError as e:
                self.log(f"QMP: {e}: no keys, no screenshot")
                return False
        return True

    def tick(self, end):
        """The held key's typematic repeat, when due before `end`. A repeat
        late by more than a period restarts the rhythm, as a keyboard would:
        none is sent twice to catch up."""
        now = time.monotonic()
        if self.repeat is not None and self.next_repeat <= now and now < end:
            self._send([(True, self.repeat)])
            self.next_repeat += TYPEMATIC_RATE
            if self.next_repeat < now:
                self.next_repeat = now + TYPEMATIC_RATE
        return None if self.repeat is None else self.next_repeat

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
            return False
        n = sum(_bytes(k, down) for down, k in events)
        self.quiet_until = time.monotonic() + n * BYTE_GAP
        return True

    def _command(self, events):
        """Send events in one command; a press starts that key's typematic
        repeat, its release ends it. Under a debugger, the command waits
        while it has the program stopped, and is sent again when the program
        stopped just before it (QEMU takes no keys while stopped)."""
        self.unsettled += sum(_bytes(k, down) for down, k in events)
        if self.gdb is None:
            self._send(events)
        else:
            # Bounded by the run's deadline, as every wait of the run.
            while self.clock.wait_for(self._gdb_running) and not self._send(events):
                self.clock.sleep(POLL)
        now = time.monotonic()
        self.script_quiet = self.quiet_until
        for down, k in events:
            if down and k != "pause":
                self.repeat, self.next_repeat = k, now + TYPEMATIC_DELAY
            elif not down and k == self.repeat:
                self.repeat = None

    def _gdb_running(self):
        return self.gdb.running() and self.gdb.run_time() >= GDB_SETTLE

    def keys(self, events, together=False):
        """Together: one command (the controller hands the release over about
        1 ms after the press, kbd-throttle); else one command per event,
        CHORD_GAP apart. Under a debugger, keys wait while it has the program
        stopped, and until the program has run GDB_SETTLE seconds in all."""
        events = [(down, QCODES[k]) for down, k in events]
        if together:
            self._command(events)
            return
        for i, ev in enumerate(events):
            if i:
                self.clock.sleep(CHORD_GAP)
            self._command([ev])

    def script_over(self):
        if self.repeat is not None:
            self.log(f"key {self.repeat} still down at the script's end")
            self.repeat = None

    # ------------------------------------------------------------ the screen

    def settle(self):
        """Before a shot, the program has caught up with the script's keys
        since the last one (the runner's repeats of a held key are no keys
        of the script's: a moving program is never caught up with them):
        unless their bytes left the queue SETTLE_TICKS ticks of time ago
        already, the guest's BIOS tick goes on by SETTLE_TICKS, and one more
        per 22 bytes (the controller's throttled pace, BYTE_GAP a byte at the
        most); then port 64h says no byte waits at the controller (read
        through the monitor, which takes nothing)."""
        n, self.unsettled = self.unsettled, 0
        if not n or not self.open_keyboard() or (self.gdb is not None and not self._gdb_running()):
            return
        want = SETTLE_TICKS + math.ceil(n * BYTE_GAP / 0.0549)
        end = time.monotonic() + SETTLE_LIMIT
        try:
            t0 = self._tick()
            if time.monotonic() - self.script_quiet < SETTLE_TICKS * 0.0549 and \
                    not self.clock.wait_for(lambda: (self._tick() - t0) & 0xFFFF >= want,
                                            SETTLE_LIMIT):
                self.log(f"shot: the BIOS's tick went on by less than {want} in {SETTLE_LIMIT:g} s")
            if not self.clock.wait_for(lambda: not self._port(0x64) & 1,
                                       max(0.0, end - time.monotonic())):
                self.log("shot: a byte still waits at the keyboard controller")
        except (QMPError, ValueError) as e:
            self.log(f"shot: the program's catching up not known ({e})")

    def _tick(self):
        """The BIOS's tick count's low word (40:6Ch) through the monitor."""
        return int(self._monitor("xp /1hx 0x46c").split()[-1], 16)

    def _port(self, port):
        """A byte read from an I/O port through the monitor (port 64h: the
        controller's status, which a read leaves as it is)."""
        return int(self._monitor(f"i /b 0x{port:x}").split()[-1], 16)

    def screenshot(self, path):
        """QMP screendump to path; True once the PNG is complete."""
        if not self.open_keyboard():
            return False
        try:
            self.qmp.command("screendump", filename=path, format="png")
        except QMPError as e:
            self.log(f"screendump: {e}")
            return False
        return self.clock.wait_for(lambda: _png_done(path), SHOT_TIMEOUT)

    def read_text_screen(self):
        """The text screen from guest memory, as SCRDUMP would write it: (rows,
        cursor, video mode), rows and cursor None when the mode is not text."""
        bda = os.path.join(self.rundir, "bda.bin")
        self.qmp.command("pmemsave", val=0x400, size=0x100, filename=bda)
        data = _read(bda) or b""
        if len(data) < 0x100:
            return None, None, None
        mode = data[0x49] & 0x7F
        if mode not in TEXT_MODES:
            return None, None, mode
        cols = TEXT_MODES[mode]
        # Page 0: the BIOS's cursor of page 0 at 40:50h (column, then row).
        cursor = (data[0x51], data[0x50])
        vram = os.path.join(self.rundir, "vram.bin")
        self.qmp.command("pmemsave", val=0xB0000 if mode == 7 else 0xB8000,
                         size=25 * cols * 2, filename=vram)
        cells = _read(vram) or b""
        if len(cells) < 25 * cols * 2:
            return None, None, mode
        chars = cells[0::2]
        rows = [chars[r * cols:(r + 1) * cols].decode("cp437") for r in range(25)]
        return rows, cursor, mode

    def text_screen(self):
        if not self.open_keyboard():
            return None
        try:
            return self.read_text_screen()
        except QMPError as e:
            self.log(f"timeout: text screen: {e}")
            return None

    def where(self, resume=False):
        """Where the CPU stands (where.py's lines): the machine is stopped, its
        registers and 8259 read through the monitor, conventional memory with
        pmemsave, then (resume) let go on. [] when QMP cannot be had."""
        if not self.open_keyboard():
            return []
        mem_path = os.path.join(self.rundir, "conventional.bin")
        try:
            self.qmp.command("stop")
            regs = where_.registers(self._monitor("info registers"))
            pic0 = where_.pic(self._monitor("info pic"))
            self.qmp.command("pmemsave", val=0, size=where_.CONVENTIONAL, filename=mem_path)
        except QMPError as e:
            return [f"where: not known (QMP: {e})"]
        finally:
            if resume:
                try:
                    self.qmp.command("cont")
                except QMPError as e:
                    self.log(f"where: the machine could not go on: {e}")
        mem = _read(mem_path) or b""
        os.remove(mem_path)
        # The ELF beside the .COM, NAME.elf in whatever case.
        com_dir, com = os.path.split(self.job.com)
        want = os.path.splitext(com)[0].lower() + ".elf"
        elf = next((os.path.join(com_dir, f) for f in sorted(os.listdir(com_dir))
                    if f.lower() == want), None)
        return where_.report(regs, pic0, mem, self.job.name, elf)

    def _monitor(self, command):
        return self.qmp.command("human-monitor-command", **{"command-line": command})

    # ------------------------------------------------------------ the end

    def end(self):
        if self.gdb is not None:
            self.gdb.close()
        if self.qmp is not None:
            self.qmp.close()
            self.qmp = None
        _stop(self.qemu)

    def completed(self):
        return self.qemu is not None and self.qemu.returncode == EXIT_STATUS

    def collect(self):
        """Every file on the floppy, off it: the run's .TXT files into the run
        directory, the rest into A/ beside them."""
        after = os.path.join(self.rundir, "A")
        os.mkdir(after)
        if os.path.exists(self.img):
            _mtools(["mcopy", "-n", "-o", "-i", self.img, "::*", after], self.log)
        drive = {}
        for f in sorted(os.listdir(after)):
            name = f.upper()
            path = os.path.join(after, f)
            if name.endswith(".TXT") and name in self.ours:
                shutil.move(path, os.path.join(self.rundir, name))
            elif name not in self.ours and os.path.isfile(path):
                drive[name] = path
        return self.rundir, drive

    def why_no_status(self):
        return "nothing on the floppy"

    def cleanup(self):
        if self.own_sockdir:
            shutil.rmtree(self.sockdir, ignore_errors=True)
