"""Tests of tools/dosrun.py and tools/png.py against tiny DOS programs.

The programs are assembled at test time with GNU as/ld into a temporary
directory (no binaries in the repository).  Every DOSBox run is bounded by the
runner's own timeout.  Run: python3 tests/e2e/dosrun_selftest.py
"""

import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from unittest import mock

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dosrun  # noqa: E402
import png     # noqa: E402

# Exit with status STATUS (set per build with --defsym).
EXIT_S = """
.code16
.globl _start
_start:
    mov $0x4c00 + STATUS, %ax
    int $0x21
"""

# Print two lines through DOS function 09h, exit with status 7.
HELLO_S = """
.code16
.globl _start
_start:
    mov $msg, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4c07, %ax
    int $0x21
msg: .ascii "Hello, DOS\\r\\nline2\\r\\n$"
"""

# Echo each key read through DOS function 08h to standard output until CR;
# exit with the code of the last character before CR.
KEYS_S = """
.code16
.globl _start
_start:
    xor %bl, %bl
1:  mov $0x08, %ah
    int $0x21
    cmp $13, %al
    je 2f
    mov %al, %bl
    mov %al, %dl
    mov $0x02, %ah
    int $0x21
    jmp 1b
2:  mov %bl, %al
    mov $0x4c, %ah
    int $0x21
"""

# Writes NEW.DAT (a new file, by a name relative to the current drive) and
# overwrites the first three bytes of DATA.TXT; status 0, 1 if a call failed.
WRITER_S = """
.code16
.globl _start
_start:
    mov $0x3c00, %ax
    xor %cx, %cx
    mov $newname, %dx
    int $0x21
    jc 9f
    mov %ax, %bx
    mov $0x40, %ah
    mov $9, %cx
    mov $newtext, %dx
    int $0x21
    jc 9f
    mov $0x3e, %ah
    int $0x21
    mov $0x3d01, %ax
    mov $oldname, %dx
    int $0x21
    jc 9f
    mov %ax, %bx
    mov $0x40, %ah
    mov $3, %cx
    mov $newword, %dx
    int $0x21
    jc 9f
    mov $0x3e, %ah
    int $0x21
    mov $0x4c00, %ax
    int $0x21
9:  mov $0x4c01, %ax
    int $0x21
newname: .asciz "NEW.DAT"
oldname: .asciz "DATA.TXT"
newtext: .ascii "written\\r\\n"
newword: .ascii "NEW"
"""


def listing(directory):
    """{name: bytes} of every file in a directory."""
    out = {}
    for f in sorted(os.listdir(directory)):
        with open(os.path.join(directory, f), "rb") as fh:
            out[f] = fh.read()
    return out


def check_write_back(test, run, **kw):
    """The files WRITER wrote or changed on its drive come back beside it, or
    to files_to, or nowhere (files_to=False); nothing else of its directory
    changes. run(com, **kw) runs it on the machine under test."""
    for where in ("beside", "elsewhere", "nowhere"):
        with test.subTest(where), tempfile.TemporaryDirectory() as d, \
                tempfile.TemporaryDirectory() as out:
            com = build("WRITER", WRITER_S, d)
            for f in os.listdir(d):
                if not f.endswith(".COM"):
                    os.remove(os.path.join(d, f))
            with open(os.path.join(d, "DATA.TXT"), "wb") as f:
                f.write(b"old data\r\n")
            with open(os.path.join(d, "long name.txt"), "wb") as f:
                f.write(b"not a DOS name: not on the drive\n")
            before = listing(d)
            files_to = {"beside": None, "elsewhere": out, "nowhere": False}[where]
            res = run(com, files_to=files_to, **kw)
            test.assertEqual(res.status, 0, res.log)
            written = {"NEW.DAT": b"written\r\n", "DATA.TXT": b"NEW data\r\n"}
            if where == "beside":
                test.assertEqual(listing(d), {**before, **written}, res.log)
                test.assertEqual(res.files, [os.path.join(d, "DATA.TXT"),
                                             os.path.join(d, "NEW.DAT")])
            elif where == "elsewhere":
                test.assertEqual(listing(d), before)
                test.assertEqual(listing(out), written)
                test.assertEqual(res.files, [os.path.join(out, "DATA.TXT"),
                                             os.path.join(out, "NEW.DAT")])
            else:
                test.assertEqual((listing(d), listing(out), res.files), (before, {}, []))


