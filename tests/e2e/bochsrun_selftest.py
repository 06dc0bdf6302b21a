"""Tests of the runner's Bochs machine (tools/pc_bochs.py) against the tiny
DOS programs of qemurun_selftest and dosrun_selftest, on FreeDOS in Bochs.

The programs are assembled at test time into a temporary directory, with
QEMUCTL.COM of the build beside them. Every run is bounded by the runner's
own timeout. Run: python3 tests/e2e/bochsrun_selftest.py
"""

import concurrent.futures
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, HERE)
import dosrun            # noqa: E402
import dosrun_selftest as asm  # noqa: E402  (the DOS test programs' sources)
import png               # noqa: E402
import qemurun_selftest as q   # noqa: E402  (more of them, and the scan code table)
import runner            # noqa: E402

DOS_DIR = os.environ.get("KBISR_DOS_DIR", os.path.join(ROOT, "build", "dos"))
# Runs side by side (PROCESSORS in cmake/e2e.cmake), never more than cores:
# Bochs keeps a core busy.
WORKERS = max(1, min(3, len(os.sched_getaffinity(0))))
BUILD = None


def setUpModule():
    global BUILD
    missing = [t for t in ("bochs-bin", "Xvfb", "mcopy", "as", "ld") if not shutil.which(t)]
    if missing:
        raise RuntimeError("missing tools: " + " ".join(missing))
    ctl = os.path.join(DOS_DIR, "QEMUCTL.COM")
    if not os.path.isfile(ctl):
        raise RuntimeError(f"{ctl} is not built")
    BUILD = tempfile.mkdtemp(prefix="bochsrun-selftest-")
    shutil.copyfile(ctl, os.path.join(BUILD, "QEMUCTL.COM"))
    for name, source in (("HELLO", asm.HELLO_S), ("KEYS", asm.KEYS_S), ("HANG", asm.HANG_S),
                         ("MODE13", asm.MODE13_S), ("EXITARG", q.EXITARG_S),
                         ("KBDLIST", q.KBDLIST_S), ("RESET", q.RESET_S),
                         ("SAYHANG", q.SAYHANG_S)):
        asm.build(name, source, BUILD)


def tearDownModule():
    shutil.rmtree(BUILD, ignore_errors=True)


def com(name):
    return os.path.join(BUILD, name + ".COM")


def run(program, **kw):
    kw.setdefault("timeout", 60)
    return dosrun.run(com(program), pc="bochs", **kw)


class ExitStatusAndOutput(unittest.TestCase):
    def test_exit_statuses_exact(self):
        # Each digit of the status found on its own (the ladder is QEMU's,
        # tested there at every boundary): a few across the range.
        statuses = (0, 9, 101, 255)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = dict(zip(statuses, pool.map(
                lambda s: run("EXITARG", args=str(s)), statuses)))
        for status, res in results.items():
            with self.subTest(status=status):
                self.assertFalse(res.timed_out, res.log)
                self.assertFalse(res.restarted, res.log)
                self.assertEqual(res.status, status, res.log)
                self.assertEqual(res.pc, "bochs")
                self.assertIn("run finished", res.log)

    def test_stdout_pre_post_and_the_screen(self):
        with tempfile.TemporaryDirectory() as d:
            hello = asm.build("HELLO", asm.HELLO_S, d)
            asm.build("SCRDUMP", asm.SCRDUMP_S, d)
            shutil.copyfile(com("QEMUCTL"), os.path.join(d, "QEMUCTL.COM"))
            res = dosrun.run(hello, pc="bochs", timeout=60, redirect=False,
                             pre=["echo before"], post=["echo after"])
        self.assertEqual(res.pre, [b"before \r\n"], res.log)
        self.assertEqual(res.post, [b"after \r\n"], res.log)
        self.assertEqual(res.status, 7, res.log)
        self.assertEqual([r.rstrip() for r in res.screen[:3]], ["Hello, DOS", "line2", ""])
        self.assertEqual(res.cursor, (2, 0))

    def test_the_programs_drive_and_what_it_wrote(self):
        asm.check_write_back(self, lambda c, **kw: dosrun.run(c, pc="bochs", timeout=60, **kw))


