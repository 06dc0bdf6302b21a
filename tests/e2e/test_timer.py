"""The timer as a game uses it (TICKTEST, tests/dos/ticktest.cpp): a user's
program built from the installed SDK with callbacks at 1000 Hz and 60 Hz
beside the keyboard handler in both modes: their counts, the BIOS's tick,
clock_ms, delay, the retrace and a tune over 10 s, a burst of keys; then
(the tree's own build) every way out of the program, after which the BIOS
ticks at its own rate again and vector 8 is as it was (TICKRATE and VEC9
before and after).

Every bound compares counts of the same emulated timer with one another
(callbacks, BIOS ticks, clock_ms all follow channel 0's edges), never with
the host's clock: a host busy with other emulators slows the guest's time
as a whole but cannot move these counts apart."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from common import DOS_DIR, DRIVE, PC, ROOT, dosrun, lines, run

BUILD = Path(os.environ.get("KBISR_BUILD_DIR", ROOT / "build"))
# The drive the runner puts extra files on.
EXTRA_DRIVE = {"dosbox": "D:", "qemu": "A:", "bochs": "A:"}[PC]

PRE_POST = [f"{DRIVE}\\VEC9.COM 8", f"{DRIVE}\\TICKRATE.COM"]
LETTERS = "qwertyuiopasdfghjklzxcvbnm"
# Two bursts of every letter; the program reads the events while its
# callbacks run.
BURST = f"wait 1000\ntype {LETTERS}\nwait 300\ntype {LETTERS[::-1]}\n"


def report(r):
    out = {}
    for line in lines(r.stdout):
        key, _, rest = line.partition(" ")
        if key:
            out[key] = rest
    return out


def sh(*cmd):
    p = subprocess.run([str(c) for c in cmd], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if p.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, cmd))} failed:\n{p.stdout.decode()}")


def build_from_sdk(tmp):
    """TICKTEST as its user builds it: the SDK installed, the source with the
    SDK's include paths, kbisr_add_com."""
    prefix = tmp / "sdk"
    sh("cmake", "--install", BUILD, "--prefix", prefix)
    src = tmp / "src"
    src.mkdir()
    text = (ROOT / "tests/dos/ticktest.cpp").read_text()
    text = text.replace('"../../kbisr/', '"kbisr/').replace('"../../platform/', '"platform/')
    (src / "ticktest.cpp").write_text(text)
    (src / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.16)\nproject(ticktest CXX)\n"
        "find_package(kbisr REQUIRED)\nkbisr_add_com(ticktest ticktest.cpp)\n")
    sh("cmake", "-S", src, "-B", src / "build", f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_CXX_COMPILER=g++")
    sh("cmake", "--build", src / "build")
    game = tmp / "game"
    game.mkdir()
    shutil.copy(src / "build/TICKTEST.COM", game / "TICKTEST.COM")
    return game / "TICKTEST.COM"


def rate(r, which):
    """TICKRATE's lines (before or after the program) as a dict."""
    text = r.pre[1] if which == "pre" else r.post[1]
    return dict(line.split(" ", 1) for line in text.decode("ascii").split("\r\n") if line)


def assert_timer_given_back(test, r):
    test.assertEqual(r.post[0], r.pre[0], "vector 8 not as before")
    before, after = rate(r, "pre"), rate(r, "post")
    test.assertEqual(after["vec8"], before["vec8"])
    # The mode as the BIOS left it: its bits of the status (the output
    # and null-count bits change as it counts).
    test.assertEqual(int(after["status"], 16) & 0x3F, int(before["status"], 16) & 0x3F)
    # 10 ticks of 65536 clocks, counted by latch reads, within 5 %: QEMU
    # follows the host's clock and raises IRQ 0 late when the host is busy
    # (a tick a millisecond or more long, seen 1 % over with the suite
    # running); far from a channel left at 1 kHz (1193 a tick).
    test.assertLessEqual(abs(int(after["clocks"]) - 655360), 32768, after)
    test.assertGreater(int(after["top"]), 65000, after)


class TimerAtTwoRates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="kbisr-timer-"))
        try:
            cls.com = build_from_sdk(cls.tmp)
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_counts_clock_and_keys_over_ten_seconds(self):
        pre_post = [f"{EXTRA_DRIVE}\\VEC9.COM 8", f"{EXTRA_DRIVE}\\TICKRATE.COM"]
        for mode in ("c", "x"):
            with self.subTest(mode=mode):
                r = dosrun.run(str(self.com), keys=BURST, args=f"{mode} r", pre=pre_post, post=pre_post,
                               timeout=120, pc=PC, dos_dir=str(DOS_DIR),
                               extra_files=[str(DOS_DIR / "VEC9.COM"), str(DOS_DIR / "TICKRATE.COM")])
                self.assertFalse(r.timed_out, r.log)
                self.assertEqual(r.status, 0, r.stdout)
                rep = report(r)
                # 10,000 calls of the 1000 Hz callback span 10 s of the
                # PIT: 10000 * 1193182 / 1000 clocks, 182.07 BIOS ticks.
                fast = int(rep["fast"].split()[0])
                self.assertEqual(fast, 10000)
                slow = int(rep["slow"].split()[0])
                # 600 calls at 60 Hz, within 0.5 % (3 calls).
                self.assertLessEqual(abs(slow - 600), 3, rep)
                # The span's ends are read between ticks: 182 or 183, or 181
                # with a tick due just then.
                self.assertLessEqual(abs(int(rep["ticks"]) - 182), 1, rep)
                # clock_ms over the span: 10,000 ms within 0.5 %.
                self.assertLessEqual(abs(int(rep["ms"]) - 10000), 50, rep)
                # clock_ms less the tick's exact time at each tick seen: whole
                # milliseconds (up to 1 ms below), the BIOS's tick called at
                # the first 1 ms edge at or after its time (up to 1 ms after),
                # and the poll's own time between reading the tick and the
                # clock (QEMU's guest time is the host's: up to 1 ms more
                # with the host busy): a spread of 3 ms at most.
                self.assertLessEqual(int(rep["spread"]), 3000, rep)
                self.assertEqual(rep["back"], "0")
                self.assertEqual(rep["keys"], LETTERS + LETTERS[::-1])
                self.assertEqual(rep["divisor"], "1193")
                # clock_pit back by a tick at most (QEMU raises IRQ 0 a little
                # after the count has gone round: the count read then is the
                # new tick's, the handler's edge still the old one); delay(200) spans 200
                # calls of the 1000 Hz callback (one either way: the call
                # that comes during its first or last clock).
                self.assertLessEqual(int(rep["pitback"].split()[1]), 1193, rep)
                self.assertLessEqual(abs(int(rep["delay"]) - 200), 1, rep)
                calls, timed, timed_before, ms_before = map(int, rep["retrace"].split())
                self.assertEqual(timed, timed_before, rep)
                if timed:
                    # A card that times the retrace: 35 frames as before the
                    # timer, or more: a retrace short enough to fall inside a
                    # tick's interrupt is missed (DOSBox's emulated CPU runs
                    # the handler's path in a fair part of a millisecond).
                    self.assertGreaterEqual(calls, ms_before * 95 // 100, rep)
                    self.assertLessEqual(calls, ms_before * 3 // 2, rep)
                else:
                    # Paced by the clock: 35 frames of 1/70 s, within 5 %:
                    # QEMU (the card that does not time the retrace) raises
                    # IRQ 0 late when the host is busy, more than a tick late
                    # at times at 1 kHz, and a reading then is a tick or more
                    # behind (17 ms short seen with two emulators running).
                    self.assertLessEqual(abs(calls - 500), 25, rep)
                # The tune of 300 ms in the background, on its 100 Hz tick:
                # its end comes at the tick where its 30 ticks are over, 10 ms
                # early at most (its first tick may come right after the
                # start) and one tick late; the speaker on while it plays,
                # off after.
                calls, gate, after = map(int, rep["tune"].split())
                self.assertGreaterEqual(calls, 290, rep)
                self.assertLessEqual(calls, 311, rep)
                # Off: the data bit clear, the gate as the BIOS left it.
                self.assertEqual((gate, after & 2), (3, 0), rep)
                # A 100 Hz callback of 15 ms a call: never entered twice, so
                # about a third of its calls missed; called or missed once
                # per 10 calls of the fast one (which ran meanwhile, nested
                # in it, and missed none), within 2: the span's ends are
                # seen by the program between the slow one's calls.
                f = rep["sluggish"].split()
                calls, missed, fast_calls, fast_missed = int(f[0]), int(f[2]), int(f[4]), int(f[6])
                self.assertLessEqual(abs(calls + missed - fast_calls // 10), 2, rep)
                self.assertGreaterEqual(missed, 10, rep)
                self.assertEqual(fast_missed, 0, rep)
                # printf inside a callback: refused.
                self.assertEqual(rep["refused"], "1")
                assert_timer_given_back(self, r)


class EveryWayOut(unittest.TestCase):
    # (end letter, status, keys): the chord's run waits for it.
    WAYS = [("r", 0, None), ("e", 5, None), ("a", 3, None), ("x", 6, None),
            ("k", 0, "wait 2500\nchord ctrl+alt+Delete\n"), ("c", 7, None)]

    def test_rate_mode_and_vector_put_back(self):
        for mode in ("c", "x"):
            for end, status, keys in self.WAYS:
                with self.subTest(mode=mode, end=end):
                    r = run("TICKTEST", keys=keys, args=f"{mode} {end} 1000", pre=PRE_POST, post=PRE_POST,
                            timeout=120)
                    self.assertEqual(r.status, status, r.stdout)
                    rep = report(r)
                    self.assertEqual(rep.get("end"), end, rep)
                    self.assertEqual(int(rep["fast"].split()[0]), 1000)
                    assert_timer_given_back(self, r)


if __name__ == "__main__":
    unittest.main()