# Standard output by every DOS call that writes it: 30 lines "line NN" by
# function 40h on handle 1, then "x" by 02h, "y" by 06h (and 06h's input,
# DL = FFh, which writes nothing), "end" and CR LF by 09h; status 3.
OUTS_S = """
.code16
.globl _start
_start:
1:  mov $0x40, %ah
    mov $1, %bx
    mov $9, %cx
    mov $line, %dx
    int $0x21
    incb line + 6
    cmpb $'9', line + 6
    jbe 2f
    movb $'0', line + 6
    incb line + 5
2:  decb count
    jnz 1b
    mov $0x02, %ah
    mov $'x', %dl
    int $0x21
    mov $0x06, %ah
    mov $'y', %dl
    int $0x21
    mov $0x06, %ah
    mov $0xff, %dl
    int $0x21
    mov $0x09, %ah
    mov $endmsg, %dx
    int $0x21
    mov $0x4c03, %ax
    int $0x21
line: .ascii "line 01\\r\\n"
count: .byte 30
endmsg: .ascii "end\\r\\n$"
"""
OUTS_STDOUT = b"".join(b"line %02d\r\n" % n for n in range(1, 31)) + b"xyend\r\n"


def check_stdout_whole(test, run, com_dir, scrdump):
    """With tee, the whole standard output while it stays on the screen: the
    screen keeps its last 25 lines."""
    with tempfile.TemporaryDirectory() as d:
        outs = build("OUTS", OUTS_S, d)
        shutil.copyfile(scrdump, os.path.join(d, "SCRDUMP.COM"))
        for helper in ("QEMUCTL.COM",):
            if os.path.exists(os.path.join(com_dir, helper)):
                shutil.copyfile(os.path.join(com_dir, helper), os.path.join(d, helper))
        res = run(outs, redirect=False, tee=True)
        test.assertEqual(res.status, 3, res.log)
        test.assertEqual(res.stdout, OUTS_STDOUT, res.log)
        shown = [r.rstrip() for r in res.screen]
        test.assertEqual(shown[:23], [f"line {n:02d}" for n in range(8, 31)], shown)
        test.assertEqual(shown[23:], ["xyend", ""], shown)
        # Without tee the output is only on the screen.
        res = run(outs, redirect=False)
        test.assertEqual((res.status, res.stdout), (3, b""), res.log)


# Never ends.
HANG_S = """
.code16
.globl _start
_start:
    sti
1:  hlt
    jmp 1b
"""

# Mode 13h with five known pixels; waits for a key, back to text mode, status 5.
MODE13_S = """
.code16
.globl _start
_start:
    mov $0x0013, %ax
    int $0x10
    mov $0xa000, %ax
    mov %ax, %es
    movb $4, %es:0
    movb $1, %es:319
    movb $2, %es:63680
    movb $15, %es:63999
    movb $14, %es:32160
    mov $0x08, %ah
    int $0x21
    mov $0x0003, %ax
    int $0x10
    mov $0x4c05, %ax
    int $0x21
"""

