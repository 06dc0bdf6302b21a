"""The timer as a game uses it (TICKTEST): callbacks at 1000 Hz and 60 Hz
beside the keyboard handler in both modes, their counts, the BIOS's tick
and clock_ms over 10 s, a burst of keys; then every way out of the program,
after which the BIOS ticks at its own rate again and vector 8 is as it was
(TICKRATE and VEC9 before and after).

Every bound compares counts of the same emulated timer with one another
(callbacks, BIOS ticks, clock_ms all follow channel 0's edges), never with
the host's clock: a host busy with other emulators slows the guest's time
as a whole but cannot move these counts apart."""

import re
import unittest

from common import DRIVE, lines, run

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
    # 10 ticks of 65536 clocks, counted by latch reads: a few clocks
    # short at most (the reads around the two ticks' edges), far from
    # a channel left at 1 kHz (1193 a tick).
    test.assertLessEqual(abs(int(after["clocks"]) - 655360), 655, after)
    test.assertGreater(int(after["top"]), 65000, after)


class TimerAtTwoRates(unittest.TestCase):
    def test_counts_clock_and_keys_over_ten_seconds(self):
        for mode in ("c", "x"):
            with self.subTest(mode=mode):
                r = run("TICKTEST", keys=BURST, args=f"{mode} r", pre=PRE_POST, post=PRE_POST, timeout=120)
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
                # milliseconds (up to 1 ms below) and the BIOS's tick called
                # at the first 1 ms edge at or after its time (up to 1 ms
                # after), polled within the loop; a spread of 2 ms at most.
                self.assertLessEqual(int(rep["spread"]), 2000, rep)
                self.assertEqual(rep["back"], "0")
                self.assertEqual(rep["keys"], LETTERS + LETTERS[::-1])
                self.assertEqual(rep["divisor"], "1193")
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
