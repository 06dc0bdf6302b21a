"""DOSBox as a machine of the runner (runner.py).

Each run gets a directory of its own, mounted as drive D:, that holds the
DOSBox configuration, the generated RUN.BAT and everything the run writes
(STDOUT.TXT, STATUS.TXT, marker files, captures), so runs in parallel never
meet.  Drive C: is a copy of the program's directory (its files with 8.3
names), the current drive when the program starts; what the program writes
there is copied back by the runner.  The text screen is dumped after the
program by SCRDUMP.COM: beside the program, else a copy on D:.

Keys are played with xdotool (XTEST) into the focused DOSBox window on a
private Xvfb server (or the window on $DISPLAY with display=True).

The interface of a machine, as the runner uses it (every machine module has
a class Machine with these):

    SETTINGS         {name: default} of the machine's own run() settings
    title            its name in messages
    LAST_LOOK        seconds the last look at a timeout may take
    unsendable(steps)   [(lineno, reason)] for keys it cannot send (static)
    check(com_dir, dos_dir)  raise for a missing helper, before anything starts
    Machine(clock, rundir, job)
    prepare()        the run's files; returns {DOS name: fingerprint} of the
                     program's drive as the program will find it
    start(pids)      boot or start it; pids[NAME] = pid of each process
    alive()          it is running
    program_started(), program_ended(), run_over()   where the run is
    open_keyboard()  ready to send keys (False: keys cannot be played)
    keys(events, together=False)   (down, keysym) events in order: together
                     in one go (a tap), else about 12 ms apart (a chord)
    tick(end)        send a held key's repeat when due (before `end`); returns
                     when the next one is due, or None
    script_over()    the script has ended: no more repeats
    settle()         before a shot: wait until the program has caught up with
                     the keys sent since the last one
    screenshot(path) a PNG of the screen at path; True if it came
    text_screen()    (rows, cursor, mode) read while it runs, or None
    where(resume=False)  lines saying where the CPU stands (or one line saying
                     what the machine cannot tell); at a timeout, or with
                     resume for a script's `where` line, the machine going on
    finish()         the run's end as the machine tells it
    restarted()      it restarted instead of ending the run
    end()            stop it (and whatever it needed)
    completed()      it ran the batch to its end (an exit status is there)
    collect()        (directory of the run's .TXT files, {DOS name: host path}
                     of the program's drive after the run)
    why_no_status()  what the log should say when no status came
    cleanup()        remove what is not under the run directory
"""

import os
import shutil
import subprocess
import time

import runner
import webfolder
from runner import SCRDUMP, _png_done, _read, _start_xvfb, _stop, _write_dos

XDO_TIMEOUT = runner.XDO_TIMEOUT
# The keypad's digits sent by the keysyms of the same keys with NUM LOCK off
# in the X server (as Xvfb starts): for KP_1 itself xdotool would press and
# release NUM LOCK around the key, and DOSBox passes those on (45 4F C5 CF
# where a keyboard sends 4F CF). The key, its scan code and what the DOS
# program makes of it with its own NUM LOCK are the same.
KEYPAD_NUMLOCK_OFF = {"KP_0": "KP_Insert", "KP_1": "KP_End", "KP_2": "KP_Down", "KP_3": "KP_Next",
                      "KP_4": "KP_Left", "KP_5": "KP_Begin", "KP_6": "KP_Right", "KP_7": "KP_Home",
                      "KP_8": "KP_Up", "KP_9": "KP_Prior", "KP_Decimal": "KP_Delete"}
SHOT_TIMEOUT = 10    # seconds to wait for a screenshot file to be complete
WINDOW_TIMEOUT = 10  # seconds to wait for the DOSBox window to be found
EXIT_GRACE = 5       # seconds DOSBox gets to quit after DONE.TXT appeared
REPRESS_GAP = 0.010  # seconds between a key's release and its next press


def _run_bat(name, redirect, pre, post, scrdump, args="", tee=False):
    """RUN.BAT: pre commands, a clear screen, the program (from C:, its
    drive; through D:\\TEE.COM when tee), its exact exit status, the text
    screen (scrdump: the DOS path of SCRDUMP.COM, True for C:\\SCRDUMP.COM,
    or None), post commands."""
    b = ["@echo off", "C:", "cd \\"]
    b += [f"{cmd} > D:\\PRE{i}.TXT" for i, cmd in enumerate(pre)]
    # A clear screen with the cursor at the top left, not the autoexec's lines.
    b.append("cls")
    where = ("C:\\" + SCRDUMP if scrdump is True else scrdump) if scrdump else None
    if where:
        b.append(f"{where} p > D:\\{runner.PC_BEFORE}")
    b.append("echo x > D:\\STARTED.TXT")
    cmd = f"C:\\{name} {args}".rstrip()
    if tee:
        cmd = f"D:\\{runner.TEE} D:\\STDOUT.TXT {cmd}"
    b.append(f"{cmd} > D:\\STDOUT.TXT" if redirect else cmd)
    # `if errorlevel N` is true for status >= N, so the first hit of a ladder
    # descending from 255 is the exact status.  Each hit jumps to a label that
    # writes the number: a redirection on a false `if` line would still create
    # (empty) its file.  The whole ladder takes a few ms in DOSBox.
    b += [f"if errorlevel {n} goto st{n}" for n in range(255, -1, -1)]
    for n in range(255, -1, -1):
        b += [f":st{n}", f"echo {n} > D:\\STATUS.TXT", "goto ended"]
    b.append(":ended")
    if where:
        b.append(f"{where} p > D:\\{runner.PC_AFTER}")
        b.append(f"{where} > D:\\SCREEN.TXT")
    b += [f"{cmd} > D:\\POST{i}.TXT" for i, cmd in enumerate(post)]
    b.append("echo x > D:\\DONE.TXT")
    return b


