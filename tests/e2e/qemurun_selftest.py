"""Tests of tools/qemurun.py against tiny DOS programs on FreeDOS in QEMU.

The programs are assembled at test time with GNU as/ld (the sources of
dosrun_selftest, and a keyboard lister here) into a temporary directory, with
QEMUCTL.COM of the build beside them. Every QEMU run is bounded by the
runner's own timeout. Run: python3 tests/e2e/qemurun_selftest.py
"""

import concurrent.futures
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, HERE)
import dosrun            # noqa: E402
import dosrun_selftest as asm  # noqa: E402  (the DOS test programs' sources)
import pc_qemu           # noqa: E402
import png               # noqa: E402
import qemurun           # noqa: E402

DOS_DIR = os.environ.get("KBISR_DOS_DIR", os.path.join(ROOT, "build", "dos"))
# Runs side by side (PROCESSORS in cmake/e2e.cmake), never more than cores:
# QEMU takes a whole core, and one starved of it loses keyboard bytes.
WORKERS = max(1, min(3, len(os.sched_getaffinity(0))))

# Exit with the decimal number at the start of the command tail.
EXITARG_S = """
.code16
.globl _start
_start:
    mov $0x81, %si
    xor %ax, %ax
1:  movb (%si), %bl
    inc %si
    cmp $' ', %bl
    je 1b
2:  cmp $'0', %bl
    jb 3f
    cmp $'9', %bl
    ja 3f
    sub $'0', %bl
    mov $10, %cl
    mul %cl
    add %bl, %al
    movb (%si), %bl
    inc %si
    jmp 2b
3:  mov $0x4c, %ah
    int $0x21
"""

# Keeps the keyboard to itself: every byte from port 60h is printed as two
# hex digits and a blank, until the make code of ESC (01h), which ends it
# with interrupt 9 given back.
KBDLIST_S = """
.code16
.globl _start
_start:
    mov $0x3509, %ax
    int $0x21
    mov %bx, old9
    mov %es, old9+2
    mov $0x2509, %ax
    mov $isr, %dx
    int $0x21
next:
    cli
    mov tail, %si
    cmp head, %si
    jne 1f
    sti
    hlt
    jmp next
1:  movb buf(%si), %bl
    inc %si
    and $255, %si
    mov %si, tail
    sti
    cmp $0x01, %bl
    je done
    mov %bl, %al
    shr $4, %al
    call hex
    mov %bl, %al
    call hex
    mov $' ', %dl
    mov $0x02, %ah
    int $0x21
    jmp next
done:
    push %ds
    lds old9, %dx
    mov $0x2509, %ax
    int $0x21
    pop %ds
    mov $0x4c00, %ax
    int $0x21
hex:
    and $15, %al
    add $'0', %al
    cmp $'9', %al
    jbe 1f
    add $7, %al
1:  mov %al, %dl
    mov $0x02, %ah
    int $0x21
    ret
isr:
    push %ax
    push %si
    in $0x60, %al
    mov %cs:head, %si
    movb %al, %cs:buf(%si)
    inc %si
    and $255, %si
    mov %si, %cs:head
    mov $0x20, %al
    out %al, $0x20
    pop %si
    pop %ax
    iret
old9: .long 0
head: .word 0
tail: .word 0
buf: .space 256
"""

# Restarts the machine through the keyboard controller (pulse of the reset line).
RESET_S = """
.code16
.globl _start
_start:
    mov $0xfe, %al
    out %al, $0x64
1:  hlt
    jmp 1b
"""

# Writes a line, then waits for ever in text mode.
SAYHANG_S = """
.code16
.globl _start
_start:
    mov $msg, %dx
    mov $0x09, %ah
    int $0x21
    sti
1:  hlt
    jmp 1b
msg: .ascii "waiting here\\r\\n  for ever$"
"""

