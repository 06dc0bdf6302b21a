"""The part of the runner that knows no machine: key scripts and their checks,
the run's clock (deadline, progress, countdown), playing a script, the
program's drive and what it wrote, the result and the command line.

A machine is one module, pc_NAME.py beside this one, with a class Machine
(see pc_dosbox.Machine for the interface: start, key down/up, the repeat of a
held key, screenshot, text screen, the run's files, end, restart); `run`
takes the machine by its name.  Nothing here imports a machine module but
through machine(NAME).
"""

import argparse
import ctypes
import dataclasses
import difflib
import importlib
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pcstate

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
POLL = 0.02          # seconds between looks at the machine
SCRDUMP = "SCRDUMP.COM"
TEE = "TEE.COM"
# SCRDUMP p's PC state right before and right after the program (pcstate.py).
PC_BEFORE, PC_AFTER = "PCBEFORE.TXT", "PCAFTER.TXT"

# The machines: one module pc_NAME.py each.
PCS = tuple(sorted(f[3:-3] for f in os.listdir(HERE) if f.startswith("pc_") and f.endswith(".py")))


def machine(pc):
    """The Machine class of a machine by name; ValueError for no such machine."""
    if pc not in PCS:
        raise ValueError(f"no such machine: {pc!r} (one of {', '.join(PCS)})")
    return importlib.import_module(f"pc_{pc}").Machine


# Exit statuses of the command line (./run has the same).
ENDED, BAD_INPUT, BAD_SCRIPT, TIMEOUT, RESTARTED, FAILED = 0, 2, 3, 4, 5, 6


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


# ---------------------------------------------------------------- key scripts

ALIASES = {
    "ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L",
    "esc": "Escape", "del": "Delete", "enter": "Return",
}

# The keys of a PC keyboard by their X keysym names: the names a script
# usually means (hints prefer them), which every machine can send.
KEYS = set("abcdefghijklmnopqrstuvwxyz0123456789")
KEYS.update((
    "minus", "equal", "bracketleft", "bracketright", "backslash", "semicolon", "apostrophe",
    "grave", "comma", "period", "slash", "space", "Tab", "Return", "BackSpace", "Escape",
    "Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Super_L", "Super_R",
    "Menu", "Caps_Lock", "Num_Lock", "Scroll_Lock", "Insert", "Delete", "Home", "End",
    "Prior", "Page_Up", "Next", "Page_Down", "Left", "Right", "Up", "Down",
    "KP_Enter", "KP_Divide", "KP_Multiply", "KP_Subtract", "KP_Add", "KP_Decimal",
    "KP_Delete", "KP_Insert", "KP_End", "KP_Down", "KP_Next", "KP_Page_Down", "KP_Left",
    "KP_Begin", "KP_Right", "KP_Home", "KP_Up", "KP_Prior", "KP_Page_Up", "Pause", "Print"))
KEYS.update(f"F{n}" for n in range(1, 13))
KEYS.update(f"KP_{n}" for n in range(10))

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
COMMANDS = ("type", "tap", "down", "up", "hold", "wait", "chord", "shot", "waitexit", "where")
# Each command's form, for the message of a line that does not fit it.
FORMS = {"type": "type TEXT", "tap": "tap KEY [KEY ...]", "down": "down KEY", "up": "up KEY",
         "hold": "hold KEY MS", "wait": "wait MS", "chord": "chord K1+K2[+...]", "shot": "shot",
         "waitexit": "waitexit", "where": "where"}
# Other spellings people use for keys, and the X keysym meant.
SPELLINGS = {"pgup": "Prior", "pageup": "Page_Up", "page_up": "Page_Up", "pgdn": "Next",
             "pgdown": "Next", "pagedown": "Page_Down", "ins": "Insert", "bksp": "BackSpace",
             "backspace": "BackSpace", "win": "Super_L", "lwin": "Super_L", "rwin": "Super_R",
             "windows": "Super_L", "capslock": "Caps_Lock", "numlock": "Num_Lock",
             "scrolllock": "Scroll_Lock", "prtsc": "Print", "printscreen": "Print",
             "break": "Pause", "lshift": "Shift_L", "rshift": "Shift_R", "lctrl": "Control_L",
             "rctrl": "Control_R", "lalt": "Alt_L", "ralt": "Alt_R", "altgr": "Alt_R",
             "arrowup": "Up", "arrowdown": "Down", "arrowleft": "Left", "arrowright": "Right",
             "kpenter": "KP_Enter", "return": "Return", "spacebar": "space"}


