"""Key events on the real interrupt path, through EVTEST.COM (basic variant)
and EVTESTX.COM (extended): timestamps, one press once (kb_struck), the look
at the next event (kb_peek) and the wait with the processor halted (kb_wait),
which ends on keys and on the chord.

Hold tolerance: the hold measured from the events' timestamps is within
150 ms of the script's. The runner sends the key-down and the key-up from
the host after a sleep between them; each reaches the program late by the
host's scheduling of the runner and the emulator (an xdotool process started
for DOSBox, a QMP command for QEMU) and DOSBox's handling of host input
between its emulated milliseconds: measured 1218 ms on DOSBox and 1201 ms on
QEMU for a 1200 ms hold on a quiet machine. The clock itself is checked to
5 ms against the BIOS tick (test_clock.py)."""

import re
import unittest

from common import VEC9, lines, only_on, run, vec9

HOLD = "wait 300\nhold p 1200\nwait 300\ntap Escape\n"
PROGRAMS = ("EVTEST", "EVTESTX")


def report(r):
    d = {}
    for line in lines(r.stdout):
        m = re.match(r"(before|at end|after) (\S+)$", line)
        if m:
            d[m.group(1)] = m.group(2)
            continue
        m = re.match(r"(events|press P|repeat P|struck P|latched P|hold P|peek differs|back|span) (-?\d+)$", line)
        if m:
            d[m.group(1)] = int(m.group(2))
        m = re.match(r"end (\w+)$", line)
        if m:
            d["end"] = m.group(1)
    return d


class Events(unittest.TestCase):
    def test_held_key_is_one_press_and_its_repeats(self):
        for prog in PROGRAMS:
            with self.subTest(prog):
                r = run(prog, args="x", keys=HOLD, timeout=60)
                self.assertEqual(r.status, 0)
                d = report(r)
                text = r.stdout.decode("cp437")
                self.assertEqual(d["end"], "esc", text)
                self.assertEqual(d["press P"], 1, text)
                # Both machines repeat a held key after 500 ms, then about 30
                # times a second: 20 or more in 1.2 s.
                self.assertGreaterEqual(d["repeat P"], 10, text)
                # kb_latched sees the repeats; kb_struck the press alone.
                self.assertGreater(d["latched P"], 1, text)
                self.assertLessEqual(d["latched P"], d["press P"] + d["repeat P"], text)
                self.assertEqual(d["struck P"], 1, text)
                self.assertLessEqual(abs(d["hold P"] - 1200), 150, text)
                self.assertEqual(d["peek differs"], 0, text)
                self.assertEqual(d["back"], 0, text)
                # P's make, repeats and break, and ESC's make.
                self.assertEqual(d["events"], d["press P"] + d["repeat P"] + 2, text)

    def test_wait_ends_on_the_chord(self):
        for prog in PROGRAMS:
            for mode in ("x", "c"):
                for last in ("Delete", "Escape"):
                    with self.subTest(prog=prog, mode=mode, chord=last):
                        keys = f"tap a\nwait 200\nchord ctrl+alt+{last}\nwait 500\n"
                        r = run(prog, args=mode, keys=keys, pre=[VEC9], post=[VEC9], timeout=60)
                        self.assertEqual(r.status, 0)
                        d = report(r)
                        text = r.stdout.decode("cp437")
                        self.assertEqual(d["end"], "abort", text)
                        before = vec9(r.pre[0])
                        # The handler had given interrupt 9 back itself.
                        self.assertEqual(d["at end"], before, text)
                        self.assertEqual(d["after"], before, text)
                        self.assertEqual(vec9(r.post[0]), before)
                        # A's make and break, then CTRL, ALT and the chord's
                        # last key (DOSBox may put a left CTRL before the
                        # chord's own).
                        self.assertGreaterEqual(d["events"], 5, text)
                        self.assertEqual(d["back"], 0, text)

    @only_on("qemu")
    def test_usb_keyboard_bytes_from_the_timer(self):
        # SeaBIOS polls a USB keyboard from the timer and passes its bytes
        # through the keyboard intercept: the times are taken inside its
        # IRQ 0, kb_wait wakes from the timer's interrupt, and several bytes
        # of one poll come between two questions (kb_latched then reports
        # fewer presses than there were makes; kb_struck still one).
        r = run("EVTEST", args="x", keys=HOLD, usb_keyboard=True, timeout=60)
        self.assertEqual(r.status, 0)
        d = report(r)
        text = r.stdout.decode("cp437")
        self.assertEqual(d["end"], "esc", text)
        self.assertEqual((d["press P"], d["struck P"]), (1, 1), text)
        self.assertGreaterEqual(d["repeat P"], 10, text)
        self.assertLessEqual(abs(d["hold P"] - 1200), 150, text)
        self.assertEqual((d["peek differs"], d["back"]), (0, 0), text)
        r = run("EVTEST", args="c", keys="tap a\nwait 200\nchord ctrl+alt+Delete\nwait 500\n",
                usb_keyboard=True, timeout=60)
        self.assertFalse(r.restarted)
        self.assertEqual(report(r)["end"], "abort", r.stdout.decode("cp437"))


if __name__ == "__main__":
    unittest.main()