# Make and break codes of scan code set 1 for each kind of key: plain,
# E0h-prefixed, the keypad (no prefix but its Enter and /), Print (with its
# E0h 2Ah), Pause (six bytes, no release).
SCAN_CODES = [
    ("a", [0x1E, 0x9E]), ("0", [0x0B, 0x8B]), ("minus", [0x0C, 0x8C]),
    ("bracketleft", [0x1A, 0x9A]), ("grave", [0x29, 0xA9]), ("period", [0x34, 0xB4]),
    ("space", [0x39, 0xB9]), ("Tab", [0x0F, 0x8F]), ("Return", [0x1C, 0x9C]),
    ("BackSpace", [0x0E, 0x8E]), ("F1", [0x3B, 0xBB]), ("F10", [0x44, 0xC4]),
    ("F11", [0x57, 0xD7]), ("F12", [0x58, 0xD8]),
    ("Shift_L", [0x2A, 0xAA]), ("Shift_R", [0x36, 0xB6]),
    ("Control_L", [0x1D, 0x9D]), ("Control_R", [0xE0, 0x1D, 0xE0, 0x9D]),
    ("Alt_L", [0x38, 0xB8]), ("Alt_R", [0xE0, 0x38, 0xE0, 0xB8]),
    ("Caps_Lock", [0x3A, 0xBA]), ("Num_Lock", [0x45, 0xC5]),
    ("Scroll_Lock", [0x46, 0xC6]),
    ("Up", [0xE0, 0x48, 0xE0, 0xC8]), ("Delete", [0xE0, 0x53, 0xE0, 0xD3]),
    ("Prior", [0xE0, 0x49, 0xE0, 0xC9]), ("End", [0xE0, 0x4F, 0xE0, 0xCF]),
    ("KP_Up", [0x48, 0xC8]), ("KP_5", [0x4C, 0xCC]), ("KP_Begin", [0x4C, 0xCC]),
    ("KP_Add", [0x4E, 0xCE]), ("KP_Multiply", [0x37, 0xB7]),
    ("KP_Decimal", [0x53, 0xD3]), ("KP_Enter", [0xE0, 0x1C, 0xE0, 0x9C]),
    ("KP_Divide", [0xE0, 0x35, 0xE0, 0xB5]),
    ("Super_L", [0xE0, 0x5B, 0xE0, 0xDB]), ("Super_R", [0xE0, 0x5C, 0xE0, 0xDC]),
    ("Menu", [0xE0, 0x5D, 0xE0, 0xDD]),
    ("Print", [0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA]),
    ("Pause", [0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5]),
]

BUILD = None


def setUpModule():
    global BUILD
    missing = [t for t in ("qemu-system-i386", "mcopy", "as", "ld") if not shutil.which(t)]
    if missing:
        raise RuntimeError("missing tools: " + " ".join(missing))
    ctl = os.path.join(DOS_DIR, qemurun.QEMUCTL)
    if not os.path.isfile(ctl):
        raise RuntimeError(f"{ctl} is not built")
    BUILD = tempfile.mkdtemp(prefix="qemurun-selftest-")
    shutil.copyfile(ctl, os.path.join(BUILD, qemurun.QEMUCTL))
    for name, source in (("HELLO", asm.HELLO_S), ("KEYS", asm.KEYS_S), ("HANG", asm.HANG_S),
                         ("MODE13", asm.MODE13_S), ("EXITARG", EXITARG_S),
                         ("KBDLIST", KBDLIST_S), ("RESET", RESET_S), ("SAYHANG", SAYHANG_S)):
        asm.build(name, source, BUILD)


def tearDownModule():
    shutil.rmtree(BUILD, ignore_errors=True)


def com(name):
    return os.path.join(BUILD, name + ".COM")


def codes(res):
    """The bytes KBDLIST listed."""
    return [int(w, 16) for w in res.stdout.decode("ascii").split()]


