"""A USB keyboard, which SeaBIOS reads itself by polling it from the timer:
no IRQ 1, interrupt 9 never called; every byte passes through the BIOS's
keyboard intercept (int 15h, AH = 4Fh), where the library takes it. The
tables, the callback and the chord work in both modes, a byte is seen once,
and the chord never restarts the machine."""

import unittest

from common import KEYBUF, VEC9, lines, only_on, run
from test_lights import HOLD_A, TOGGLES, a_line, expected_locks, field, keys_line, lock_lines

VECTORS = VEC9 + " 15"
CHORD_DEL_HELD = "down ctrl\ndown alt\ndown Delete\nwait 1500\nup Delete\nup alt\nup ctrl\n"


def usb(program, keys, **kw):
    return run(program, keys=keys, usb_keyboard=True, pre=[VECTORS], post=[VECTORS], **kw)


@only_on("qemu")
class UsbKeyboard(unittest.TestCase):
    def test_scancode_lists_the_bytes_and_the_chord_ends_it(self):
        # Exclusive mode: the bytes come from the intercept (kb_byte in the
        # callback), and the BIOS is told to ignore every one of them.
        for chord, last in (("chord ctrl+alt+Delete\n", [0xE0, 0x53]), ("chord ctrl+alt+Escape\n", [0x01])):
            with self.subTest(chord=chord.strip()):
                r = usb("SCANCODE", "tap a\ntap b\nwait 300\n" + chord)
                self.assertEqual(r.status, 0)
                listed = [int(tok, 16) for line in lines(r.stdout)[3:] for tok in line.split()]
                # scancode stops listing once the flag is up: the chord's
                # bytes (which SeaBIOS may hand over in one timer tick) are
                # listed only as far as the loop got before it.
                full = [0x1E, 0x9E, 0x30, 0xB0, 0x1D, 0x38] + last
                self.assertEqual(listed[:4], full[:4])
                self.assertEqual(listed, full[:len(listed)])
                self.assertEqual(r.post[0], r.pre[0])

    def test_chaining_the_bios_gets_each_key_once(self):
        # KBTEST c reads DOS console input while it polls: a and b reach DOS
        # once each (the intercept lets them through), the table saw A.
        r = usb("KBTEST", "tap a\ntap b\nwait 300\nchord ctrl+alt+Delete\n", args="c")
        self.assertEqual(r.status, 0)
        out = lines(r.stdout)
        self.assertIn("end abort", out)
        self.assertIn("a 1 enter 0", out)
        self.assertIn("dos: 61 62", out)
        self.assertEqual(r.post[0], r.pre[0])

    def test_the_chord_held_never_restarts(self):
        # The BIOS acts on CTRL+ALT+DEL of a USB keyboard itself: the byte
        # that completes the chord is kept from it, and once the library has
        # let go the BIOS finds CTRL and ALT released (KEYBUF w keeps the
        # machine running while the chord is still held).
        for program, args in (("SCANCODE", ""), ("KBTEST", "c"), ("KBTEST", "x")):
            with self.subTest(program=program, args=args):
                r = run(program, keys=CHORD_DEL_HELD, args=args, usb_keyboard=True,
                        pre=[VECTORS], post=[VECTORS, f"{KEYBUF} w"])
                self.assertFalse(r.restarted)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.post[0], r.pre[0])

    def test_repeats_off(self):
        # The library drops the repeats of a keyboard the BIOS reads itself
        # (the commands' screen sees the intercept's bytes too).
        r = usb("LIGHTS", HOLD_A, args="o")
        self.assertEqual(a_line(r.stdout.decode())[0], 1, r.stdout)
        self.assertEqual(keys_line(r), (1, 1, [], 0))

    def test_the_lights_follow_the_locks_through_the_bios(self):
        # Only the BIOS reaches a USB keyboard: the library leaves its light
        # bits apart from the locks after a toggle, for the BIOS to send the
        # lights at its next int 16h (FreeDOS's console output reaches it).
        # SeaBIOS cannot set a USB keyboard's lights (its USB keyboard
        # answers no light command), so its bits stay: kb_leds reports them
        # with KB_LEDS_BIOS (400h), pending (100h) while they differ from the
        # locks, and nothing goes to the PS/2 port.
        r = usb("LIGHTS", TOGGLES, args="l")
        self.assertEqual(r.status, 0)
        got = lock_lines(r)
        locks = expected_locks(TOGGLES, got[0][3])
        what, _, leds, got_locks, bios = got[-1]
        self.assertEqual((what, got_locks), ("end", locks), r.stdout)
        self.assertEqual(leds & ~0x100, 0x400 | bios, r.stdout)
        self.assertEqual(bool(leds & 0x100), bios != locks, r.stdout)
        self.assertEqual(field(r, "end").split()[-2:], ["failures", "0"])
        self.assertEqual(keys_line(r), (5, 5, [], 0))
        self.assertEqual(r.post[0], r.pre[0])


if __name__ == "__main__":
    unittest.main()