def _config(machine, cdir, ddir, captures):
    return [
        "[sdl]", "fullscreen=false", "output=surface", "autolock=false",
        "usescancodes=true", "waitonerror=false", "priority=normal,normal",
        *webfolder.dosbox_pc(machine, [f"captures={captures}"]),
        "[autoexec]",
        f'mount c "{cdir}"', f'mount d "{ddir}"',
        # CALL returns to the autoexec so that its `exit` ends DOSBox.
        "call D:\\RUN.BAT", "exit",
    ]


class Machine:
    SETTINGS = {"machine": "svga_s3", "display": False}
    title = "DOSBox"
    LAST_LOOK = WINDOW_TIMEOUT + SHOT_TIMEOUT

    @staticmethod
    def unsendable(steps):
        return []    # xdotool sends any X keysym

    @staticmethod
    def check(com_dir, dos_dir):
        pass

    def __init__(self, clock, rundir, job):
        self.clock = clock
        self.log = clock.log
        self.rundir = rundir
        self.job = job
        self.cdir = os.path.join(rundir, "C")
        self.captures = os.path.join(rundir, "captures")
        self.display = job.settings["display"]
        self.env = None
        self.window = None
        self.dosbox = None
        self.xvfb = None
        self.released = {}       # key -> host time of its last release
        self.unsettled = 0       # key events sent since the last settle()
        self.last_sent = 0.0     # host time of the last key events
        self.send_to_window = False  # xdotool --window: only if focus failed

    # ------------------------------------------------------------ setting up

    def prepare(self):
        j = self.job
        os.mkdir(self.cdir)
        os.mkdir(self.captures)
        before = {}
        for name, src in j.drive.items():
            dst = os.path.join(self.cdir, name)
            shutil.copyfile(src, dst)
            before[name] = runner._fingerprint(dst)
        for name, src in j.extra.items():
            shutil.copyfile(src, os.path.join(self.rundir, name))
        # The screen dump: C:\SCRDUMP.COM beside the program, else a copy on D:.
        scrdump = j.scrdump
        if scrdump is not None and os.path.dirname(scrdump) != os.path.dirname(j.com):
            shutil.copyfile(scrdump, os.path.join(self.rundir, SCRDUMP))
            scrdump = "D:\\" + SCRDUMP
        else:
            scrdump = scrdump is not None
        if j.tee:
            shutil.copyfile(j.tee, os.path.join(self.rundir, runner.TEE))
        _write_dos(os.path.join(self.rundir, "RUN.BAT"),
                   _run_bat(j.name, j.redirect, j.pre, j.post, scrdump, j.args, bool(j.tee)))
        _write_dos(os.path.join(self.rundir, "dosbox.conf"),
                   _config(j.settings["machine"], self.cdir, self.rundir, self.captures))
        return before

    def start(self, pids):
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        # DOSBox and the audio layer keep state under $HOME: one per run.
        home = os.environ.get("HOME")
        env["HOME"] = self.rundir
        if self.display:
            if not os.environ.get("DISPLAY"):
                raise RuntimeError("display=True but $DISPLAY is not set")
            if "XAUTHORITY" not in env and home:
                env["XAUTHORITY"] = os.path.join(home, ".Xauthority")
        elif self.job.keys or self.job.last_shot:
            self.xvfb, env["DISPLAY"] = _start_xvfb(self.log)
            pids["xvfb"] = self.xvfb.pid
        else:
            env["SDL_VIDEODRIVER"] = "dummy"
        self.env = env
        with open(os.path.join(self.rundir, "dosbox.log"), "wb") as dlog:
            self.dosbox = subprocess.Popen(
                ["dosbox", "-conf", "dosbox.conf", "-noconsole"], cwd=self.rundir, env=env,
                stdin=subprocess.DEVNULL, stdout=dlog, stderr=subprocess.STDOUT)
        pids["dosbox"] = self.dosbox.pid
        self.log(f"DOSBox pid {self.dosbox.pid}, run directory {self.rundir}")

    # ------------------------------------------------------------ where it is

    def alive(self):
        return self.dosbox is not None and self.dosbox.poll() is None

    def _there(self, name):
        return os.path.exists(os.path.join(self.rundir, name))

    def program_started(self):
        return self._there("STARTED.TXT")

    def program_ended(self):
        return runner._parse_status(_read(os.path.join(self.rundir, "STATUS.TXT"))) is not None

    def run_over(self):
        return self._there("DONE.TXT")

    def restarted(self):
        return False     # DOSBox's BIOS has no restart of its own

    def finish(self):
        if self.run_over():
            self.log("run finished")
            try:
                self.dosbox.wait(EXIT_GRACE)
            except subprocess.TimeoutExpired:
                self.log(f"DOSBox did not quit within {EXIT_GRACE}s of the end")
        else:
            self.log(f"DOSBox exited (rc={self.dosbox.returncode}) before the end")

    # ------------------------------------------------------------ keys

    def xdo(self, *args):
        return runner.xdotool(self, *args)

    def find_window(self, by_name):
        """The DOSBox window id: by process id, else (private display) by name."""
        queries = [("search", "--pid", str(self.dosbox.pid))]
        if by_name:
            queries.append(("search", "--name", "^DOSBox"))
        end = time.monotonic() + WINDOW_TIMEOUT
        while self.alive() and time.monotonic() < min(end, self.clock.deadline):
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

    def open_keyboard(self):
        if self.window is None:
            self.window = self.find_window(by_name=not self.display)
            if self.window is None:
                self.log("DOSBox window not found: no keys, no screenshot")
                return False
            if not self.focus():
                # A window manager may refuse the focus: then send the events
                # to the window itself (see keys()).
                self.send_to_window = True
                self.log(f"window {self.window} did not take the focus: "
                         "sending events to it with xdotool --window")
            self.log(f"keys go to window {self.window}")
        return True

    def keys(self, events, together=False):
        """One xdotool process sending `events`, each (down, keysym).

        The events go through XTEST to the focused DOSBox window, so the server
        stamps each with its real time.  (xdotool --window sends them with
        time 0, and SDL 1.2 then takes a release followed by a press of the
        same key for autorepeat and drops both whenever DOSBox reads them in
        one pass.)  SDL still does so for a release and press less than 2 ms
        apart: a key is pressed again no sooner than REPRESS_GAP after its
        release.  xdotool waits 0 ms after each event when together, else its
        default 12; events that reach DOSBox together it passes on about 1 ms
        apart, so a tap's press and release land between two 10 ms passes of
        a program."""
        events = [("keydown" if down else "keyup", KEYPAD_NUMLOCK_OFF.get(key, key)) for down, key in events]
        pressed = {key for kind, key in events if kind == "keydown"}
        last = max((self.released.get(k, 0.0) for k in pressed), default=0.0)
        pause = last + REPRESS_GAP - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        args = []
        for kind, key in events:
            args += [kind] + (["--delay", "0"] if together else [])
            args += ["--window", self.window, key] if self.send_to_window else [key]
        self.xdo(*args)
        now = time.monotonic()
        self.unsettled += len(events)
        self.last_sent = now
        for kind, key in events:
            if kind == "keyup":
                self.released[key] = now

    def tick(self, end):
        return None      # DOSBox repeats a held key itself

    def script_over(self):
        pass

    # ------------------------------------------------------------ the screen

    def settle(self):
        """Before a shot, the program has caught up with the keys sent since
        the last one. DOSBox shows neither its keyboard's queue nor the
        guest's time: runner.settle_timed's pace (DOSBox keeps real time at
        its fixed cycles as long as it has its share of a core)."""
        n, self.unsettled = self.unsettled, 0
        runner.settle_timed(self.clock, self.last_sent, n)

    def screenshot(self, path):
        """CTRL+F5, and the PNG DOSBox writes copied to path; True if it came."""
        if not self.open_keyboard():
            return False
        before = set(os.listdir(self.captures))
        self.keys([(True, "Control_L"), (True, "F5"), (False, "F5"), (False, "Control_L")])
        found = []

        def new_png():
            found[:] = sorted(f for f in os.listdir(self.captures)
                              if f.lower().endswith(".png") and f not in before)
            return bool(found) and _png_done(os.path.join(self.captures, found[0]))
        if self.clock.wait_for(new_png, SHOT_TIMEOUT):
            shutil.copyfile(os.path.join(self.captures, found[0]), path)
            return True
        return False

    def text_screen(self):
        return None      # DOSBox cannot read it back while the program runs

    def where(self, resume=False):
        return ["where: not known on DOSBox (it shows no CPU registers nor memory while "
                "the program runs; --pc qemu tells where a hung program stands)"]

    # ------------------------------------------------------------ the end

    def end(self):
        _stop(self.dosbox)
        _stop(self.xvfb)
        if self.xvfb is not None:
            self.log("Xvfb stopped")

    def completed(self):
        return True

    def collect(self):
        after = {}
        for f in sorted(os.listdir(self.cdir)):
            path = os.path.join(self.cdir, f)
            if os.path.isfile(path):
                after.setdefault(f.upper(), path)
        return self.rundir, after

    def why_no_status(self):
        tail = (_read(os.path.join(self.rundir, "dosbox.log")) or b"")[-2000:]
        return "DOSBox output:\n" + tail.decode("utf-8", "replace")

    def cleanup(self):
        pass