class ExitStatusAndOutput(unittest.TestCase):
    def test_exit_statuses_exact(self):
        # Every digit of the status found on its own: each boundary of the
        # hundreds, tens and units, and the top of the range.
        statuses = (0, 1, 7, 9, 10, 19, 99, 100, 101, 109, 110, 199, 200, 201, 209,
                    210, 249, 250, 251, 254, 255)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = dict(zip(statuses, pool.map(
                lambda s: qemurun.run(com("EXITARG"), args=str(s), timeout=60), statuses)))
        for status, res in results.items():
            with self.subTest(status=status):
                self.assertFalse(res.timed_out, res.log)
                self.assertFalse(res.restarted, res.log)
                self.assertEqual(res.status, status, res.log)

    def test_stdout_captured_with_cr_lf(self):
        # No SCRDUMP.COM beside it nor in dos_dir: no screen.
        res = qemurun.run(com("HELLO"), timeout=60, dos_dir=BUILD)
        self.assertEqual(res.stdout, b"Hello, DOS\r\nline2\r\n", res.log)
        self.assertEqual(res.status, 7, res.log)
        self.assertEqual(res.pc, "qemu")
        self.assertIsNone(res.screen)

    def test_pre_and_post_commands(self):
        # FreeCOM's echo keeps the blank before the redirection.
        res = qemurun.run(com("HELLO"), timeout=60, pre=["echo before"], post=["echo after"])
        self.assertEqual(res.pre, [b"before \r\n"], res.log)
        self.assertEqual(res.post, [b"after \r\n"], res.log)
        self.assertEqual(res.status, 7, res.log)

    def test_screen_dump_when_not_redirected(self):
        # SCRDUMP.COM and QEMUCTL.COM beside the program, or only in dos_dir.
        for where in ("beside", "dos_dir"):
            with self.subTest(where), tempfile.TemporaryDirectory() as d, \
                    tempfile.TemporaryDirectory() as dos:
                hello = asm.build("HELLO", asm.HELLO_S, d)
                helpers = d if where == "beside" else dos
                asm.build("SCRDUMP", asm.SCRDUMP_S, helpers)
                shutil.copyfile(com("QEMUCTL"), os.path.join(helpers, qemurun.QEMUCTL))
                res = qemurun.run(hello, timeout=60, redirect=False, dos_dir=dos)
                self.assertEqual(res.stdout, b"")
                self.assertEqual(len(res.screen or ()), 25, res.log)
                self.assertEqual(res.screen[0].rstrip(), "Hello, DOS")
                self.assertEqual(res.screen[1].rstrip(), "line2")
                self.assertTrue(all(not row.strip() for row in res.screen[2:]))
                self.assertEqual(res.cursor, (2, 0))
                self.assertEqual(res.status, 7)

    def test_no_qemuctl_is_an_error_naming_the_target(self):
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as dos:
            hello = asm.build("HELLO", asm.HELLO_S, d)
            with self.assertRaises(FileNotFoundError) as cm:
                qemurun.run(hello, timeout=60, dos_dir=dos)
        self.assertIn("QEMUCTL target", str(cm.exception))

    def test_extra_files_under_their_dos_names(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "data.txt")
            with open(src, "wb") as f:
                f.write(b"payload\r\n")
            res = qemurun.run(com("HELLO"), timeout=60, extra_files=[(src, "IN.DAT")],
                              post=["type A:\\IN.DAT"])
        self.assertEqual(res.post, [b"payload\r\n"], res.log)

    def test_the_programs_drive_and_what_it_wrote(self):
        asm.check_write_back(self, lambda c, **kw: qemurun.run(c, timeout=60, **kw))

    def test_stdout_whole_while_it_stays_on_the_screen(self):
        asm.check_stdout_whole(self, lambda c, **kw: qemurun.run(c, timeout=60, **kw), BUILD,
                               asm.build("SCRDUMP", asm.SCRDUMP_S, tempfile.mkdtemp(dir=BUILD)))

    def test_through_the_machine_switch(self):
        res = dosrun.run(com("HELLO"), timeout=60, pc="qemu")
        self.assertEqual((res.pc, res.status), ("qemu", 7), res.log)
        with self.assertRaises(ValueError):
            dosrun.run(com("HELLO"), pc="qemu", machine="ega")
        with self.assertRaises(ValueError):
            dosrun.run(com("HELLO"), pc="pcjr")


