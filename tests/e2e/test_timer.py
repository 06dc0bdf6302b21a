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
    # 10 ticks of 65536 clocks, counted by latch reads, within 5 %: QEMU
    # follows the host's clock and raises IRQ 0 late when the host is busy
    # (a tick a millisecond or more long, seen 1 % over with the suite
    # running); far from a channel left at 1 kHz (1193 a tick).
    test.assertLessEqual(abs(int(after["clocks"]) - 655360), 32768, after)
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
                self.assertEqual((gate, after), (3, 0), rep)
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