# Stand-in for the project's screen dump: 25 rows of 80 characters from B800h,
# each with CR LF, then "CURSOR row col" from the BIOS data area.
SCRDUMP_S = """
.code16
.globl _start
_start:
    xor %si, %si
    mov $25, %bp
1:  push %ds
    mov $0xb800, %ax
    mov %ax, %ds
    mov $80, %cx
    mov $row, %di
2:  lodsw
    mov %al, %cs:(%di)
    inc %di
    loop 2b
    pop %ds
    movw $0x0a0d, (%di)
    mov $0x4000, %ax
    mov $1, %bx
    mov $82, %cx
    mov $row, %dx
    int $0x21
    dec %bp
    jnz 1b
    mov $cur, %dx
    mov $0x09, %ah
    int $0x21
    push %ds
    xor %ax, %ax
    mov %ax, %ds
    mov 0x450, %ax
    pop %ds
    push %ax
    mov %ah, %al
    call dec8
    mov $' ', %dl
    mov $0x02, %ah
    int $0x21
    pop %ax
    call dec8
    mov $crlf, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4c00, %ax
    int $0x21
dec8:
    xor %ah, %ah
    mov $10, %cl
    div %cl
    push %ax
    test %al, %al
    jz 1f
    add $'0', %al
    mov %al, %dl
    mov $0x02, %ah
    int $0x21
1:  pop %ax
    mov %ah, %dl
    add $'0', %dl
    mov $0x02, %ah
    int $0x21
    ret
cur: .ascii "CURSOR $"
crlf: .ascii "\\r\\n$"
row: .space 82
"""

# Upper-case letters as keys: SHIFT with the letter, on every machine.
UPPER_KEYS = "tap H\ndown I\nup I\nchord shift+j\nhold K 20\ntap l\ntap Return\n"
UPPER_TYPED = b"HIJKl"

BUILD = None   # temporary directory of the programs (drive C of most runs)


def build(name, source, directory=None, defsym=()):
    """Assemble `source` into directory/NAME.COM (a flat binary at 100h)."""
    directory = directory or BUILD
    src = os.path.join(directory, name.lower() + ".s")
    obj = os.path.join(directory, name.lower() + ".o")
    com = os.path.join(directory, name + ".COM")
    with open(src, "w") as f:
        f.write(source)
    args = [a for sym in defsym for a in ("--defsym", sym)]
    subprocess.run(["as", "--32", *args, "-o", obj, src], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext", "0x100", "--oformat", "binary",
                    "-o", com, obj], check=True)
    return com


def setUpModule():
    global BUILD
    missing = [t for t in ("dosbox", "Xvfb", "xdotool", "as", "ld") if not shutil.which(t)]
    if missing:
        raise RuntimeError("missing tools: " + " ".join(missing))
    BUILD = tempfile.mkdtemp(prefix="dosrun-selftest-")
    for status in (0, 7, 200):
        build(f"EXIT{status}", EXIT_S, defsym=[f"STATUS={status}"])
    for name, source in (("HELLO", HELLO_S), ("KEYS", KEYS_S), ("HANG", HANG_S),
                         ("MODE13", MODE13_S)):
        build(name, source)


def tearDownModule():
    shutil.rmtree(BUILD, ignore_errors=True)


def com(name):
    return os.path.join(BUILD, name + ".COM")


def gone(pid):
    """True when no process (not even a zombie) has this pid."""
    return not os.path.exists(f"/proc/{pid}")