class Keys(unittest.TestCase):
    def test_typed_keys_arrive_in_order(self):
        text = "aabb Hello, World! 1122 ~{x}"
        res = run("KEYS", keys=f"type {text}\ntap enter\n")
        self.assertEqual(res.stdout, text.encode(), res.log)

    def test_scan_codes_of_every_key(self):
        # As a real keyboard sends them: set 1, E0h keys, Print, Pause; the
        # right-hand SHIFT, CTRL and ALT alone, the keypad without NUM LOCK.
        table = q.SCAN_CODES
        script = "".join(f"tap {k}\n" for k, _ in table) + "tap Escape\n"
        res = run("KBDLIST", keys=script)
        self.assertEqual(res.status, 0, res.log)
        self.assertEqual(q.codes(res), [c for _, cs in table for c in cs], res.log)

    def test_typematic_repeat_of_the_last_key_held(self):
        # The runner's, as on QEMU: first after 500 ms, then every 33 ms.
        res = run("KBDLIST", keys="hold x 1000\ndown c\ndown d\nwait 600\nup c\nwait 300\n"
                                  "up d\nhold b 450\ntap Escape\n")
        self.assertEqual(res.status, 0, res.log)
        got = q.codes(res)
        x = got[:got.index(0xAD)]
        self.assertEqual(set(x), {0x2D})
        # 16 repeats in the 500 ms after the delay; the script's clock allows
        # one either way.
        self.assertIn(len(x) - 1, range(15, 18), res.log)
        rest = got[len(x) + 1:]
        c_d = rest[:rest.index(0xA0) + 1]
        self.assertEqual(c_d[:2], [0x2E, 0x20])
        self.assertEqual(c_d.count(0x2E), 1)      # c never repeats
        self.assertEqual(rest[len(c_d):], [0x30, 0xB0])

    def test_screenshots_of_mode_13h_and_text(self):
        # The text mode's while KEYS waits for a key: once the program has
        # ended, the batch ends Bochs in a few ms.
        with tempfile.TemporaryDirectory() as out:
            res = run("MODE13", keys="shot\ntap Return\n", outdir=out)
            self.assertEqual(res.status, 5, res.log)
            texts = run("KEYS", keys="type ab\nshot\ntap Return\n", outdir=out)
            self.assertEqual((len(res.shots), len(texts.shots)), (1, 1), res.log + texts.log)
            img, text = png.read(res.shots[0]), png.read(texts.shots[0])
        # Bochs's VGA in its window: mode 13h with every pixel doubled both
        # ways, the text mode with 9-dot characters; the palette's 6 bits
        # shifted left by 2 (42 -> 168, 21 -> 84, 63 -> 252).
        self.assertEqual((img.width, img.height), (640, 400))
        self.assertEqual((text.width, text.height), (720, 400))
        small = img.halved()
        for (x, y), rgb in (((0, 0), (168, 0, 0)), ((319, 0), (0, 0, 168)),
                            ((0, 199), (0, 168, 0)), ((319, 199), (252, 252, 252)),
                            ((160, 100), (252, 252, 84)), ((1, 0), (0, 0, 0))):
            with self.subTest(pixel=(x, y)):
                self.assertEqual(small.pixel(x, y), rgb)

    def test_console_break_ends_the_program_not_the_batch(self):
        res = run("KEYS", keys="type ab\nchord ctrl+c\n", post=["echo after"])
        self.assertEqual(res.status, 0, res.log)
        self.assertEqual(res.stdout, b"ab^C\r\n", res.log)
        self.assertEqual(res.post, [b"after \r\n"], res.log)

    def test_keys_bochs_has_not(self):
        with self.assertRaises(runner.ScriptError) as cm:
            runner.check_script("tap a\ntap Hyper_L\n", "bochs")
        self.assertEqual((cm.exception.lineno, cm.exception.reason),
                         (2, "no Bochs key for 'Hyper_L'"))

    def test_parallel_runs_do_not_meet(self):
        texts = [f"run{i}" for i in range(WORKERS * 2)]
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = list(pool.map(
                lambda t: run("KEYS", keys=f"type {t}\ntap Return\n", timeout=120), texts))
        for text, res in zip(texts, results):
            self.assertEqual(res.stdout, text.encode(), res.log)


class Ends(unittest.TestCase):
    def test_hang_times_out_and_leaves_no_process(self):
        # The last look: a screenshot, and the text screen with its cursor
        # from guest memory (Bochs's debugger).
        with tempfile.TemporaryDirectory() as out:
            res = run("SAYHANG", keys="wait 100\n", timeout=5, last_shot=True, outdir=out,
                      redirect=False)
            self.assertTrue(res.timed_out, res.log)
            self.assertFalse(res.restarted)
            self.assertIsNone(res.status)
            self.assertLess(res.elapsed, 5 + 15, res.log)
            img = png.read(res.last_shot)
            self.assertEqual((img.width, img.height), (720, 400))
        self.assertEqual(res.mode, 3, res.log)
        self.assertEqual([r.rstrip() for r in res.screen[:3]], ["waiting here", "  for ever", ""])
        self.assertEqual(res.cursor, (1, 10))
        self.assertEqual(set(res.pids), {"bochs", "xvfb"})
        self.assertTrue(asm.gone(res.pids["bochs"]), "Bochs still there")
        self.assertTrue(asm.gone(res.pids["xvfb"]), "Xvfb still there")

    def test_restart_is_not_an_end(self):
        # A reset from the program, and CTRL+ALT+DEL, which rombios's
        # interrupt 9 handler answers with a restart: Bochs is stopped at
        # once, before the batch could run again.
        for name, program, keys in (("reset line", "RESET", None),
                                    ("ctrl+alt+del", "KEYS", "type a\nchord ctrl+alt+Delete\n")):
            with self.subTest(name):
                res = run(program, keys=keys)
                self.assertTrue(res.restarted, res.log)
                self.assertFalse(res.timed_out, res.log)
                self.assertIsNone(res.status, res.log)
                self.assertIn("restarted", res.log)
                self.assertEqual(res.log.count("debug console: start"), 1, res.log)


if __name__ == "__main__":
    unittest.main()