class Keys(unittest.TestCase):
    def test_typed_keys_arrive_in_order(self):
        res = qemurun.run(com("KEYS"), keys="# comment\n\ntype abc\ntap Return\n", timeout=60)
        self.assertEqual(res.stdout, b"abc", res.log)
        self.assertEqual(res.status, ord("c"), res.log)

    def test_repeats_capitals_and_punctuation(self):
        text = "aabb Hello, World! 1122 ~{x}"
        res = qemurun.run(com("KEYS"), keys=f"type {text}\ntap enter\n", timeout=60)
        self.assertEqual(res.stdout, text.encode(), res.log)

    def test_scan_codes_of_every_key(self):
        table = SCAN_CODES
        script = "".join(f"tap {k}\n" for k, _ in table) + "tap Escape\n"
        res = qemurun.run(com("KBDLIST"), keys=script, timeout=60)
        self.assertEqual(res.status, 0, res.log)
        self.assertEqual(codes(res), [c for _, cs in table for c in cs], res.log)

    def test_typematic_repeat_of_the_last_key_held(self):
        # DOSBox's typematic: the first repeat 500 ms after the make, then one
        # every 33 ms. A 1000 ms hold gives 16 repeats; the script's clock
        # and the QMP round trips allow one either way.
        script = ("hold x 1000\n"
                  # Two keys down: only the later one repeats, and goes on
                  # when the earlier one is released.
                  "down c\ndown d\nwait 600\nup c\nwait 300\nup d\n"
                  # `down`...`up` as `hold`; short holds never repeat.
                  "down z\nwait 1000\nup z\nhold b 450\ntap Escape\n")
        res = qemurun.run(com("KBDLIST"), keys=script, timeout=60)
        self.assertEqual(res.status, 0, res.log)
        got = codes(res)
        x = got[:got.index(0xAD)]
        self.assertEqual(set(x), {0x2D})
        self.assertIn(len(x) - 1, range(15, 18))
        rest = got[len(x) + 1:]
        c_d = rest[:rest.index(0xA0) + 1]
        self.assertEqual(c_d[:2], [0x2E, 0x20])
        self.assertEqual(c_d.count(0x2E), 1)      # c never repeats
        self.assertEqual(c_d.count(0xAE), 1)
        before_up_c = c_d[2:c_d.index(0xAE)]
        after_up_c = c_d[c_d.index(0xAE) + 1:-1]
        self.assertEqual(set(before_up_c + after_up_c), {0x20})
        self.assertIn(len(before_up_c), range(2, 6))    # 100 ms of repeats
        self.assertIn(len(after_up_c), range(8, 11))    # 300 ms more
        rest = rest[len(c_d):]
        z = rest[:rest.index(0xAC)]
        self.assertEqual(set(z), {0x2C})
        self.assertIn(len(z) - 1, range(15, 18))
        self.assertEqual(rest[len(z):], [0xAC, 0x30, 0xB0])

    def test_screenshots_of_mode_13h_and_text(self):
        with tempfile.TemporaryDirectory() as out:
            res = qemurun.run(com("MODE13"), keys="shot\ntap Return\nwaitexit\nshot\n",
                              timeout=60, outdir=out)
            self.assertEqual(res.status, 5, res.log)
            self.assertEqual(len(res.shots), 2, res.log)
            self.assertTrue(all(p.startswith(out) for p in res.shots))
            img, text = png.read(res.shots[0]), png.read(res.shots[1])
        # QEMU's VGA draws mode 13h with every pixel doubled both ways, in
        # 24-bit RGB, and the text mode with 9-dot wide characters.
        self.assertEqual((img.width, img.height), (640, 400))
        self.assertEqual((text.width, text.height), (720, 400))
        # Default VGA palette through QEMU's 6-to-8-bit conversion (42 -> 168,
        # 21 -> 87, 63 -> 255): 4 red, 1 blue, 2 green, 15 white, 14 yellow.
        small = img.halved()
        self.assertEqual((small.width, small.height), (320, 200))
        for (x, y), rgb in (((0, 0), (168, 0, 0)), ((319, 0), (0, 0, 168)),
                            ((0, 199), (0, 168, 0)), ((319, 199), (255, 255, 255)),
                            ((160, 100), (255, 255, 87)), ((1, 0), (0, 0, 0))):
            with self.subTest(pixel=(x, y)):
                self.assertEqual(small.pixel(x, y), rgb)
                self.assertEqual({img.pixel(2 * x + dx, 2 * y + dy)
                                  for dx in (0, 1) for dy in (0, 1)}, {rgb})

    def test_console_break_ends_the_program_not_the_batch(self):
        # FreeDOS raises a break on CTRL+C during DOS console input; the
        # program has no handler of its own and is ended by it, and the
        # batch goes on (no question from the shell) to its end.
        res = qemurun.run(com("KEYS"), keys="type ab\nchord ctrl+c\n", timeout=60,
                          post=["echo after"])
        self.assertEqual(res.status, 0, res.log)
        self.assertEqual(res.stdout, b"ab^C\r\n", res.log)
        self.assertEqual(res.post, [b"after \r\n"], res.log)
        self.assertIn("debug console: end 1 0", res.log)

    def test_parallel_runs_do_not_meet(self):
        texts = [f"run{i}" for i in range(WORKERS * 2)]
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = list(pool.map(
                lambda t: qemurun.run(com("KEYS"), keys=f"type {t}\ntap Return\n", timeout=120),
                texts))
        for text, res in zip(texts, results):
            self.assertEqual(res.stdout, text.encode(), res.log)