class ExitStatusAndOutput(unittest.TestCase):
    def test_exit_statuses_exact(self):
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            results = dict(zip((0, 7, 200), pool.map(
                lambda s: dosrun.run(com(f"EXIT{s}"), timeout=30), (0, 7, 200))))
        for status, res in results.items():
            self.assertFalse(res.timed_out, res.log)
            self.assertEqual(res.status, status, res.log)

    def test_stdout_captured_with_cr_lf(self):
        # No SCRDUMP.COM beside it nor in dos_dir: no screen.
        res = dosrun.run(com("HELLO"), timeout=30, dos_dir=BUILD)
        self.assertEqual(res.stdout, b"Hello, DOS\r\nline2\r\n", res.log)
        self.assertEqual(res.status, 7, res.log)
        self.assertIsNone(res.screen)

    def test_pre_and_post_commands(self):
        res = dosrun.run(com("EXIT0"), timeout=30, pre=["echo before"], post=["echo after"])
        self.assertEqual(res.pre, [b"before\r\n"], res.log)
        self.assertEqual(res.post, [b"after\r\n"], res.log)
        self.assertEqual(res.status, 0, res.log)

    def test_the_programs_drive_and_what_it_wrote(self):
        check_write_back(self, lambda c, **kw: dosrun.run(c, timeout=30, **kw))

    def test_stdout_whole_while_it_stays_on_the_screen(self):
        check_stdout_whole(self, lambda c, **kw: dosrun.run(c, timeout=30, **kw), BUILD,
                           build("SCRDUMP", SCRDUMP_S, tempfile.mkdtemp(dir=BUILD)))

    def test_screen_dump_when_not_redirected(self):
        # SCRDUMP.COM beside the program (drive C:), or only in dos_dir (then
        # copied onto D:); the one beside wins.
        for where in ("beside", "dos_dir", "both"):
            with self.subTest(where), tempfile.TemporaryDirectory() as d, \
                    tempfile.TemporaryDirectory() as dos:
                hello = build("HELLO", HELLO_S, d)
                if where != "dos_dir":
                    build("SCRDUMP", SCRDUMP_S, d)
                if where != "beside":
                    # dos_dir's stand-in ends with status 1: no screen then.
                    build("SCRDUMP", SCRDUMP_S if where == "dos_dir" else EXIT_S, dos,
                          defsym=["STATUS=1"])
                res = dosrun.run(hello, timeout=30, redirect=False, dos_dir=dos)
                self.assertEqual(res.stdout, b"")
                self.assertEqual(len(res.screen or ()), 25, res.log)
                self.assertEqual(res.screen[0].rstrip(), "Hello, DOS")
                self.assertEqual(res.screen[1].rstrip(), "line2")
                self.assertTrue(all(not row.strip() for row in res.screen[2:]))
                self.assertEqual(res.cursor, (2, 0))
                self.assertEqual(res.status, 7)


class Keys(unittest.TestCase):
    def test_typed_keys_arrive_in_order(self):
        res = dosrun.run(com("KEYS"), keys="# comment\n\ntype abc\ntap Return\n", timeout=30)
        self.assertEqual(res.stdout, b"abc", res.log)
        self.assertEqual(res.status, ord("c"), res.log)

    def test_repeats_capitals_and_punctuation(self):
        # A key typed twice in a row must arrive twice (SDL must not take it
        # for autorepeat); capitals and shifted punctuation go through Shift_L.
        text = "aabb Hello, World! 1122 ~{x}"
        res = dosrun.run(com("KEYS"), keys=f"type {text}\ntap enter\n", timeout=30)
        self.assertEqual(res.stdout, text.encode(), res.log)

    def test_progress_tells_each_line(self):
        told = []
        res = dosrun.run(com("KEYS"), keys="# typed\ntype ab\n\ntap Return\n", timeout=30,
                         progress=told.append)
        self.assertEqual(res.stdout, b"ab", res.log)
        lines = [t for t in told if t.startswith("line ")]
        self.assertEqual(lines, ["line 2/4: type ab", "line 4/4: tap Return"])
        self.assertTrue(all(t.startswith(("line ", "waiting for the program to end, "))
                            for t in told), told)

    def test_screenshot_of_mode_13h(self):
        with tempfile.TemporaryDirectory() as out:
            res = dosrun.run(com("MODE13"), keys="shot\ntap Return\n", timeout=30, outdir=out)
            self.assertEqual(res.status, 5, res.log)
            self.assertEqual(len(res.shots), 1, res.log)
            self.assertTrue(res.shots[0].startswith(out))
            img = png.read(res.shots[0])
        self.assertEqual((img.width, img.height), (320, 200))
        # Default VGA palette: 4 red, 1 blue, 2 green, 15 white, 14 yellow.
        self.assertEqual(img.pixel(0, 0), (170, 0, 0))
        self.assertEqual(img.pixel(319, 0), (0, 0, 170))
        self.assertEqual(img.pixel(0, 199), (0, 170, 0))
        self.assertEqual(img.pixel(319, 199), (255, 255, 255))
        self.assertEqual(img.pixel(160, 100), (255, 255, 85))
        self.assertEqual(img.pixel(1, 0), (0, 0, 0))


