"""SCANCODE.COM on the machine under test: the listing of the keyboard's bytes, and its end
by the hard-abort chord."""

import unittest

from common import CTRL_BREAK_BYTES, PAUSE_TEXT, VEC9, run, screen_text, vec9

BANNER = (b"Press some keys, their scan codes will be listed as you type.\r\n"
          b"Press CTRL-ALT-ESC to quit.\r\n"
          b"\r\n")

# Keys that do not end the program, and the bytes the keyboard delivers for them.
KEYS = [
    ("letter", "tap a", [0x1E, 0x9E]),
    ("separate cursor key, E0h before make and break", "tap Up", [0xE0, 0x48, 0xE0, 0xC8]),
    # The keypad arrow sends its code without prefix (NumLock plays no part:
    # DOSBox adds no E0h 2Ah shift codes around the separate keys either).
    ("keypad arrow", "tap KP_Up", [0x48, 0xC8]),
    ("ESC", "tap Escape", [0x01, 0x81]),
    ("DEL alone", "tap Delete", [0xE0, 0x53, 0xE0, 0xD3]),
    ("CTRL+C", "chord ctrl+c", [0x1D, 0x2E, 0xAE, 0x9D]),
    # DOSBox sends the Pause sequence for Pause with CTRL too, QEMU E0h 46h
    # E0h C6h as a keyboard does (common.CTRL_BREAK_BYTES).
    ("CTRL+BREAK", "chord ctrl+Pause", CTRL_BREAK_BYTES),
]

# The chord's bytes up to the one that completes it. CTRL and ALT go down
# 12 ms apart and are always listed; the completing byte is listed only when
# it reaches the ring before the loop's next test of the abort flag, so the
# listing may end with or without it. The releases come after the handler
# is gone and are never listed.
CHORDS = [
    ("Escape", [0x1D, 0x38], 0x01),
    ("Delete", [0x1D, 0x38, 0xE0], 0x53),
]

# DOSBox typematic, in emulated ms: the first repeat 500 ms after the make,
# then one every 33 ms.
TYPEMATIC_DELAY_MS, TYPEMATIC_RATE_MS = 500, 33
# A `hold` lasts longer than its figure by the xdotool process that sends the
# release: 16-18 ms measured here; up to 40 ms allowed for a host busy with
# another DOSBox run.
XDO_MS_MAX = 40
# DOSBox runs a fixed 3000 cycles per real ms, and drops time it cannot catch
# up; no loss was measured even with every core busy, 10 % is allowed.
DRIFT = 0.9


def repeats(hold_ms):
    """The range of typematic repeats of a key held hold_ms in the script."""
    def n(ms):
        return 0 if ms < TYPEMATIC_DELAY_MS else (ms - TYPEMATIC_DELAY_MS) // TYPEMATIC_RATE_MS + 1
    return range(n(int(DRIFT * hold_ms)), n(hold_ms + XDO_MS_MAX) + 1)


def listing(codes):
    """The listing of these bytes: "0x%X " each, a line end after every eighth."""
    out = b""
    for i, code in enumerate(codes, 1):
        out += b"0x%X " % code
        if i % 8 == 0:
            out += b"\r\n"
    return out


def codes_of(stdout):
    """The bytes listed after the banner."""
    assert stdout.startswith(BANNER), stdout[:200]
    return [int(word, 16) for word in stdout[len(BANNER):].split()]


class Listing(unittest.TestCase):
    def assert_listing(self, r, codes, completing):
        """The run listed exactly `codes`, then maybe the completing byte."""
        self.assertEqual(r.status, 0)
        self.assertIn(r.stdout, [BANNER + listing(codes), BANNER + listing(codes + [completing])])

    def test_keys_are_listed_and_do_not_end_it(self):
        keys = "\n".join(k for _, k, _ in KEYS) + "\nchord ctrl+alt+Escape\n"
        codes = [c for _, _, cs in KEYS for c in cs] + [0x1D, 0x38]
        # Three full lines, then a fourth that ends without a line end (four
        # codes, five with the completing byte, in DOSBox; QEMU's CTRL+BREAK
        # is two bytes shorter).
        self.assertIn(len(codes), (26, 28))
        for redirect in (True, False):
            with self.subTest(redirect=redirect):
                r = run("SCANCODE", keys=keys, redirect=redirect)
                self.assertEqual(r.status, 0)
                if redirect:
                    self.assert_listing(r, codes, 0x01)
                    # Spelled out once: upper-case hex without leading zeros,
                    # a space after every code, CR LF after the eighth.
                    self.assertTrue(r.stdout[len(BANNER):].startswith(
                        b"0x1E 0x9E 0xE0 0x48 0xE0 0xC8 0x48 0xC8 \r\n0x1 0x81 "))
                else:
                    self.assertEqual(r.stdout, b"")
                    text = screen_text(r)
                    got = codes_of("\r\n".join(text).encode("ascii"))
                    self.assertIn(got, [codes, codes + [0x01]])
                    want = (BANNER + listing(got)).decode("ascii").split("\r\n")
                    self.assertEqual(text[:len(want)], [w.rstrip() for w in want])
                    self.assertEqual(text[len(want):], [""] * (25 - len(want)))
                    # The cursor stands after the last code and its space.
                    self.assertEqual(r.cursor, (len(want) - 1, len(want[-1])))

    def test_keypad_digits_as_a_keyboard_sends_them(self):
        # NUM LOCK off in the X server (Xvfb's start): on DOSBox the runner
        # sends the keypad's digits by their keysyms for that state, or
        # xdotool would press NUM LOCK around each (45 4F C5 CF).
        r = run("SCANCODE", keys="tap KP_1\ntap KP_5\ntap KP_Decimal\nchord ctrl+alt+Escape\n")
        self.assert_listing(r, [0x4F, 0xCF, 0x4C, 0xCC, 0x53, 0xD3, 0x1D, 0x38], 0x01)

    def test_a_held_key_repeats_its_make_code(self):
        hold_ms = 1000
        r = run("SCANCODE", keys=f"tap a\nhold x {hold_ms}\ntap b\nchord ctrl+alt+Escape\n")
        makes = codes_of(r.stdout).count(0x2D)
        self.assertIn(makes - 1, repeats(hold_ms))
        codes = [0x1E, 0x9E] + [0x2D] * makes + [0xAD, 0x30, 0xB0, 0x1D, 0x38]
        self.assert_listing(r, codes, 0x01)

    def test_the_chord_ends_it_and_gives_the_keyboard_back(self):
        for last, codes, completing in CHORDS:
            with self.subTest(chord=f"ctrl+alt+{last}"):
                # After the program DOS `pause` waits for a key: the run ends
                # only if the space typed then reaches DOS through the
                # previous handler (the machine did not restart either).
                keys = f"tap b\nchord ctrl+alt+{last}\nwaitexit\ntap space\n"
                r = run("SCANCODE", keys=keys, pre=[VEC9], post=[VEC9, "pause"], timeout=30)
                listed = [0x30, 0xB0] + codes
                self.assert_listing(r, listed, completing)
                # No line end closes the listing; no release was listed.
                self.assertFalse(r.stdout.endswith(b"\r\n"))
                self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))
                self.assertEqual(r.post[1], PAUSE_TEXT)


if __name__ == "__main__":
    unittest.main()
