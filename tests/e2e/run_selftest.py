"""Tests of ./run as its user meets it: bad input and bad key scripts (each a
message, no traceback, a status of its own, before any machine starts), a
missing emulator named with its package, a .COM outside the build, a timeout
with its last screenshot, and a program rebuilt when its source changes.

The machine comes from $KBISR_PC (dosbox, the default, qemu or bochs); the checks
that start no machine run on dosbox only. Every ./run is bounded by its own
--timeout and by a subprocess timeout. Run: python3 tests/e2e/run_selftest.py
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools"))
import png  # noqa: E402

RUN = ROOT / "run"
PC = os.environ.get("KBISR_PC", "dosbox")
DOS_DIR = Path(os.environ.get("KBISR_DOS_DIR") or ROOT / "build" / "dos")
# ./run that starts no machine takes well under a second; this only bounds a hang.
QUICK = 60
# A run of a few seconds on the machine, with its start (DOSBox about 0.8 s,
# FreeDOS about 0.6 s) and a first build in a copy of the tree (about 3 s).
SLOW = 300
# The statuses as ./run documents them.
ENDED, BAD_INPUT, BAD_SCRIPT, TIMEOUT, RESTARTED, FAILED, CHANGED = 0, 2, 3, 4, 5, 6, 7
# mov ax, 4C00h; int 21h: a .COM that ends at once.
TINY = bytes([0xB8, 0x00, 0x4C, 0xCD, 0x21])
COM_MAX = 65280


def env(**changes):
    """The environment of a ./run: no display (so never an interactive
    window), the build the tests were given, and the changes (None removes)."""
    e = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    e["KBISR_BUILD_DIR"] = str(DOS_DIR.parent)
    for k, v in changes.items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    return e


def run(*args, runner=RUN, environ=None, timeout=QUICK, cwd=None):
    """./run ARGS: (status, stdout, stderr, seconds)."""
    t0 = time.monotonic()
    p = subprocess.run([sys.executable, str(runner), *map(str, args)], env=environ or env(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=timeout, cwd=cwd)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - t0


@unittest.skipUnless(PC == "dosbox", "starts no machine: checked once, with dosbox")
class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="run-selftest-"))
        files = {
            "GOOD.COM": TINY, "prog.exe": TINY, "toolongname.com": TINY, "A+B.COM": TINY,
            "EXE.COM": b"MZ" + bytes(62), "BIG.COM": bytes(COM_MAX + 1),
            "EDGE.COM": bytes(COM_MAX), "EMPTY.COM": b"",
            "ok.keys": b"wait 10\n",
            "bad.keys": b"# a comment\ntap a\nwiat 30\n",
            "case.keys": b"tap a\n\ntap escape\n",
            "typo.keys": b"tap Escpae\n",
            "names.keys": b"tap PgUp\ntap pagedown\nhold a\nchord ctrl\n",
            "three.keys": b"tap a\nwiat 30\ntap Escpae\n# fine\nhold a 1.5\ntap b\n",
            "held.keys": b"down a\ndown x\ndown a\nup b\nup x\nup a\n",
            "left.keys": b"down shift\ndown A\nwait 10\n",
            "hyper.keys": b"tap Hyper_L\n",
            "binary.keys": b"tap a\n\xff\xfe\n",
        }
        for name, data in files.items():
            (cls.tmp / name).write_bytes(data)
        (cls.tmp / "DIR.COM").mkdir()
        (cls.tmp / "dir.keys").mkdir()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check(self, args, status, wanted, environ=None, traceback=False):
        got, out, err, _ = run(*args, environ=environ)
        self.assertEqual(got, status, err)
        self.assertEqual(out, "")
        for text in wanted:
            self.assertIn(text, err)
        self.assertEqual("Traceback" in err, traceback, err)
        return err

    def test_programs_that_cannot_run(self):
        t = self.tmp
        # argument, the lines of the message (each one in full)
        cases = [
            ("nosuch", ["no such program: nosuch (one of: enterkey, biosecho, pixmove, pixseg, "
                        "pixcount, scancode, keyview, tron; or the path to a .COM)"]),
            ("scancod", ['did you mean "scancode"?']),
            (t / "NOPE.COM", [f"{t / 'NOPE.COM'}: no such file (give the path to a .COM file"]),
            (t / "DIR.COM", [f"{t / 'DIR.COM'}: a directory, not a .COM file: give the path "
                             "to the .COM in it"]),
            (t / "EXE.COM", [f"{t / 'EXE.COM'}: an .EXE (it starts with the MZ header), not a "
                             ".COM: link the program as a flat binary loaded at 100h"]),
            (t / "prog.exe", [f"{t / 'prog.exe'}: not a .COM file (the name must end in .COM)"]),
            (t / "toolongname.com", [f"{t / 'toolongname.com'}: toolongname.com is not a DOS "
                                     "file name", "rename it, e.g. TOOLONGN.COM"]),
            (t / "A+B.COM", [f"{t / 'A+B.COM'}: A+B.COM is not a DOS file name",
                             "rename it, e.g. AB.COM"]),
            (t / "BIG.COM", [f"{t / 'BIG.COM'}: 65281 bytes, larger than a .COM can be (65280 "
                             "bytes: 64 KB less the 256-byte PSP): make the program smaller"]),
            (t / "EMPTY.COM", [f"{t / 'EMPTY.COM'}: an empty file: nothing to run"]),
        ]
        for arg, wanted in cases:
            with self.subTest(arg=str(arg)):
                self.check([arg], BAD_INPUT, wanted)

    def test_usage(self):
        for args, wanted in (([], "the following arguments are required"),
                             ([self.tmp / "GOOD.COM", "--timeout", "0"], "--timeout 0"),
                             ([self.tmp / "GOOD.COM", "--pc", "pcjr"], "invalid choice"),
                             ([self.tmp / "GOOD.COM", "--frob"], "unrecognized arguments")):
            with self.subTest(args=args):
                err = self.check(args, BAD_INPUT, [wanted])
                self.assertIn("usage: ./run", err)

    def test_arguments_dos_cannot_take(self):
        long = "x" * 126
        for args, wanted in ((["a>b"], "argument 'a>b': '>' cannot be passed"),
                             (['say "hi"'], "cannot be passed to a DOS program"),
                             (["50%"], "'%' cannot be passed"),
                             (["caf\u00e9"], "cannot be passed"),
                             ([long], "a command tail of 127 characters: DOS passes at most 126")):
            with self.subTest(args=args):
                self.check([self.tmp / "GOOD.COM", "--", *args], BAD_INPUT, [wanted])
        # Within DOS's 126 but beyond what QEMUCTL's own tail leaves the program.
        self.check([self.tmp / "GOOD.COM", "--pc", "qemu", "--", "x" * 90], BAD_INPUT,
                   ["a command tail of 91 characters: for GOOD.COM on qemu at most 87"])

    def test_the_largest_com_passes_the_checks(self):
        # 65280 bytes is a .COM: the next check, of the key script, fails.
        self.check([self.tmp / "EDGE.COM", "--keys", self.tmp / "none.keys"], BAD_SCRIPT,
                   [f"{self.tmp / 'none.keys'}: no such key script"])

    def test_key_script_problems(self):
        t = self.tmp
        # script, machine, the whole message
        cases = [
            ("none.keys", "dosbox", f"{t / 'none.keys'}: no such key script"),
            ("dir.keys", "dosbox", f"{t / 'dir.keys'}: a directory, not a key script"),
            ("binary.keys", "dosbox", f"{t / 'binary.keys'}: not a text file (byte 6 is not "
                                      "UTF-8): a key script is text, one command a line"),
            ("bad.keys", "dosbox", f"{t / 'bad.keys'}:3: unknown command 'wiat' "
                                   '(did you mean "wait"?): wiat 30'),
            ("case.keys", "dosbox", f"{t / 'case.keys'}:3: unknown key 'escape' "
                                    '(did you mean "Escape"?): tap escape'),
            ("case.keys", "qemu", f"{t / 'case.keys'}:3: unknown key 'escape' "
                                  '(did you mean "Escape"?): tap escape'),
            ("typo.keys", "dosbox", f"{t / 'typo.keys'}:1: unknown key 'Escpae' "
                                    '(did you mean "Escape"?): tap Escpae'),
            ("three.keys", "dosbox", f"{t / 'three.keys'}:2: unknown command 'wiat' "
                                     '(did you mean "wait"?): wiat 30\n'
                                     f"{t / 'three.keys'}:3: unknown key 'Escpae' "
                                     '(did you mean "Escape"?): tap Escpae\n'
                                     f"{t / 'three.keys'}:5: not a number of milliseconds "
                                     "'1.5': hold a 1.5"),
            ("held.keys", "qemu", f"{t / 'held.keys'}:3: a is already down (since line 1): "
                                  f"down a\n{t / 'held.keys'}:4: b is not down: no `down b` "
                                  "before it: up b"),
            # An upper-case letter is SHIFT with the letter, on both machines.
            ("left.keys", "qemu", f"{t / 'left.keys'}:2: Shift_L is already down (since "
                                  "line 1): down A"),
            # The other spellings of keys, and a line's form when it does not fit.
            ("names.keys", "dosbox", f"{t / 'names.keys'}:1: unknown key 'PgUp' "
                                     '(did you mean "Prior"?): tap PgUp\n'
                                     f"{t / 'names.keys'}:2: unknown key 'pagedown' "
                                     '(did you mean "Page_Down"?): tap pagedown\n'
                                     f"{t / 'names.keys'}:3: missing argument for 'hold' "
                                     "(its form: hold KEY MS): hold a\n"
                                     f"{t / 'names.keys'}:4: chord needs K1+K2[+...]: chord ctrl"),
            ("hyper.keys", "qemu", f"{t / 'hyper.keys'}:1: no QEMU key for 'Hyper_L': "
                                   "tap Hyper_L"),
            ("hyper.keys", "bochs", f"{t / 'hyper.keys'}:1: no Bochs key for 'Hyper_L': "
                                    "tap Hyper_L"),
        ]
        for script, pc, message in cases:
            with self.subTest(script=script, pc=pc):
                err = self.check([t / "GOOD.COM", "--keys", t / script, "--pc", pc],
                                 BAD_SCRIPT, [])
                self.assertEqual(err, message + "\n")

    def test_a_program_name_with_a_bad_script_builds_nothing(self):
        err = self.check(["scancode", "--keys", self.tmp / "bad.keys"], BAD_SCRIPT,
                         [f"{self.tmp / 'bad.keys'}:3: unknown command 'wiat'"])
        self.assertNotIn("building", err)

    def test_debug_keeps_the_traceback(self):
        self.check([self.tmp / "GOOD.COM", "--keys", self.tmp / "none.keys", "--debug"],
                   BAD_SCRIPT, [f"{self.tmp / 'none.keys'}: no such key script"],
                   traceback=True)

    def test_a_missing_emulator_is_named_with_its_package(self):
        tools = {"dosbox": ["dosbox", "Xvfb", "xdotool"], "qemu": ["qemu-system-i386", "mcopy"],
                 "bochs": ["bochs-bin", "Xvfb", "mcopy"]}
        # machine, the command missing, its Debian package
        cases = [("dosbox", "dosbox", "dosbox"), ("dosbox", "Xvfb", "xvfb"),
                 ("dosbox", "xdotool", "xdotool"), ("qemu", "qemu-system-i386", "qemu-system-x86"),
                 ("qemu", "mcopy", "mtools"), ("bochs", "bochs-bin", "bochs"),
                 ("bochs", "Xvfb", "xvfb"), ("bochs", "mcopy", "mtools")]
        for pc, missing, package in cases:
            with self.subTest(missing), tempfile.TemporaryDirectory() as bin_dir:
                for tool in tools[pc]:
                    if tool != missing:
                        os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
                err = self.check([self.tmp / "GOOD.COM", "--keys", self.tmp / "ok.keys",
                                  "--pc", pc], FAILED, [], environ=env(PATH=bin_dir))
                self.assertEqual(err, f"{missing}: not installed, needed to run on "
                                      f"{MACHINE_OF[pc]}: apt-get install {package}\n")


MACHINE_OF = {"dosbox": "DOSBox", "qemu": "QEMU", "bochs": "Bochs"}


def screen_rows(out, header):
    """The lines after `header` in ./run's output, up to the next line that
    ./run itself writes."""
    lines = out.split("\n")
    start = lines.index(header) + 1
    rows = []
    for line in lines[start:]:
        if line.startswith(("exit status: ", "screenshot: ", "last screenshot: ", "--- ")):
            break
        rows.append(line)
    return rows


class OnTheMachine(unittest.TestCase):
    """Real runs on $KBISR_PC, of copies of build/dos programs outside it."""

    @classmethod
    def setUpClass(cls):
        needed = ["SCANCODE.COM", "SCRDUMP.COM", "ARGTEST.COM", "LEAVETST.COM"] + (["QEMUCTL.COM"] if PC != "dosbox" else [])
        missing = [n for n in needed if not (DOS_DIR / n).is_file()]
        if missing:
            raise RuntimeError(f"not built in {DOS_DIR}: {' '.join(missing)}")
        cls.tmp = Path(tempfile.mkdtemp(prefix="run-selftest-"))
        # SCANCODE under a name of its own, where no helper sits beside it.
        cls.mine = cls.tmp / "MINE.COM"
        # Its run directory: a .COM outside build/dos is told apart by its
        # folder (two programs of one name in two folders keep their runs apart).
        folder = hashlib.sha1(str(cls.tmp.resolve()).encode()).hexdigest()[:8]
        cls.outdir = DOS_DIR.parent / "run" / (f"mine-{folder}" if PC == "dosbox" else f"mine-{PC}-{folder}")
        shutil.copyfile(DOS_DIR / "SCANCODE.COM", cls.mine)
        (cls.tmp / "end.keys").write_text("tap a\nchord ctrl+alt+Escape\n")
        (cls.tmp / "noend.keys").write_text("# a key, and nothing that ends it\ntap a\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)
        shutil.rmtree(cls.outdir, ignore_errors=True)

    def test_the_program_gets_its_arguments(self):
        # ARGTEST prints its argv and ends by itself.
        (self.tmp / "wait.keys").write_text("wait 10\n")
        status, out, err, _ = run(DOS_DIR / "ARGTEST.COM", "--keys", self.tmp / "wait.keys", "--pc", PC,
                                  "--", "one", "two words", "", "x" * 60, timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        self.assertIn("argc 5\narg 0 [", out)
        self.assertIn("\narg 1 [one]\narg 2 [two words]\narg 3 []\narg 4 [" + "x" * 60 + "]\n", out)

    def test_what_the_program_left_changed(self):
        # LEAVETST v k: vector 66h set, the BIOS's left SHIFT flag left on.
        (self.tmp / "none.keys").write_text("wait 10\n")
        keys = ["--keys", self.tmp / "none.keys", "--pc", PC]
        status, out, err, _ = run(DOS_DIR / "LEAVETST.COM", *keys, "--", "v", "k", timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        self.assertIn("\nexit status: 0\n", out)
        self.assertRegex(out, r"\nPC left changed: vector 66h [0-9A-F]{4}:[0-9A-F]{4} -> 1234:5678; "
                              r"40:17h [0-9A-F]{2}h -> [0-9A-F]{2}h \(\+left SHIFT held\)\n")
        # --left-as-found: the same run is an error, the program's status kept.
        status, out, err, _ = run(DOS_DIR / "LEAVETST.COM", *keys, "--left-as-found", "--", "v",
                                  timeout=SLOW)
        self.assertEqual(status, CHANGED, out + err)
        self.assertIn("\nexit status: 0\n", out)
        self.assertIn("leavetst: it left the PC changed (--left-as-found)", err)
        status, out, err, _ = run(DOS_DIR / "LEAVETST.COM", *keys, "--left-as-found", timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        self.assertTrue(out.endswith("\nexit status: 0\nPC left as found\n"), out)

    def test_a_com_outside_the_build(self):
        status, out, err, _ = run(self.mine, "--keys", self.tmp / "end.keys", "--pc", PC,
                                  "--progress", timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        # The screen dump comes from the build's SCRDUMP.COM.
        rows = screen_rows(out, "--- screen")
        self.assertEqual(rows[0], "Press some keys, their scan codes will be listed as you type.")
        self.assertTrue(any(r.startswith("0x1E 0x9E 0x1D 0x38") for r in rows), out)
        self.assertIn("\nexit status: 0\n", out)
        told = err.split("\n")
        self.assertIn("line 1/2: tap a", told)
        self.assertIn("line 2/2: chord ctrl+alt+Escape", told)
        self.assertLess(told.index("line 1/2: tap a"),
                        told.index("line 2/2: chord ctrl+alt+Escape"))
        self.assertNotIn("building", err)

    def test_what_a_program_writes_and_its_whole_standard_output(self):
        sys.path.insert(0, str(HERE))
        import dosrun_selftest as asm
        d = self.tmp / "writer"
        d.mkdir()
        asm.build("WRITER", asm.WRITER_S, str(d))
        asm.build("OUTS", asm.OUTS_S, str(d))
        for f in d.iterdir():
            if f.suffix != ".COM":
                f.unlink()
        (d / "DATA.TXT").write_bytes(b"old data\r\n")
        # Beside the program, then into --out DIR; named in the summary.
        status, out, err, _ = run(d / "WRITER.COM", "--pc", PC, timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        self.assertIn(f"\nfile written: {d / 'DATA.TXT'}\nfile written: {d / 'NEW.DAT'}\n", out)
        self.assertEqual((d / "NEW.DAT").read_bytes(), b"written\r\n")
        self.assertEqual((d / "DATA.TXT").read_bytes(), b"NEW data\r\n")
        self.assertEqual(sorted(f.name for f in d.iterdir()),
                         ["DATA.TXT", "NEW.DAT", "OUTS.COM", "WRITER.COM"])
        (d / "NEW.DAT").unlink()
        (d / "DATA.TXT").write_bytes(b"old data\r\n")
        status, out, err, _ = run(d / "WRITER.COM", "--pc", PC, "--out", self.tmp / "o",
                                  timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        self.assertIn(f"\nfile written: {self.tmp / 'o' / 'NEW.DAT'}\n", out)
        self.assertEqual(sorted(f.name for f in (self.tmp / "o").iterdir()),
                         ["DATA.TXT", "NEW.DAT"])
        self.assertEqual((d / "DATA.TXT").read_bytes(), b"old data\r\n")
        # The whole standard output, then the screen's last 25 lines.
        status, out, err, _ = run(d / "OUTS.COM", "--pc", PC, "--stdout", self.tmp / "so.txt",
                                  timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        self.assertEqual(screen_rows(out, "--- standard output"),
                         [f"line {n:02d}" for n in range(1, 31)] + ["xyend"])
        self.assertEqual(screen_rows(out, "--- screen"),
                         [f"line {n:02d}" for n in range(8, 31)] + ["xyend"])
        self.assertIn("\nexit status: 3\n", out)
        self.assertEqual((self.tmp / "so.txt").read_bytes(), asm.OUTS_STDOUT)

    def test_keys_left_down_are_a_warning(self):
        keys = self.tmp / "left.keys"
        keys.write_text("tap a\ndown b\nchord ctrl+alt+Escape\n")
        status, out, err, _ = run(self.mine, "--keys", keys, "--pc", PC, timeout=SLOW)
        self.assertEqual(status, ENDED, out + err)
        self.assertEqual(err, f"{keys}:2: warning: b still down at the script's end "
                              "(down since line 2)\n")
        self.assertIn("\nexit status: 0\n", out)

    def test_with_a_display_and_no_keys_an_interactive_window(self):
        # A private X server as the display: the window opens there (QEMU's
        # GTK one on QEMU), the program ends by itself, and the run with it;
        # no screen dump is printed, as nobody typed into a script.
        sys.path.insert(0, str(HERE))
        import dosrun_selftest as asm
        import pc_dosbox
        asm.build("HELLO", asm.HELLO_S, str(self.tmp))
        xvfb, display = pc_dosbox._start_xvfb(lambda m: None)
        try:
            status, out, err, _ = run(self.tmp / "HELLO.COM", "--pc", PC,
                                      environ=env(DISPLAY=display), timeout=SLOW)
        finally:
            xvfb.terminate()
            xvfb.wait(10)
        self.assertEqual(status, ENDED, out + err)
        self.assertEqual(out, "--- standard output\nHello, DOS\nline2\nexit status: 7\n"
                              "PC left as found\n")

    @unittest.skipUnless(PC in ("qemu", "bochs"),
                         "a reset restarts FreeDOS's machine (QEMU -no-reboot, Bochs's log)")
    def test_a_restart_is_not_an_end(self):
        sys.path.insert(0, str(HERE))
        import dosrun_selftest
        import qemurun_selftest
        dosrun_selftest.build("RESET", qemurun_selftest.RESET_S, str(self.tmp))
        status, out, err, _ = run(self.tmp / "RESET.COM", "--pc", PC, "--timeout", 60,
                                  timeout=SLOW)
        self.assertEqual(status, RESTARTED, out + err)
        self.assertIn("reset: the machine restarted instead of ending the run", err)
        self.assertNotIn("exit status", out)

    def test_a_timeout_names_the_last_screenshot(self):
        timeout = 5
        status, out, err, seconds = run(self.mine, "--keys", self.tmp / "noend.keys",
                                        "--pc", PC, "--timeout", timeout, "--progress",
                                        timeout=SLOW)
        self.assertEqual(status, TIMEOUT, out + err)
        self.assertIn(f"mine did not end within {timeout} s; the key script had ended: the "
                      "program may be waiting for a key the script does not give; log: "
                      f"{self.outdir / 'run.log'}\n", err)
        self.assertIn("timeout: no end within", (self.outdir / "run.log").read_text())
        self.assertNotIn("Traceback", err)
        # The countdown, once a second, down to the last second.
        left = [int(m) for m in re.findall(r"^waiting for the program to end, (\d+) s left$",
                                           err, re.M)]
        self.assertGreaterEqual(len(left), 2, err)
        self.assertEqual(left, sorted(set(left), reverse=True), err)
        self.assertEqual(left[-1], 1, err)
        shots = re.findall(r"^last screenshot: (.+)$", out, re.M)
        self.assertEqual(shots, [str(self.outdir / "mine-timeout.png")], out)
        img = png.read(shots[0])
        self.assertEqual((img.width, img.height), (640, 400) if PC == "dosbox" else (720, 400))
        # The banner and the listing are on it: not a blank screen.
        self.assertTrue(any(img.pixel(x, y) != (0, 0, 0)
                            for y in range(0, 40, 2) for x in range(0, img.width, 3)))
        if PC in ("qemu", "bochs"):
            rows = screen_rows(out, "--- screen at the timeout")
            self.assertEqual(rows[0],
                             "Press some keys, their scan codes will be listed as you type.")
            self.assertTrue(any(r.startswith("0x1E 0x9E") for r in rows), out)
        else:
            self.assertIn("--- screen at the timeout: only in the screenshot", out)
        # Start (under 1 s), the timeout, the last screenshot (under a second
        # here; up to 20 s allowed by the runners before they give up on it).
        self.assertLess(seconds, timeout + 25, err)


class Rebuild(unittest.TestCase):
    """./run PROGRAM in a copy of the source tree (its own build/): built the
    first time, rebuilt when its source changes, left alone when not."""

    def test_a_changed_source_is_rebuilt(self):
        with tempfile.TemporaryDirectory(prefix="run-selftest-tree-") as tmp:
            tree = Path(tmp) / "tree"
            shutil.copytree(ROOT, tree, symlinks=True, ignore=shutil.ignore_patterns(
                ".git", "build", "build-*", "__pycache__"))
            # One build job: the test takes one slot of ./test's (cmake/e2e.cmake).
            environ = env(KBISR_BUILD_DIR=None, CMAKE_BUILD_PARALLEL_LEVEL="1")
            helpers = "SCANCODE, SCRDUMP, TEE" + (", QEMUCTL" if PC != "dosbox" else "")
            banner = "Press some keys, their scan codes will be listed as you type."
            source = tree / "demos" / "scancode" / "scancode.cpp"
            changed = "Press any key, its scan codes will be listed as you type."
            good = source.read_text()

            def edit(old, new):
                return lambda: source.write_text(good.replace(old, new))
            # what is done before the run, the stderr lines wanted, the banner shown
            # (None: the build fails)
            steps = [
                ("first build", None, ["configuring build (its first build) ...",
                                       f"building {helpers} (not built yet) ..."], banner),
                ("source changed", edit(banner, changed),
                 [f"building {helpers} (a source changed) ..."], changed),
                ("nothing changed", None, [], changed),
                ("source broken", edit("int main()", "int main() nonsense"),
                 [f"{helpers} could not be built (cmake --build {tree / 'build'} --target "
                  f"{helpers.replace(', ', ' ')} failed)", "scancode.cpp:"], None),
            ]
            for name, change, wanted, shown in steps:
                with self.subTest(name):
                    if change:
                        change()
                    status, out, err, _ = run("scancode", "--pc", PC, "-v",
                                              runner=tree / "run", environ=environ,
                                              timeout=SLOW, cwd=tree)
                    for line in wanted:
                        self.assertIn(line, err)
                    self.assertNotIn("Traceback", err)
                    if shown is None:
                        self.assertEqual((status, out), (FAILED, ""), err)
                        continue
                    self.assertEqual(status, ENDED, out + err)
                    if not wanted:
                        self.assertNotIn("building", err)
                        self.assertRegex(err, rf"{helpers}: up to date \(\d+\.\d\d s\)")
                    # Standard output left on the screen: the listing in the dump.
                    rows = screen_rows(out, "--- screen")
                    self.assertEqual(rows[0], shown)
                    self.assertTrue(any(r.startswith("0x1E 0x9E 0x30 0xB0") for r in rows),
                                    out)
                    self.assertIn("\nscreenshot: ", out)


if __name__ == "__main__":
    unittest.main()
