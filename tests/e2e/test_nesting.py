"""A program as a user writes it: its own timer handler (int 8 at 1 kHz and
10 kHz, int 1Ch at 18.2 Hz) entered inside the keyboard handler, in both
modes, with a callback, a burst of keys and the chord, and no kb_remove:
no hang, every byte seen, every vector given back by the runtime. Also what
a callback may not do (printf, kb_event): refused, and named at the end."""

import unittest

from common import DRIVE, PC, lines, run, screen_text

# The burst: letters typed, each a make and a break code. The callback waits
# for the timer after each break (with int 1Ch after each release of A, up to
# 55 ms), so each A ends a stretch of typing and the script waits 200 ms for
# that wait to be over before the next key.
STRETCHES = ["bcdefghija", "klmna", "opqrstuvwxyza"]
TEXT = "".join(STRETCHES)
MAKE = {c: code for c, code in zip(
    "abcdefghijklmnopqrstuvwxyz",
    [0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
     0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C])}
SENT = [b for c in TEXT for b in (MAKE[c], MAKE[c] | 0x80)]
# CTRL, ALT and the grey DEL (E0h 53h): the callback sees the byte that
# completes the chord before the handler lets go.
CHORD = [0x1D, 0x38, 0xE0, 0x53]
KEYS = "".join(f"type {s}\nwait 200\n" for s in STRETCHES) + "chord ctrl+alt+Delete\n"
VECTORS = f"{DRIVE}\\VEC9.COM 8 1C"
# Chaining mode with a callback that takes a ms or more: the BIOS reads port
# 60h again after it. Bochs's keyboard controller hands the next byte over at
# its own ticks (every 2.5 ms, serial_delay), not a keyboard's 1 ms after the
# read: the BIOS may take the next byte instead, at the chord the Delete, and
# restart the machine (seen in 1 run of 3 with the 1 kHz timer, 3 of 3 with
# the refused calls; never in exclusive mode). Exclusive mode only there.
MODES = ("c", "x") if PC != "bochs" else ("x",)


def report(r):
    """The bytes listed and the summary lines, as a dict."""
    out = lines(r.stdout)
    i = next(n for n, line in enumerate(out) if line.startswith("bytes "))
    listed = [int(tok, 16) for line in out[:i] for tok in line.split()]
    summary = {}
    for line in out[i:]:
        if line:
            key, _, rest = line.rpartition(" ") if line.startswith("refusals") else line.partition(" ")
            summary[key] = rest
    return listed, summary, out[i:]


class TimerInsideTheKeyboardHandler(unittest.TestCase):
    def test_every_byte_seen_and_every_vector_given_back(self):
        for mode in MODES:
            for timer in ("k", "t", "n"):
                with self.subTest(mode=mode, timer=timer):
                    r = run("NESTTEST", keys=KEYS, args=f"{mode} {timer}", pre=[VECTORS], post=[VECTORS])
                    self.assertEqual(r.status, 1)
                    listed, _, summary = report(r)
                    self.assertEqual(listed, SENT + CHORD)
                    timers = summary[1].split()
                    self.assertEqual(timers[0], "timer", summary)
                    # Timer entries ran inside the keyboard handler (the
                    # callback waits for one on every byte, with int 1Ch on
                    # each A).
                    self.assertGreater(int(timers[3]), 0, summary)
                    self.assertEqual(summary[-2], "end abort")
                    # Interrupt 9, 8 and 1Ch as before the program, although
                    # it removed and unhooked nothing itself.
                    self.assertEqual(r.post[0], r.pre[0])

    def test_exit_from_a_function_gives_the_vectors_back(self):
        r = run("NESTTEST", keys=KEYS, args="x k e", pre=[VECTORS], post=[VECTORS])
        self.assertEqual(r.status, 4)
        listed, _, summary = report(r)
        self.assertEqual(listed, SENT + CHORD)
        self.assertEqual(summary[-2], "end abort")
        self.assertEqual(r.post[0], r.pre[0])


class RefusedInsideTheHandler(unittest.TestCase):
    def test_printf_and_kb_event_in_a_callback_refused_and_named(self):
        # The callback calls printf and kb_event for every byte: both do
        # nothing and return an error, and the main loop still ends on the
        # chord; the end names both with their counts on standard error.
        for mode in MODES:
            with self.subTest(mode=mode):
                r = run("NESTTEST", keys=KEYS, args=f"{mode} k p", pre=[VECTORS], post=[VECTORS])
                self.assertEqual(r.status, 1)
                listed, _, summary = report(r)
                n = len(SENT + CHORD)
                self.assertEqual(listed, SENT + CHORD)
                self.assertNotIn("x", "".join(lines(r.stdout)[:1]))
                self.assertIn(f"refusals seen {n}", summary)
                self.assertIn(f"kbisr: refused inside an interrupt: printf {n} times, kb_event {n} times",
                              screen_text(r))
                self.assertEqual(r.post[0], r.pre[0])


if __name__ == "__main__":
    unittest.main()