class Script(unittest.TestCase):
    BAD = [
        ("tap a\nfrobnicate 3\n", 2, "frobnicate 3"),
        ("hold a\n", 1, "hold a"),
        ("# c\nwait 10 20\n", 2, "wait 10 20"),
        ("wait soon\n", 1, "wait soon"),
        ("hold a 1.5\n", 1, "hold a 1.5"),
        ("tap NoSuchKey\n", 1, "tap NoSuchKey"),
        ("shot now\n", 1, "shot now"),
        ("type\n", 1, "type"),
        ("chord ctrl\n", 1, "chord ctrl"),
        ("type caf\u00e9\n", 1, "type caf\u00e9"),
    ]

    def test_bad_lines_name_the_line(self):
        for text, lineno, line in self.BAD:
            with self.subTest(text=text):
                with self.assertRaises(dosrun.ScriptError) as cm:
                    dosrun.parse_script(text)
                self.assertIn(f"line {lineno}", str(cm.exception))
                self.assertIn(line, str(cm.exception))
                self.assertEqual((cm.exception.lineno, cm.exception.line.strip()),
                                 (lineno, line))
                self.assertEqual(str(cm.exception),
                                 f"line {lineno}: {cm.exception.reason}: {line!r}")

    # line, the reason given for it
    HINTS = [
        ("tap escape", 'unknown key \'escape\' (did you mean "Escape"?)'),
        ("hold shift_l 10", 'unknown key \'shift_l\' (did you mean "Shift_L"?)'),
        ("down kp_enter", 'unknown key \'kp_enter\' (did you mean "KP_Enter"?)'),
        ("tap page_up", 'unknown key \'page_up\' (did you mean "Page_Up"?)'),
        ("chord ctrl+f12", 'unknown key \'f12\' (did you mean "F12"?)'),
        ("tap Escpae", 'unknown key \'Escpae\' (did you mean "Escape"?)'),
        ("tap NoSuchKey", "unknown key 'NoSuchKey'"),
        ("waitexti", 'unknown command \'waitexti\' (did you mean "waitexit"?)'),
        ("press a", "unknown command 'press'"),
    ]

    def test_unknown_names_hint_at_the_spelling_meant(self):
        for line, reason in self.HINTS:
            with self.subTest(line):
                with self.assertRaises(dosrun.ScriptError) as cm:
                    dosrun.parse_script(f"tap a\n{line}\n")
                self.assertEqual((cm.exception.lineno, cm.exception.reason), (2, reason))

    def test_every_error_at_once(self):
        text = ("tap a\nfrobnicate 3\nwait x\n# fine\ndown b\ndown b\nup c\n"
                "hold a 1.5\ntap a\n")
        with self.assertRaises(dosrun.ScriptError) as cm:
            dosrun.parse_script(text)
        e = cm.exception
        self.assertEqual([(x.lineno, x.reason) for x in e.errors], [
            (2, "unknown command 'frobnicate'"),
            (3, "not a number of milliseconds 'x'"),
            (6, "b is already down (since line 5)"),
            (7, "c is not down: no `down c` before it"),
            (8, "not a number of milliseconds '1.5'")])
        self.assertEqual((e.lineno, e.line, e.reason), (2, "frobnicate 3", e.errors[0].reason))
        self.assertEqual(str(e), "\n".join(str(x) for x in e.errors))
        self.assertEqual(e.lines("k.keys")[1], "k.keys:3: not a number of milliseconds 'x': "
                                               "wait x")

    # script, errors (line, reason), warnings (line, text)
    HELD = [
        ("down a\nup a\n", [], []),
        ("down a\ndown a\nup a\n", [(2, "a is already down (since line 1)")], []),
        ("up a\n", [(1, "a is not down: no `down a` before it")], []),
        ("down a\nup a\nup a\n", [(3, "a is not down: no `down a` before it")], []),
        ("down ctrl\nup Control_L\n", [], []),
        ("down A\nup A\n", [], []),
        ("down shift\ndown A\nup A\n", [(2, "Shift_L is already down (since line 1)")], []),
        ("down A\nup a\n", [], [(1, "Shift_L still down at the script's end "
                                     "(down since line 1)")]),
        ("tap a\ndown x\ndown y\nup x\nwait 10\n",
         [], [(3, "y still down at the script's end (down since line 3)")]),
        ("down x\ntap x\nhold x 10\nchord ctrl+x\nup x\n", [], []),
    ]

    def test_down_and_up_against_the_keys_held(self):
        for text, errors, warnings in self.HELD:
            with self.subTest(text=text):
                if errors:
                    with self.assertRaises(dosrun.ScriptError) as cm:
                        dosrun.check_script(text)
                    self.assertEqual([(x.lineno, x.reason) for x in cm.exception.errors],
                                     errors)
                else:
                    got = dosrun.check_script(text).warnings
                    self.assertEqual([(n, w) for n, _, w in got], warnings)

    def test_an_upper_case_letter_is_shift_with_it(self):
        self.assertEqual(dosrun.parse_script("tap W\nchord ctrl+A\n"),
                         [(1, "tap", ["W"]), (2, "chord", ["Control_L", "A"])])
        with self.assertRaises(dosrun.ScriptError) as cm:
            dosrun.parse_script("chord shift+A\n")
        self.assertEqual(cm.exception.reason, "a key twice in a chord")
        res = dosrun.run(com("KEYS"), keys=UPPER_KEYS, timeout=30)
        self.assertEqual(res.stdout, UPPER_TYPED, res.log)
        self.assertEqual(res.warnings, [])

    def test_run_raises_before_dosbox_starts(self):
        with mock.patch.object(dosrun.subprocess, "Popen",
                               side_effect=AssertionError("a process was started")):
            with self.assertRaises(dosrun.ScriptError) as cm:
                dosrun.run(com("KEYS"), keys="tap a\nwait x\n", timeout=30)
        self.assertIn("line 2", str(cm.exception))

    def test_good_script_and_aliases(self):
        steps = dosrun.parse_script(
            "type Ab\ntap esc del KP_Enter\ndown ctrl\nup ctrl\nhold Left 30\n"
            "wait 5\nchord ctrl+alt+Delete\nshot\nwaitexit\n")
        self.assertEqual(steps, [
            (1, "type", [("a", True), ("b", False)]),
            (2, "tap", ["Escape", "Delete", "KP_Enter"]),
            (3, "down", ["Control_L"]),
            (4, "up", ["Control_L"]),
            (5, "hold", ["Left", 30]),
            (6, "wait", [5]),
            (7, "chord", ["Control_L", "Alt_L", "Delete"]),
            (8, "shot", []),
            (9, "waitexit", []),
        ])


