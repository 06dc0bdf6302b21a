"""Lock keys and letters pressed together in exclusive mode while the program
writes every event to the console, through LOCKTEST.COM: DOS's console
output reaches the BIOS's int 16h, and a BIOS whose light bits differ from
its lock flags sends the lights from there itself, with interrupts off,
taking the next key byte for the keyboard's answer (rombios and SeaBIOS
both do). The library keeps the two in step from the toggle on, so every
key comes and goes; at the end the BIOS's light bits say what the keyboard
shows (nothing sent it the lights), and the BIOS sends them afterwards."""

import re
import unittest

from common import PC, run, screen_text

# Each row: a script and the keys it makes (each released once).
CASES = (
    ("a lock key and a letter together",
     "wait 500\n" + "chord Caps_Lock+a\nwait 150\n" * 5 + "tap Escape\n", 10),
    ("a lock key's make just before another key's release",
     "wait 500\n" + "down s\ndown Num_Lock\nup s\nup Num_Lock\nwait 150\n" * 3 + "tap Escape\n", 6),
    ("letters typed across toggles",
     "wait 500\ntype ab\ntap Caps_Lock\ntype cd\ntap Scroll_Lock\ntype ef\ntap Caps_Lock\ntype gh\n"
     "wait 300\ntap Escape\n", 11),
)
CAPS, NUM, SCROLL = 0x40, 0x20, 0x10
TOGGLES = {"Caps_Lock": CAPS, "Num_Lock": NUM, "Scroll_Lock": SCROLL}


def report(r):
    # The report is the last lines of the screen (the output goes to the
    # console, not to a file: that is what reaches int 16h).
    text = "\n".join(screen_text(r))
    m = re.search(r"keys made (\d+) released (\d+) held((?: [0-9A-F]{2})*) unmatched (\d+)", text)
    assert m, text
    locks = re.search(r"locks ([0-9A-F]{2}) bios ([0-9A-F]{2})", text)
    assert locks, text
    return (int(m[1]), int(m[2]), m[3].split(), int(m[4])), int(locks[1], 16), int(locks[2], 16), text


class LocksWhileWriting(unittest.TestCase):
    def test_no_key_lost_or_left_held(self):
        for name, script, keys in CASES:
            with self.subTest(name):
                r = run("LOCKTEST", keys=script, redirect=False)
                self.assertEqual(r.status, 0)
                got, locks, bios, text = report(r)
                self.assertEqual(got, (keys, keys, [], 0), text)
                want = 0
                for line in script.splitlines():
                    for w in line.replace("+", " ").split()[1:]:
                        if w in TOGGLES and line.split()[0] in ("tap", "chord", "down"):
                            want ^= TOGGLES[w]
                self.assertEqual(locks, want, text)
                # The program sent no lights: at kb_remove the BIOS's bits say
                # the keyboard shows none, and the BIOS that sends them itself
                # has sent the locks by the report's output (DOSBox's does not).
                self.assertEqual(bios, 0 if PC == "dosbox" else want, text)


if __name__ == "__main__":
    unittest.main()