class ScriptError(ValueError):
    """A key script that cannot be played; raised before the machine starts.

    str() is "line N: REASON: 'LINE'" (one line per error); lineno, line (the
    line as written, or None) and reason are the first error's, `errors` the
    whole list (ScriptErrors of one line each, in line order)."""

    def __init__(self, message, lineno=None, line=None, reason=None, errors=None):
        super().__init__(message)
        self.lineno = lineno
        self.line = line
        self.reason = reason or message
        self.errors = errors if errors is not None else [self]

    def lines(self, path):
        """The errors as a user reads them: `PATH:LINE: REASON: LINE` each."""
        return [f"{path}:{e.lineno}: {e.reason}: {(e.line or '').strip()}" if e.lineno
                else f"{path}: {e.reason}" for e in self.errors]


def _bad(lineno, line, reason):
    return ScriptError(f"line {lineno}: {reason}: {line!r}", lineno, line, reason)


def _errors(errors):
    """One ScriptError for a list of them (sorted by line)."""
    errors = sorted(errors, key=lambda e: e.lineno or 0)
    first = errors[0]
    return ScriptError("\n".join(str(e) for e in errors), first.lineno, first.line,
                       first.reason, errors)


def _keysym_checker():
    """Return a function telling whether a name is an X keysym, or None if
    libX11 cannot be loaded (then names are left for the machine to judge)."""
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
    a close spelling. known: the names to choose from (default the keys of a
    PC keyboard, the aliases, then every X keysym)."""
    if known is None:
        common = KEYS | set(ALIASES)
        groups = [common, keysym_names() - common]
    else:
        groups = [set(known)]
    spelled = SPELLINGS.get(name.lower().replace("-", "").replace(" ", ""))
    if known is None and spelled and spelled != name:
        return spelled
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


def shifted(key):
    """An upper-case letter A-Z as a key means SHIFT with that letter."""
    return len(key) == 1 and "A" <= key <= "Z"


def presses(key):
    """The keys a script key presses, in order: Shift_L and the letter for an
    upper-case letter, else the key itself."""
    return ["Shift_L", key.lower()] if shifted(key) else [key]


def _key(name, lineno, line):
    name = ALIASES.get(name.lower(), name)
    if shifted(name):
        return name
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


def _parse_line(lineno, line):
    """One script line as a step (lineno, op, args), None for a comment or
    blank line; ScriptError for a bad one."""
    if not line.strip() or line.lstrip().startswith("#"):
        return None
    body = line.lstrip()
    op, _, rest = body.partition(" ")
    words = rest.split()

    def need(n):
        if len(words) != n:
            what = "missing" if len(words) < n else "extra"
            raise _bad(lineno, line, f"{what} argument for {op!r} (its form: {FORMS[op]})")

    if op == "type":
        if not rest:
            raise _bad(lineno, line, f"missing argument for 'type' (its form: {FORMS['type']})")
        return lineno, "type", [_char_keys(c, lineno, line) for c in rest]
    if op == "tap":
        if not words:
            raise _bad(lineno, line, f"missing argument for 'tap' (its form: {FORMS['tap']})")
        return lineno, "tap", [_key(w, lineno, line) for w in words]
    if op in ("down", "up"):
        need(1)
        return lineno, op, [_key(words[0], lineno, line)]
    if op == "hold":
        need(2)
        return lineno, "hold", [_key(words[0], lineno, line), _ms(words[1], lineno, line)]
    if op == "wait":
        need(1)
        return lineno, "wait", [_ms(words[0], lineno, line)]
    if op == "chord":
        need(1)
        parts = words[0].split("+")
        if len(parts) < 2 or not all(parts):
            raise _bad(lineno, line, "chord needs K1+K2[+...]")
        chord = [_key(p, lineno, line) for p in parts]
        pressed = [k for c in chord for k in presses(c)]
        if len(set(pressed)) != len(pressed):
            raise _bad(lineno, line, "a key twice in a chord")
        return lineno, "chord", chord
    if op in ("shot", "waitexit", "where"):
        need(0)
        return lineno, op, []
    raise _bad(lineno, line, _hinted(f"unknown command {op!r}", op, COMMANDS))


# Before a shot on a machine that shows neither its keyboard's queue nor the
# guest's time (DOSBox, the web page's engine): seconds per key event sent
# (its bytes, two at most, go to the guest about 1 ms apart once the event
# loop has them), and after the last, for the program to take them and draw.
SETTLE_PER_EVENT = 0.003
DRAW_MOMENT = 0.1


def settle_timed(clock, last_sent, events):
    """Wait until `events` key events sent, the last at host time last_sent,
    have had their time (SETTLE_PER_EVENT each, then DRAW_MOMENT)."""
    pause = last_sent + events * SETTLE_PER_EVENT + DRAW_MOMENT - time.monotonic()
    if events and pause > 0:
        clock.sleep(pause)


def keys_without(steps, has, known, machine):
    """The keys of the steps that a machine cannot send: (lineno, "no MACHINE
    key for 'K'", with the name meant among `known`) for each press p with
    not has(p)."""
    return [(lineno, _hinted(f"no {machine} key for {p!r}", p, known))
            for lineno, op, args in steps for k in step_keys(op, args) for p in presses(k)
            if not has(p)]


def step_keys_mapped(op, args, f):
    """A step's arguments with f(key) in place of every key the step carries
    (the keys as the script names them: an upper-case letter is one key
    here, see presses). The one place that says which kinds of step carry
    keys and where: a machine checks or translates a script's keys through
    it (step_keys), so a new kind of step that carries keys is added here
    and in play, and no machine module changes."""
    if op == "type":
        return [(f(sym), shift) for sym, shift in args]
    if op in ("tap", "chord", "down", "up"):
        return [f(k) for k in args]
    if op == "hold":
        return [f(args[0]), args[1]]
    return args


def step_keys(op, args):
    """The keys a step carries, in order (none for a step without keys)."""
    keys = []
    step_keys_mapped(op, args, keys.append)
    return keys


def _held_errors(steps, lines):
    """down/up against the keys the script holds: a `down` of a key it holds
    already and an `up` of one it does not hold are errors; the keys still
    held at its end are returned as warnings ((lineno, line, text) each)."""
    held = {}    # key -> line of its down
    errors = []
    for lineno, op, args in steps:
        line = lines[lineno - 1]
        if op == "down":
            for k in presses(args[0]):
                if k in held:
                    errors.append(_bad(lineno, line, f"{k} is already down "
                                                     f"(since line {held[k]})"))
                else:
                    held[k] = lineno
        elif op == "up":
            for k in presses(args[0]):
                if k not in held:
                    errors.append(_bad(lineno, line, f"{k} is not down: no `down {k}` "
                                                     "before it"))
                else:
                    del held[k]
    warnings = [(n, lines[n - 1], f"{k} still down at the script's end (down since line {n})")
                for k, n in sorted(held.items(), key=lambda kv: kv[1])]
    return errors, warnings


@dataclasses.dataclass
class Script:
    steps: list               # (lineno, op, args) each
    lines: list               # the script's lines as given
    warnings: list            # (lineno, line, text): keys left down at the end

    def warning_lines(self, path):
        return [f"{path}:{n}: warning: {text}" for n, _, text in self.warnings]


def check_script(keys, pc=None):
    """A key script (text, list of lines, or a path-like) checked whole, for
    the machine `pc` too when given (the keys it can send): a Script, or one
    ScriptError holding every bad line."""
    lines = script_lines(keys) if keys is not None else []
    lines = [raw.rstrip("\r\n") for raw in lines]
    steps, errors = [], []
    for lineno, line in enumerate(lines, 1):
        try:
            step = _parse_line(lineno, line)
        except ScriptError as e:
            errors.append(e)
            continue
        if step is not None:
            steps.append(step)
    held, warnings = _held_errors(steps, lines)
    errors += held
    if pc is not None:
        errors += [_bad(n, lines[n - 1], reason) for n, reason in machine(pc).unsendable(steps)]
    if errors:
        raise _errors(errors)
    return Script(steps, lines, warnings)


def parse_script(text):
    """Parse a key script (text, list of lines, or a path-like naming a file)
    into (lineno, op, args) steps.

    Raises ScriptError naming the line number and the line for any bad line
    (all of them in its `errors`)."""
    return check_script(text).steps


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


XDO_TIMEOUT = 10     # seconds one xdotool call may take


def xdotool(m, *args):
    """One xdotool call on machine m's display (m.env), its failures in m's
    log while the machine runs; its standard output ("" when it hung)."""
    try:
        p = subprocess.run(["xdotool", *args], env=m.env, capture_output=True,
                           text=True, timeout=XDO_TIMEOUT)
    except subprocess.TimeoutExpired:
        m.log(f"xdotool {' '.join(args)}: no answer in {XDO_TIMEOUT}s")
        return ""
    if p.returncode != 0 and m.alive():
        m.log(f"xdotool {' '.join(args)}: rc={p.returncode} {p.stderr.strip()}")
    return p.stdout


def args_room(pc, name):
    """Characters left for a program's command tail (its arguments, the blank
    before them included) when the runner starts it: DOS gives a program 126,
    and the runner's starters take part of their own tail for theirs: on
    DOSBox TEE.COM (D:\\STDOUT.TXT C:\\NAME ARGS), on FreeDOS QEMUCTL.COM
    (r A:\\TEE.COM A:\\STDOUT.TXT A:\\NAME ARGS). The tee'd case, the longer."""
    if pc == "dosbox":
        used = len(f" D:\\STDOUT.TXT C:\\{name}")
    else:
        used = len(f" r A:\\{TEE} A:\\STDOUT.TXT A:\\{name}")
    return 126 - used