class Timeout(unittest.TestCase):
    def test_hang_times_out_and_leaves_no_process(self):
        # With a key script, so that a private Xvfb is started as well.
        res = dosrun.run(com("HANG"), keys="wait 100\n", timeout=5)
        self.assertTrue(res.timed_out, res.log)
        self.assertIsNone(res.status)
        self.assertIn("timeout", res.log)
        self.assertLess(res.elapsed, 5 + 5, res.log)
        self.assertEqual(set(res.pids), {"dosbox", "xvfb"})
        for name, pid in res.pids.items():
            self.assertTrue(gone(pid), f"{name} pid {pid} still there")
        self.assertIsNone(res.last_shot)

    def test_last_shot_and_countdown_at_a_timeout(self):
        # No key script: Xvfb is started for the last screenshot all the same.
        told = []
        with tempfile.TemporaryDirectory() as out:
            res = dosrun.run(com("HANG"), timeout=4, outdir=out, last_shot=True,
                             progress=told.append)
            self.assertTrue(res.timed_out, res.log)
            self.assertEqual(os.path.dirname(res.last_shot), out, res.log)
            img = png.read(res.last_shot)
        self.assertEqual((img.width, img.height), (640, 400))   # the text mode
        self.assertEqual(res.shots, [])
        # Once a second, counting down; the first one within a second of the
        # start (DOSBox starts in about 0.1 s, the first poll follows it).
        left = [int(t.split(", ")[1].split()[0]) for t in told]
        self.assertTrue(all(t.startswith("waiting for the program to end, ") for t in told), told)
        self.assertEqual(left, sorted(set(left), reverse=True), told)
        self.assertIn(left[0], (3, 4), told)
        self.assertEqual(left[-1], 1, told)
        self.assertEqual(set(res.pids), {"dosbox", "xvfb"})
        for name, pid in res.pids.items():
            self.assertTrue(gone(pid), f"{name} pid {pid} still there")