class Script(unittest.TestCase):
    def test_keys_qemu_cannot_send(self):
        # script, line, the reason given (with the QEMU key meant, if one is close)
        for text, lineno, reason in (
                ("tap a\ntap Hyper_L\n", 2, "no QEMU key for 'Hyper_L'"),
                ("chord ctrl+XF86AudioPlay\n", 1, "no QEMU key for 'XF86AudioPlay'"),
                ("down Hyper_R\n", 1, "no QEMU key for 'Hyper_R'"),
                ("tap a\n\nhold KP_F1 40\n", 3, 'no QEMU key for \'KP_F1\' (did you mean "KP_1"?)')):
            with self.subTest(text=text):
                with self.assertRaises(dosrun.ScriptError) as cm:
                    qemurun.qemu_steps(text)
                self.assertIn(f"line {lineno}", str(cm.exception))
                self.assertEqual((cm.exception.lineno, cm.exception.reason), (lineno, reason))

    def test_every_error_at_once_with_the_keys_qemu_has_not(self):
        with self.assertRaises(dosrun.ScriptError) as cm:
            qemurun.qemu_steps("tap Hyper_L\nwiat 3\ntap a\nup a\nhold KP_F1 40\n")
        self.assertEqual([(e.lineno, e.reason) for e in cm.exception.errors], [
            (1, "no QEMU key for 'Hyper_L'"),
            (2, 'unknown command \'wiat\' (did you mean "wait"?)'),
            (4, "a is not down: no `down a` before it"),
            (5, 'no QEMU key for \'KP_F1\' (did you mean "KP_1"?)')])

    def test_an_upper_case_letter_is_shift_with_it(self):
        self.assertEqual(qemurun.qemu_steps("tap W\n"), [(1, "tap", [("shift", "w")])])
        res = qemurun.run(com("KEYS"), keys=asm.UPPER_KEYS, timeout=60)
        self.assertEqual(res.stdout, asm.UPPER_TYPED, res.log)

    def test_run_raises_before_qemu_starts(self):
        with mock.patch.object(qemurun.subprocess, "Popen",
                               side_effect=AssertionError("a process was started")):
            for keys in ("tap a\nwait x\n", "tap Hyper_R\n"):
                with self.assertRaises(dosrun.ScriptError):
                    qemurun.run(com("KEYS"), keys=keys, timeout=30)

    def test_key_codes(self):
        steps = qemurun.qemu_steps("type A!\ntap KP_Enter esc\nchord ctrl+alt+Delete\n"
                                   "hold Super_L 10\n")
        self.assertEqual(steps, [
            (1, "type", [("a", True), ("1", True)]),
            (2, "tap", ["kp_enter", "esc"]),
            (3, "chord", ["ctrl", "alt", "delete"]),
            (4, "hold", ["meta_l", 10]),
        ])