class MarkerReader:
    """The run's markers as a machine reads them: QEMUCTL's lines on port
    E9h, from the file the machine puts them in (marker_path; lines that
    match marker_noise are the machine's own), each logged once as it comes.
    The machine keeps self.markers (a list) and self.pos (0) and has log()."""

    marker_noise = None

    def read_markers(self):
        data = _read(self.marker_path) or b""
        text = data[self.pos:].decode("ascii", "replace")
        end = text.rfind("\n")
        if end >= 0:
            for m in text[:end].split("\n"):
                if self.marker_noise is not None and self.marker_noise.match(m):
                    continue
                self.markers.append(m)
                self.log(f"debug console: {m}")
            self.pos += len(text[:end + 1].encode("ascii", "replace"))
        return self.markers

    def marker(self, prefix):
        return any(m.startswith(prefix) for m in self.read_markers())

    def program_started(self):
        return self.marker("start")

    def program_ended(self):
        return self.marker("end ")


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


def _png_done(path):
    """True once a PNG file is complete (ends with its IEND chunk)."""
    data = _read(path)
    return bool(data) and data.endswith(b"IEND\xaeB`\x82")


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


def _start_xvfb(log, args=()):
    """A private Xvfb on a free display, with Xvfb's `args` besides; returns
    (process, ':N')."""
    r, w = os.pipe()
    try:
        proc = subprocess.Popen(
            # -noreset: SDL 1.2 opens the display to probe it, closes it and
            # opens it again; with its last client gone the server resets in
            # between and now and then refuses the second open.
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset", *args],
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


def drive_files(com_dir):
    """The files of the program's directory that go onto its drive: regular
    files with an 8.3 name, as {DOS name: host path}."""
    files = {}
    for f in sorted(os.listdir(com_dir)):
        path = os.path.join(com_dir, f)
        if not os.path.isfile(path):
            continue
        try:
            files.setdefault(_dos_name(f), path)
        except ValueError:
            pass  # not an 8.3 name: DOS could not open it anyway
    return files


def _fingerprint(path):
    data = _read(path)
    return None if data is None else (len(data), hash(data))


# ---------------------------------------------------------------- the result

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
    pids: dict = dataclasses.field(default_factory=dict)  # "dosbox"/"xvfb"/"qemu"/"bochs" -> pid (stopped)
    restarted: bool = False      # the machine restarted instead of ending the run (QEMU, Bochs)
    pc: str = "dosbox"           # the machine that ran it: "dosbox", "qemu" or "bochs"
    last_shot: str = None        # PNG taken at a timeout (run's last_shot=True), or None
    mode: int = None             # video mode (40:49h) at a timeout, when known (QEMU, Bochs)
    files: list = dataclasses.field(default_factory=list)  # host paths of the files the
                                 # program wrote or changed on its drive, copied back
    warnings: list = dataclasses.field(default_factory=list)  # the key script's warnings
    where: list = dataclasses.field(default_factory=list)  # at a timeout: where the CPU
                                 # stood (lines; on QEMU CS:IP, its place, IF, the 8259, vector 9)
    wheres: list = dataclasses.field(default_factory=list)  # (line, lines) for each `where`
                                 # line of the key script: where the CPU stood then
    pc_changes: list = None      # what the program left changed (pcstate.changes: [] left
                                 # as found), or None when not known (no end, no SCRDUMP.COM)


# ---------------------------------------------------------------- the clock

class Clock:
    """The run's deadline, log and progress; waits that let the machine
    repeat a held key (machine.tick) and end early when it is gone."""

    def __init__(self, timeout, t0, progress=None):
        self.t0 = t0
        self.deadline = t0 + timeout
        self.lines = []
        self.progress = progress   # callable(str), or None
        self.shown_left = None     # seconds left last shown by the countdown
        self.machine = None

    def log(self, msg):
        self.lines.append(f"[{time.monotonic() - self.t0:6.2f}s] {msg}")

    def alive(self):
        return self.machine is not None and self.machine.alive()

    def countdown(self):
        """Tell progress, once a second, how long the run has left."""
        if self.progress is None:
            return
        left = math.ceil(self.deadline - time.monotonic())
        # At the deadline the timeout's own line comes next (a loaded host
        # may look once more after it has passed).
        if left > 0 and left != self.shown_left:
            self.shown_left = left
            self.progress(f"waiting for the program to end, {left} s left")

    def wait_for(self, cond, limit=None, waiting=False):
        """Poll cond() until true, the machine gone, the deadline or `limit`
        seconds; waiting: the program's end is awaited (the countdown is shown)."""
        end = self.deadline if limit is None else min(self.deadline, time.monotonic() + limit)
        while True:
            if cond():
                return True
            if not self.alive() or time.monotonic() >= end:
                return cond()
            if waiting:
                self.countdown()
            self.sleep(min(POLL, max(0.0, end - time.monotonic())))

    def sleep(self, seconds):
        """Real-time pause that ends early at the deadline or when the machine
        ends; a held key's repeats are sent meanwhile, as they fall due."""
        end = min(self.deadline, time.monotonic() + seconds)
        while self.alive():
            due = self.machine.tick(end)
            now = time.monotonic()
            if now >= end:
                return
            until = end if due is None else min(end, due)
            time.sleep(min(POLL, max(0.0, until - now)))


# ---------------------------------------------------------------- playing

def _tell_line(clock, lineno, lines, last):
    if clock.progress is not None:
        clock.progress(f"line {lineno}/{last}: {lines[lineno - 1].strip()}")


def _downs(keys):
    return [(True, k) for key in keys for k in presses(key)]


def _ups(keys):
    return [(False, k) for key in reversed(keys) for k in reversed(presses(key))]


def _shot(m, outdir, stem, what):
    """One screenshot into outdir (STEM-WHAT.png); its path, or None."""
    tmp = os.path.join(m.rundir, f"shot-{what}.png")
    if not m.screenshot(tmp):
        return None
    dest = _free_name(outdir, f"{stem}-{what}", ".png")
    shutil.copyfile(tmp, dest)
    return dest


def play(m, clock, script, outdir, stem, shots, wheres=None):
    """Play the script's steps on machine m; each `where` line's report goes
    to wheres as (line number, lines)."""
    lines = script.lines
    last = max((lineno for lineno, _, _ in script.steps), default=0)
    for lineno, op, args in script.steps:
        if not m.alive() or time.monotonic() >= clock.deadline:
            clock.log(f"script stopped before line {lineno}: "
                      + (f"{m.title} ended" if not m.alive() else "timeout"))
            return
        _tell_line(clock, lineno, lines, last)
        # A tap's press and release go together (one xdotool process, one
        # QMP command): the key is down about 1 ms, whatever the host's load.
        if op == "type":
            for sym, shift in args:
                ev = [(True, sym), (False, sym)]
                if shift:
                    ev = [(True, "Shift_L")] + ev + [(False, "Shift_L")]
                m.keys(ev, together=True)
        elif op == "tap":
            for k in args:
                m.keys(_downs([k]) + _ups([k]), together=True)
        elif op == "down":
            m.keys(_downs(args))
        elif op == "up":
            m.keys(_ups(args))
        elif op == "hold":
            m.keys(_downs(args[:1]))
            clock.sleep(args[1] / 1000)
            m.keys(_ups(args[:1]))
        elif op == "wait":
            clock.sleep(args[0] / 1000)
        elif op == "chord":
            m.keys(_downs(args) + _ups(args))
        elif op == "waitexit":
            if not clock.wait_for(m.program_ended, waiting=True):
                clock.log(f"line {lineno}: waitexit: program did not end")
        elif op == "shot":
            m.settle()
            dest = _shot(m, outdir, stem, f"shot{len(shots) + 1}")
            if dest:
                shots.append(dest)
                clock.log(f"line {lineno}: screenshot {dest}")
            else:
                clock.log(f"line {lineno}: shot: no screenshot appeared")
        elif op == "where":
            found = m.where(resume=True)
            for text in found:
                clock.log(f"line {lineno}: {text}")
            if wheres is not None:
                wheres.append((lineno, found))


# ---------------------------------------------------------------- the run

@dataclasses.dataclass
class Job:
    """What a machine is asked to run."""
    com: str                 # host path of the program
    name: str                # its DOS name
    args: str
    redirect: bool
    pre: list
    post: list
    drive: dict              # the program's drive: {DOS name: host path}
    extra: dict              # extra files: {DOS name: host path}
    scrdump: str             # host path of SCRDUMP.COM, or None
    tee: str                 # host path of TEE.COM when standard output is copied
                             # to STDOUT.TXT while it goes to the screen, else None
    dos_dir: str
    keys: bool               # a key script is played
    last_shot: bool
    settings: dict           # the machine's own settings


def _write_back(clock, res, before, after, dest):
    """Copy what the program wrote or changed on its drive to dest; the paths
    go to res.files."""
    for name in sorted(after):
        if name in before and _fingerprint(after[name]) == before[name]:
            continue
        os.makedirs(dest, exist_ok=True)
        target = os.path.join(dest, name)
        shutil.copyfile(after[name], target)
        res.files.append(target)
        clock.log(f"{'changed' if name in before else 'written'}: {name} -> {target}")


def _pc_changes(clock, files):
    """What the program left changed, from the two states SCRDUMP p wrote
    around it; None when either is missing or cut short."""
    texts = [_read(os.path.join(files, f)) for f in (PC_BEFORE, PC_AFTER)]
    if None in texts:
        return None
    try:
        found = pcstate.changes(*(pcstate.parse(t) for t in texts))
    except pcstate.StateError as e:
        clock.log(f"PC state: {e}")
        return None
    clock.log(pcstate.line(found))
    return found


def run(com, keys=None, timeout=60, redirect=True, pre=(), post=(), args="", extra_files=(),
        outdir=None, settle_ms=500, pc="dosbox", progress=None, last_shot=False, dos_dir=None,
        files_to=None, tee=False, **settings):
    """Run `com` on the machine `pc`; returns a Result.

    keys: a key script (text or list of lines), checked whole before the
    machine starts. extra_files: host paths put beside the run's own files
    (or (path, DOS name) pairs). outdir: where screenshots are copied and the
    run directory is kept; without it the run directory is removed, and
    screenshots go to a new temp directory. progress: called with a line of
    text as each script line is played ("line 3/9: tap a") and about once a
    second while the program's end is awaited. last_shot: on a timeout, a
    screenshot (and where the machine can read it, the text screen) before
    the machine is stopped. dos_dir: where the helpers (SCRDUMP.COM ...) are
    taken from when not beside the program. files_to: where the files the
    program wrote or changed on its drive are copied (default: beside the
    program; False: nowhere). tee: with redirect=False, the whole standard
    output in Result.stdout all the same (TEE.COM copies it to a file while
    it goes to the screen). settings: the machine's own (its SETTINGS).
    """
    M = machine(pc)
    for k in settings:
        if k not in M.SETTINGS:
            raise ValueError(f"{k} is not a setting of {M.title} (its settings: "
                             f"{', '.join(M.SETTINGS) or 'none'})")
    settings = {**M.SETTINGS, **settings}
    t0 = time.monotonic()
    com = os.path.abspath(com)
    if not os.path.isfile(com):
        raise FileNotFoundError(com)
    name = _dos_name(com)
    script = check_script(keys, pc)
    com_dir = os.path.dirname(com)
    M.check(com_dir, dos_dir)
    tee_com = None
    if tee and not redirect:
        tee_com = find_helper(TEE, com_dir, dos_dir)
        if tee_com is None:
            where = dos_dir if dos_dir is not None else default_dos_dir()
            raise FileNotFoundError(f"{TEE} not found beside the program nor in {where} "
                                    "(build the TEE target)")
    wants_shots = last_shot or any(op == "shot" for _, op, _ in script.steps)
    if outdir is None and wants_shots:
        outdir = tempfile.mkdtemp(prefix=f"{pc}run-out-")
    if outdir is not None:
        os.makedirs(outdir, exist_ok=True)
        outdir = os.path.abspath(outdir)
    stem = os.path.splitext(name)[0].lower()
    rundir = tempfile.mkdtemp(prefix=stem + "-", dir=outdir)

    clock = Clock(timeout, t0, progress)
    res = Result(outdir=outdir, pc=pc)
    for n, _, text in script.warnings:
        res.warnings.append(f"line {n}: {text}")
        clock.log(f"key script: line {n}: {text}")
    m = None
    try:
        extra = {}
        for item in extra_files:
            src, dst = item if isinstance(item, (tuple, list)) else (item, None)
            extra[_dos_name(dst or src)] = src
        job = Job(com, name, args, redirect, list(pre), list(post), drive_files(com_dir), extra,
                  find_helper(SCRDUMP, com_dir, dos_dir), tee_com, dos_dir, bool(script.steps),
                  last_shot, settings)
        m = M(clock, rundir, job)
        clock.machine = m
        before = m.prepare()
        try:
            m.start(res.pids)
            if script.steps:
                if clock.wait_for(m.program_started):
                    clock.log("program starting")
                    if m.open_keyboard():
                        # The program needs a few emulated ms from its start
                        # to having its handler in place; 500 ms also covers
                        # host scheduling jitter before the machine runs it.
                        clock.sleep(settle_ms / 1000)
                        clock.log("playing keys")
                        play(m, clock, script, outdir, stem, res.shots, res.wheres)
                        clock.log("key script ended")
                        m.script_over()
                else:
                    clock.log("program never started")
            over = clock.wait_for(m.run_over, waiting=True)
            if not over and m.alive():
                res.timed_out = True
                # The deadline has passed: the last look gets time of its own.
                clock.deadline = time.monotonic() + m.LAST_LOOK
                if last_shot:
                    m.script_over()
                    res.last_shot = _shot(m, outdir, stem, "timeout")
                    clock.log(f"timeout: last screenshot {res.last_shot}" if res.last_shot
                              else "timeout: no last screenshot appeared")
                    looked = m.text_screen()
                    if looked is not None:
                        res.screen, res.cursor, res.mode = looked
                # Where the CPU stands, last: QEMU stops the machine for it.
                res.where = m.where()
                for line in res.where:
                    clock.log(f"timeout: {line}")
                clock.log(f"timeout: no end within {timeout}s, {m.title} killed")
            else:
                m.finish()
            res.restarted = m.restarted()
        finally:
            m.end()

        files, after = m.collect()
        ok = m.completed()
        res.stdout = (_read(os.path.join(files, "STDOUT.TXT")) or b"") \
            if redirect or tee_com else b""
        res.status = _parse_status(_read(os.path.join(files, "STATUS.TXT"))) \
            if ok and not res.timed_out else None
        if not res.timed_out:
            res.screen, res.cursor = _parse_screen(_read(os.path.join(files, "SCREEN.TXT")))
        res.pre = [_read(os.path.join(files, f"PRE{i}.TXT")) or b"" for i in range(len(pre))]
        res.post = [_read(os.path.join(files, f"POST{i}.TXT")) or b"" for i in range(len(post))]
        if ok and res.status is None and not res.timed_out:
            clock.log("no exit status; " + m.why_no_status())
        res.pc_changes = _pc_changes(clock, files)
        if files_to is not False:
            _write_back(clock, res, before, after, files_to or com_dir)
    finally:
        if m is not None:
            m.cleanup()
        res.elapsed = time.monotonic() - t0
        res.log = "\n".join(clock.lines)
        if outdir is None:
            shutil.rmtree(rundir, ignore_errors=True)
    return res


# ---------------------------------------------------------------- command line

def main(argv=None, pc="dosbox"):
    ap = argparse.ArgumentParser(
        description="Run a DOS .COM program on a machine: "
                    + ", ".join(f"{p} ({machine(p).title})" for p in PCS) + ".",
        epilog=f"exit status: {ENDED} the program ended, {BAD_INPUT} bad usage or input, "
               f"{BAD_SCRIPT} key script, {TIMEOUT} timeout, {RESTARTED} the machine "
               f"restarted, {FAILED} no exit status")
    ap.add_argument("com")
    ap.add_argument("--pc", choices=PCS, default=pc, help=f"the machine (default {pc})")
    ap.add_argument("--keys", metavar="FILE", help="key script to play")
    ap.add_argument("--timeout", type=float, default=60, metavar="S")
    ap.add_argument("--no-redirect", action="store_true",
                    help="leave standard output on the screen")
    ap.add_argument("--machine", metavar="M", help="DOSBox's machine type (default svga_s3)")
    ap.add_argument("--pre", action="append", default=[], metavar="CMD")
    ap.add_argument("--post", action="append", default=[], metavar="CMD")
    ap.add_argument("--display", action="store_true", help="use a window on $DISPLAY")
    ap.add_argument("--outdir", metavar="DIR", help="keep the run directory and shots here")
    ap.add_argument("--out", metavar="DIR",
                    help="where the files the program wrote go (default: beside it)")
    ap.add_argument("--stdout", metavar="FILE", help="keep the standard output in FILE")
    ap.add_argument("--tee", action="store_true",
                    help="with --no-redirect: standard output taken whole all the same")
    a = ap.parse_args(argv)
    settings = {}
    if a.machine is not None:
        settings["machine"] = a.machine
    if a.display:
        settings["display"] = True
    bad = [k for k in settings if k not in machine(a.pc).SETTINGS]
    if bad:
        ap.error(f"--{bad[0]} is not a setting of {machine(a.pc).title}")

    keys = None
    if a.keys:
        try:
            with open(a.keys, encoding="utf-8") as f:
                keys = f.read()
        except OSError as e:
            print(f"{a.keys}: {e.strerror}", file=sys.stderr)
            return BAD_SCRIPT
    if not os.path.isfile(a.com):
        print(f"{a.com}: no such file", file=sys.stderr)
        return BAD_INPUT
    try:
        script = check_script(keys, a.pc)
    except ScriptError as e:
        print("\n".join(e.lines(a.keys)), file=sys.stderr)
        return BAD_SCRIPT
    for w in script.warning_lines(a.keys):
        print(w, file=sys.stderr)
    res = run(a.com, keys=keys, timeout=a.timeout, redirect=not a.no_redirect, pre=a.pre,
              post=a.post, outdir=a.outdir, pc=a.pc, files_to=a.out, tee=a.tee, **settings)

    def show(data):
        text = data.decode("cp437").replace("\r\n", "\n")
        sys.stdout.write(text if not text or text.endswith("\n") else text + "\n")

    for i, out in enumerate(res.pre):
        print(f"--- pre {a.pre[i]}")
        show(out)
    if res.stdout:
        print("--- standard output")
        show(res.stdout)
    if a.stdout:
        with open(a.stdout, "wb") as f:
            f.write(res.stdout)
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
    for path in res.files:
        print(f"file written: {path}")
    if res.restarted:
        print("the machine restarted", file=sys.stderr)
        return RESTARTED
    if res.timed_out:
        print(res.log, file=sys.stderr)
        return TIMEOUT
    if res.status is None:
        print(res.log, file=sys.stderr)
        return FAILED
    return ENDED


if __name__ == "__main__":
    sys.exit(main())
