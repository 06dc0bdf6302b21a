"""The keyboard's lights and typematic rate sent by the library in exclusive
mode, through LIGHTS.COM: the lights and the BIOS's light bits after each
lock key, no key lost in a burst around the toggles (while the old way, the
lights sent at the lock key's make, loses keys on DOSBox), the repeat rate
set and measured from the repeats' arrival, repeats off, the usual rate back
after the program."""

import re
import unittest

from common import DRIVE, PC, lines, only_on, run

LIGHTS = DRIVE + "\\LIGHTS.COM"
CAPS, NUM, SCROLL = 0x40, 0x20, 0x10
LOCK_KEYS = {"Caps_Lock": (0x3A, CAPS), "Num_Lock": (0x45, NUM), "Scroll_Lock": (0x46, SCROLL)}

TOGGLES = """wait 500
tap Caps_Lock
wait 300
tap Num_Lock
wait 300
tap Scroll_Lock
wait 300
down a
tap Caps_Lock
wait 100
up a
wait 300
tap Escape
"""

# Keys held across lock toggles, taps and chords one after another with no
# pause: 27 keys, each pressed and released once (ESC ends the program).
BURST = """wait 500
down a
down s
tap Caps_Lock
up a
tap Num_Lock
down d
up s
chord Caps_Lock+f
up d
type qwerty
tap Caps_Lock
chord g+h+Scroll_Lock
tap Num_Lock
type zx
chord Shift_L+Caps_Lock
tap Caps_Lock
tap Scroll_Lock
type cv
tap Num_Lock
wait 300
tap Escape
"""
BURST_KEYS = 27


def paced_for_dosbox(script):
    """The script with a 100 ms pause after each line that leaves no key
    held: where the library may send the lights. DOSBox's keyboard empties
    its queue at every byte written to it (a keyboard keeps what it has
    queued), so a key pressed within a few milliseconds of the command is
    lost there, a limit the README names; with the machine loaded, taps back
    to back fall into that window now and then. Keys held across the toggles
    stay back to back."""
    out, held = [], set()
    for line in script.splitlines():
        out.append(line)
        words = line.split()
        if words and words[0] == "down":
            held.add(words[1])
        elif words and words[0] == "up":
            held.discard(words[1])
        if words and words[0] in ("tap", "type", "chord", "up") and not held:
            out.append("wait 100")
    return "\n".join(out) + "\n"

HOLD_A = "wait 500\nhold a 2000\nwait 300\ntap Escape\n"


def lock_lines(r):
    """(what, key, leds, locks, bios) of every lock, start and end line."""
    out = []
    for line in lines(r.stdout):
        m = re.match(r"(start|lock|end)(?: ([0-9A-F]{2}))? leds ([0-9A-F]+) locks ([0-9A-F]+) "
                     r"bios ([0-9A-F]+)", line)
        if m:
            out.append((m[1], int(m[2], 16) if m[2] else None, int(m[3], 16), int(m[4], 16),
                        int(m[5], 16)))
    return out


def field(r, name):
    """The numbers of a report line: 'keys made 27 released 27 held unmatched 0'."""
    for line in lines(r.stdout):
        if line.startswith(name + " "):
            return line[len(name) + 1:]
    raise AssertionError(f"no {name!r} line in {r.stdout!r}")


def keys_line(r):
    m = re.match(r"made (\d+) released (\d+) held((?: [0-9A-F]{2})*) unmatched (\d+)", field(r, "keys"))
    assert m, field(r, "keys")
    return int(m[1]), int(m[2]), m[3].split(), int(m[4])


def a_line(text):
    m = re.search(r"a makes (\d+) first (\d+) gap (\d+)", text)
    assert m, text
    return int(m[1]), int(m[2]), int(m[3])


def expected_locks(script, start):
    locks = start
    for line in script.splitlines():
        words = line.replace("+", " ").split()
        for w in words[1:]:
            if w in LOCK_KEYS and words[0] in ("tap", "chord"):
                locks ^= LOCK_KEYS[w][1]
    return locks