class PNGReader(unittest.TestCase):
    """Decode PNGs written here with each of the five row filters."""

    @staticmethod
    def encode(width, height, pixels, color_type, palette=None, filters=(0,)):
        n = 3 if color_type == 2 else 1
        rows = [bytes(v for px in row for v in (px if n == 3 else (px,))) for row in pixels]
        raw, prev = bytearray(), bytes(len(rows[0]))
        for y, row in enumerate(rows):
            ft = filters[y % len(filters)]
            out = bytearray()
            for i, v in enumerate(row):
                left = row[i - n] if i >= n else 0
                up = prev[i]
                ul = prev[i - n] if i >= n else 0
                pred = [0, left, up, (left + up) >> 1, png._paeth(left, up, ul)][ft]
                out.append((v - pred) & 0xFF)
            raw += bytes([ft]) + out
            prev = row

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(
            ">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
        if palette:
            data += chunk(b"PLTE", bytes(v for c in palette for v in c))
        return data + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")

    def test_rgb_all_filters(self):
        w, h = 7, 10
        pixels = [[((x * 37 + y * 11) % 256, (x * y * 5) % 256, (255 - x * 20 - y) % 256)
                   for x in range(w)] for y in range(h)]
        img = png.decode(self.encode(w, h, pixels, 2, filters=(0, 1, 2, 3, 4)))
        self.assertEqual((img.width, img.height), (w, h))
        self.assertEqual(img.rows(), pixels)

    def test_halved_doubled_image(self):
        w, h = 5, 4
        small = [[((x * 50) % 256, y * 60, x * y) for x in range(w)] for y in range(h)]
        doubled = [[small[y // 2][x // 2] for x in range(2 * w)] for y in range(2 * h)]
        img = png.decode(self.encode(2 * w, 2 * h, doubled, 2, filters=(1, 4)))
        half = img.halved()
        self.assertEqual((half.width, half.height), (w, h))
        self.assertEqual(half.rows(), small)
        # One pixel off in one block, and an odd size: not a doubled image.
        doubled[5][8] = (1, 2, 3)
        with self.assertRaises(png.PNGError):
            png.decode(self.encode(2 * w, 2 * h, doubled, 2)).halved()
        with self.assertRaises(png.PNGError):
            png.decode(self.encode(3, 2, [[(0, 0, 0)] * 3] * 2, 2)).halved()

    def test_palette_all_filters(self):
        w, h = 9, 10
        palette = [(i, 255 - i, (i * 7) % 256) for i in range(256)]
        index = [[(x * 29 + y * 13) % 256 for x in range(w)] for y in range(h)]
        img = png.decode(self.encode(w, h, index, 3, palette, filters=(4, 3, 2, 1, 0)))
        self.assertEqual(img.rows(), [[palette[i] for i in row] for row in index])
        self.assertEqual(img.index(3, 4), index[4][3])


if __name__ == "__main__":
    unittest.main()