class Ends(unittest.TestCase):
    def test_hang_times_out_and_leaves_no_process(self):
        res = qemurun.run(com("HANG"), keys="wait 100\n", timeout=5)
        self.assertTrue(res.timed_out, res.log)
        self.assertFalse(res.restarted)
        self.assertIsNone(res.status)
        self.assertIn("timeout", res.log)
        self.assertLess(res.elapsed, 5 + 5, res.log)
        self.assertEqual(set(res.pids), {"qemu"})
        self.assertTrue(asm.gone(res.pids["qemu"]), "QEMU still there")
        self.assertIsNone(res.last_shot)

    def test_a_machine_that_does_not_boot_is_booted_again(self):
        # The first floppy is blank: SeaBIOS finds nothing to boot and waits.
        # The run sees no sign of life, logs that screen, boots a good floppy
        # and still gets the program's whole run and status.
        real = pc_qemu._floppy
        calls = []

        def blank_first(rn, disk, img):
            calls.append(img)
            if len(calls) == 1:
                with open(img, "wb") as f:
                    f.truncate(1474560)
            else:
                real(rn, disk, img)

        with mock.patch.object(pc_qemu, "_floppy", blank_first), \
                mock.patch.object(pc_qemu, "BOOT_LIMIT", 3):
            res = qemurun.run(com("EXITARG"), args="42", timeout=20)
        self.assertEqual(len(calls), 2, res.log)
        self.assertFalse(res.timed_out, res.log)
        self.assertEqual(res.status, 42, res.log)
        self.assertIn("did not boot", res.log)
        self.assertIn("No bootable device", res.log)

    def test_last_look_at_a_timeout(self):
        # The screenshot and, from guest memory, the text screen, its cursor
        # and the video mode; in mode 13h no text. With keys and without
        # (then QMP is first connected at the timeout).
        # program, keys, video mode, shot size, first two rows, cursor
        cases = [
            ("SAYHANG", None, 3, (720, 400), ["waiting here", "  for ever"], (1, 10)),
            ("SAYHANG", "tap a\n", 3, (720, 400), ["waiting here", "  for ever"], (1, 10)),
            ("MODE13", "wait 200\n", 0x13, (640, 400), None, None),
        ]
        for program, keys, mode, size, rows, cursor in cases:
            with self.subTest(program=program, keys=keys), tempfile.TemporaryDirectory() as out:
                told = []
                res = qemurun.run(com(program), keys=keys, timeout=5, outdir=out,
                                  redirect=False, last_shot=True, progress=told.append)
                self.assertTrue(res.timed_out, res.log)
                self.assertEqual(res.mode, mode, res.log)
                self.assertEqual(os.path.dirname(res.last_shot), out, res.log)
                img = png.read(res.last_shot)
                self.assertEqual((img.width, img.height), size)
                if rows is None:
                    self.assertIsNone(res.screen)
                else:
                    self.assertEqual([r.rstrip() for r in res.screen[:2]], rows)
                    self.assertEqual(len(res.screen), 25)
                    self.assertTrue(all(not r.strip() for r in res.screen[2:]))
                self.assertEqual(res.cursor, cursor)
                waits = [t for t in told if t.startswith("waiting")]
                self.assertEqual(waits[-1], "waiting for the program to end, 1 s left", told)
                self.assertTrue(asm.gone(res.pids["qemu"]), "QEMU still there")

    def test_restart_is_not_an_end(self):
        # A reset from the program, and CTRL+ALT+DEL, which SeaBIOS's
        # interrupt 9 handler answers with a restart.
        for name, program, keys in (("reset line", "RESET", None),
                                    ("ctrl+alt+del", "KEYS", "type a\nchord ctrl+alt+Delete\n")):
            with self.subTest(name):
                res = qemurun.run(com(program), keys=keys, timeout=60)
                self.assertTrue(res.restarted, res.log)
                self.assertFalse(res.timed_out, res.log)
                self.assertIsNone(res.status, res.log)
                self.assertIn("restarted", res.log)


if __name__ == "__main__":
    unittest.main()
