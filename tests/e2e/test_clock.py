"""The millisecond clock (platform/clock.h) against the BIOS's tick count,
through CLKTEST.COM: on DOSBox (PIT channel 0 in mode 3) and on SeaBIOS (mode
2), and across midnight.

Tolerance: at each tick edge the first reading after the BIOS counted the
tick, less the time since the edge, against the reference edge plus 54.9254
ms a tick, within 5 ms. That reading comes after the BIOS's IRQ 0 handler has
run, and on a loaded host after the emulator was descheduled (up to 7 ms seen
with the suite and other emulators running: the guest's time jumped, the
clock was right); the time since the edge is read apart from the clock
(channel 0's count, and its half in mode 3), so the lateness cancels and what
is left is the clock's error plus the millisecond of its resolution (0.9-1.0
ms measured on both machines). 5 ms is a tenth of a tick: a mode 3 period's
half taken wrong (27 ms) or a tick missed or counted twice (55 ms) is far
outside. Readings between edges must lie within their tick's span, counted
from the reference edge, to the same 5 ms; none may be smaller than the one
before.

Moments (clock_capture, as the keyboard handler takes its events' times),
each with a clock_ms reading right after it with interrupts still off, half of
them at a tick's edge with its IRQ 0 waiting: converted two ticks or more
later (clock_ms_at), and every fourth 5 ms later too, each must give that
reading or 1 ms less (the few microseconds between the two)."""

import re
import unittest

from common import PC, lines, run


def report(r):
    text = "\n".join(lines(r.stdout))
    m = re.search(r"clock mode (\d) status ([0-9A-F]{2})", text)
    assert m, text
    d = {"mode": int(m.group(1))}
    m = re.search(r"readings (\d+) back (\d+) wrapped (\d) edges (\d+) edge_dev (\d+) in_tick_out (\d+)", text)
    assert m, text
    for k, v in zip(("readings", "back", "wrapped", "edges", "edge_dev", "out"), m.groups()):
        d[k] = int(v)
    m = re.search(r"moments (\d+) pending (\d+) moment_off (\d+)", text)
    assert m, text
    for k, v in zip(("moments", "pending", "moment_off"), m.groups()):
        d[k] = int(v)
    return d, text


class Clock(unittest.TestCase):
    def check(self, letter, ticks):
        r = run("CLKTEST", args=letter, timeout=60)
        self.assertEqual(r.status, 0)
        d, text = report(r)
        # The mode each machine's BIOS leaves channel 0 in.
        self.assertEqual(d["mode"], {"dosbox": 3, "qemu": 2, "bochs": 2}[PC], text)
        self.assertGreater(d["readings"], 1000, text)
        self.assertEqual(d["back"], 0, text)
        self.assertGreaterEqual(d["edges"], ticks - 2, text)
        self.assertLessEqual(d["edge_dev"], 500, text)  # hundredths of a millisecond
        self.assertEqual(d["out"], 0, text)
        self.assertGreaterEqual(d["moments"], ticks // 4, text)
        self.assertGreaterEqual(d["pending"], d["moments"] // 4, text)
        self.assertEqual(d["moment_off"], 0, text)
        return d, text

    def test_against_the_tick_for_three_seconds(self):
        self.check("t", 55)

    def test_across_midnight(self):
        d, text = self.check("m", 36)
        # SeaBIOS starts the tick count again at 0 after 1800AFh; DOSBox's
        # BIOS counts on (the clock is checked across that too).
        if PC == "qemu":
            self.assertEqual(d["wrapped"], 1, text)


if __name__ == "__main__":
    unittest.main()