class Lights(unittest.TestCase):
    def test_lights_follow_each_lock(self):
        r = run("LIGHTS", args="l", keys=TOGGLES)
        self.assertEqual(r.status, 0)
        got = lock_lines(r)
        start = got[0]
        self.assertEqual(start[0], "start")
        locks = start[3]
        want = []
        for key in ("Caps_Lock", "Num_Lock", "Scroll_Lock", "Caps_Lock"):
            code, bit = LOCK_KEYS[key]
            locks ^= bit
            # The keyboard acknowledged the lights of the new lock states;
            # the BIOS's light bits say the same, so it sends nothing itself.
            want.append(("lock", code, locks, locks, locks))
        want.append(("end", None, locks, locks, locks))
        self.assertEqual(got[1:], want, r.stdout)
        self.assertEqual(field(r, "end").split()[-2:], ["failures", "0"])
        self.assertEqual(keys_line(r), (5, 5, [], 0))

    def test_no_key_lost_in_a_burst_around_the_toggles(self):
        burst = paced_for_dosbox(BURST) if PC == "dosbox" else BURST
        r = run("LIGHTS", args="l", keys=burst)
        self.assertEqual(r.status, 0)
        got = lock_lines(r)
        locks = expected_locks(burst, got[0][3])
        self.assertEqual(got[-1], ("end", None, locks, locks, locks), r.stdout)
        self.assertEqual(field(r, "end").split()[-2:], ["failures", "0"])
        # Every key pressed came, and so did its release.
        self.assertEqual(keys_line(r), (BURST_KEYS, BURST_KEYS, [], 0), r.stdout)

    @only_on("dosbox")
    def test_the_lights_sent_at_the_make_lose_keys_on_dosbox(self):
        # The test above would see the loss: DOSBox's keyboard drops the bytes
        # it holds at every command byte, and a lock key's release is queued
        # behind its make.
        # The lost releases leave lock keys held for the BIOS too.
        r = run("LIGHTS", args="n", keys=BURST,
                left=[r"40:18h [0-9A-F]{2}h -> [0-9A-F]{2}h \(.*LOCK held.*\)"])
        made, released, held, unmatched = keys_line(r)
        self.assertTrue(made < BURST_KEYS or held, r.stdout)

    def test_repeat_rate(self):
        # DOSBox's keyboard repeats a held key itself, at the rate set; QEMU's
        # acknowledges the rate but repeats nothing (the runner repeats a held
        # key every 33 ms after 500 ms, whatever the rate).
        for args, byte, delay, period in (("m", None, 500, 33), ("r 250 100", 0x0C, 250, 100),
                                          ("r 1000 200", 0x74, 1000, 200), ("r 750 33", 0x40, 750, 33)):
            with self.subTest(args):
                r = run("LIGHTS", args=args, keys=HOLD_A)
                self.assertEqual(r.status, 0)
                if byte is not None:
                    self.assertEqual(field(r, "rate"), f"{byte:02X}")
                self.assertEqual(field(r, "end").split()[-2:], ["failures", "0"])
                self.assertEqual(field(r, "after"), "failures 0")  # the usual rate answered
                makes, first, gap = a_line(r.stdout.decode())
                if PC in ("qemu", "bochs"):
                    delay, period = 500, 33     # the runner's repeats
                self.assertLess(abs(first - delay), 40, r.stdout)
                self.assertLess(abs(gap - period), 8, r.stdout)
                self.assertGreater(makes, 2)
                self.assertEqual(keys_line(r), (1, 1, [], 0))

    def test_repeats_off(self):
        r = run("LIGHTS", args="o", keys=HOLD_A)
        self.assertEqual(a_line(r.stdout.decode())[0], 1, r.stdout)
        self.assertEqual(keys_line(r), (1, 1, [], 0))

    def test_usual_rate_back_after_the_program(self):
        # The next program finds the keyboard's usual rate: 500 ms, then 10.9
        # a second (on QEMU the runner's repeats again, and the command
        # acknowledged).
        keys = HOLD_A + "wait 1500\n" + HOLD_A
        for way in ("r", "R"):  # kb_remove, or only the runtime's way out
            with self.subTest(way):
                r = run("LIGHTS", args=way + " 250 100", keys=keys, post=[LIGHTS + " m"])
                if way == "r":
                    self.assertEqual(field(r, "after"), "failures 0")
                for out, want in ((r.stdout, (250, 100)), (r.post[0], (500, 92))):
                    makes, first, gap = a_line(out.decode())
                    if PC in ("qemu", "bochs"):
                        want = (500, 33)     # the runner's repeats
                    self.assertLess(abs(first - want[0]), 40, out)
                    self.assertLess(abs(gap - want[1]), 8, out)

if __name__ == "__main__":
    unittest.main()
