"""KEYVIEW.COM: the live map of the keyboard. Keys held light up (read back
from a screenshot taken while they are held), the modifiers and locks and
the keys held are named, and the last events scroll below, ending on the
chord that ends the program."""

import re
import unittest

from common import png, run, screen_text

# Where things are on the 80 x 25 screen.
HELD_ROW, MODS_ROW, FIRST_EVENT_ROW = 11, 10, 13
# (row, first column) of a key's cell; no glyph reaches into the top row of pixels.
CELLS = {"A": (6, 5), "S": (6, 9), "LSHIFT": (7, 0), "UP": (7, 61), "KP 5": (6, 71), "ESC": (2, 0)}


def events(r):
    """The event rows: (kind, key number, name) each."""
    rows = screen_text(r)[FIRST_EVENT_ROW:]
    out = []
    for row in rows:
        if not row:
            continue
        kind, number = row[:6].strip(), row[7:10]
        name = row[14:26].strip()
        out.append((kind, number, name))
    return out


def lit(img, row, col):
    """Whether a cell is drawn lit (green) or as a key at rest (grey): the
    colour of a pixel in the top row of its first character, which no glyph
    covers. Text-mode shots are 8 (DOSBox) or 9 (QEMU) pixels to a column,
    16 to a row."""
    r, g, b = img.pixel(col * (img.width // 80) + 1, row * 16 + 1)
    if g > 120 and r < 60 and b < 60:
        return True
    if r > 120 and abs(r - g) < 20 and abs(g - b) < 20:
        return False
    raise AssertionError(f"cell ({row}, {col}) neither lit nor at rest: {(r, g, b)}")


class KeyView(unittest.TestCase):
    def test_held_keys_light_up(self):
        keys = ("down a\ndown Shift_L\ndown Up\nwait 300\nshot\nup Up\nup Shift_L\nup a\n"
                "wait 100\nshot\nchord ctrl+alt+Escape\n")
        r = run("KEYVIEW", keys=keys, redirect=False)
        self.assertEqual(r.status, 0)
        self.assertEqual(len(r.shots), 2)
        held, released = png.read(r.shots[0]), png.read(r.shots[1])
        for name in ("A", "LSHIFT", "UP"):
            self.assertTrue(lit(held, *CELLS[name]), name)
            self.assertFalse(lit(released, *CELLS[name]), name)
        for name in ("S", "KP 5", "ESC"):  # never pressed
            self.assertFalse(lit(held, *CELLS[name]), name)
        # The left SHIFT named among the modifiers, lit by its side.
        self.assertTrue(lit(held, MODS_ROW, 6))
        self.assertFalse(lit(held, MODS_ROW, 8))

    def test_it_ends_on_the_chord(self):
        # A held while the chord comes: A, CTRL, ALT and ESC are held at the
        # end, and the last events are the chord's makes.
        keys = "type Hi\ndown a\nwait 100\nchord ctrl+alt+Escape\nup a\n"
        r = run("KEYVIEW", keys=keys, redirect=False)
        self.assertEqual(r.status, 0)
        screen = screen_text(r)
        self.assertEqual(screen[HELD_ROW], "held: ESC LCTRL A LALT")
        self.assertTrue(screen[MODS_ROW].startswith("SHIFT - -  CTRL  L -  ALT   L -"), screen[MODS_ROW])
        evs = events(r)
        self.assertEqual(evs[-4:], [("down", "1Eh", "A"), ("down", "1Dh", "LCTRL"), ("down", "38h", "LALT"),
                                    ("down", "01h", "ESC")])
        self.assertIn(("up", "17h", "I"), evs)
        # The typed H came with the left SHIFT around it.
        self.assertIn(("down", "23h", "H"), evs)
        self.assertIn("bytes dropped: 0", screen[12])

    def test_locks_pause_and_grey_keys(self):
        # A pause after each lock key: its release sends the lights, and
        # DOSBox empties its keyboard queue on a command, so a key pressed
        # within a few ms of the release may be lost there (a keyboard keeps
        # its bytes); a typist is slower.
        keys = ("tap Caps_Lock\nwait 100\ntap Num_Lock\nwait 100\ntap Scroll_Lock\nwait 100\n"
                "tap Pause\ntap Home\ntap KP_Home\n"
                "chord ctrl+alt+Escape\n")
        r = run("KEYVIEW", keys=keys, redirect=False)
        screen = screen_text(r)
        mods = screen[MODS_ROW]
        self.assertIn("CAPS LOCK on", mods)
        self.assertIn("NUM LOCK  on", mods)
        self.assertIn("SCROLL LOCK on", mods)
        evs = events(r)
        # Pause is one key, its make and its break; the grey HOME is E0h 47h,
        # the keypad's 7 is 47h.
        self.assertEqual(evs[-9:], [
            ("down", "C5h", "PAUSE"), ("up", "C5h", "PAUSE"), ("down", "C7h", "HOME"), ("up", "C7h", "HOME"),
            ("down", "47h", "KP 7"), ("up", "47h", "KP 7"), ("down", "1Dh", "LCTRL"), ("down", "38h", "LALT"),
            ("down", "01h", "ESC")])

    def test_lights_as_the_keyboard_has_them_and_the_layout(self):
        # CAPS and NUM LOCK toggled: the library sends the lights when each is
        # released, and row 1 shows them lit once the keyboard acknowledged
        # them (SCROLL stays dark). F11 chooses the German layout, where the
        # dead key ^ (the key left of 1) and e type e with a circumflex
        # (with CAPS LOCK on, the capital: D2h in code page 850).
        # (A pause after each lock key, as above.)
        keys = ("tap Caps_Lock\nwait 100\ntap Num_Lock\nwait 300\nshot\ntap F11\ntap grave\ntap e\n"
                "wait 200\nchord ctrl+alt+Escape\n")
        r = run("KEYVIEW", keys=keys, redirect=False)
        self.assertEqual(r.status, 0, r.log)
        shot = png.read(r.shots[0])
        self.assertTrue(lit(shot, 1, 8), "NUM")
        self.assertTrue(lit(shot, 1, 15), "CAPS")
        self.assertFalse(lit(shot, 1, 22), "SCROLL")
        screen = screen_text(r)
        self.assertIn("layout: DE", screen[1])
        self.assertNotIn("(no answer)", screen[1])
        # The e's make row carries the accented letter, D2h (read back as
        # the code page 437 glyph of that byte).
        row = [line for line in screen[FIRST_EVENT_ROW:] if line.startswith("down   12h")]
        self.assertEqual(len(row), 1, screen)
        self.assertIn("'" + bytes([0xD2]).decode("cp437") + "'", row[0])

    def test_each_f_key_of_the_label_chooses_its_layout(self):
        # Row 1 names the layouts in the order of their F keys, ending at
        # F12; the Spanish layout's key is read from there, and with it the
        # key right of L types n with a tilde (A4h in code page 850).
        first = run("KEYVIEW", keys="wait 200\nchord ctrl+alt+Escape\n", redirect=False)
        m = re.search(r"\(F(\d+)-F12:((?: [A-Z]{2})+)\)", screen_text(first)[1])
        self.assertIsNotNone(m, screen_text(first)[1])
        names = m.group(2).split()
        self.assertEqual(len(names), 13 - int(m.group(1)), m.group(0))
        key = f"F{int(m.group(1)) + names.index('ES')}"
        r = run("KEYVIEW", keys=f"tap {key}\ntap semicolon\nwait 200\nchord ctrl+alt+Escape\n", redirect=False)
        screen = screen_text(r)
        self.assertIn("layout: ES", screen[1])
        row = [line for line in screen[FIRST_EVENT_ROW:] if line.startswith("down   27h")]
        self.assertEqual(len(row), 1, screen)
        self.assertIn("'" + bytes([0xA4]).decode("cp437") + "'", row[0])

    def test_a_held_key_repeats_then_the_chord(self):
        r = run("KEYVIEW", keys="hold x 900\nchord ctrl+alt+Escape\n", redirect=False)
        evs = events(r)
        self.assertEqual(evs[-4:], [("up", "2Dh", "X"), ("down", "1Dh", "LCTRL"), ("down", "38h", "LALT"),
                                    ("down", "01h", "ESC")])
        # First repeat 500 ms after the make, then one every 33 ms: at least 8
        # of the 12 rows are the make and its repeats.
        self.assertEqual(set(evs[:-4]) - {("repeat", "2Dh", "X"), ("down", "2Dh", "X")}, set(), evs)
        self.assertIn(("repeat", "2Dh", "X"), evs)

    def test_each_event_shows_the_time_since_the_one_before(self):
        # A held 300 ms (before any repeat), then released: its break's row
        # shows the hold from the events' timestamps, within 150 ms (see
        # test_events.py for the tolerance).
        r = run("KEYVIEW", keys="down a\nwait 300\nup a\nwait 200\nchord ctrl+alt+Escape\n", redirect=False)
        rows = [row for row in screen_text(r)[FIRST_EVENT_ROW:] if row]
        up = [row for row in rows if row.startswith("up     1Eh")]
        self.assertEqual(len(up), 1, rows)
        m = re.search(r"\+ *(\d+) ms$", up[0])
        self.assertIsNotNone(m, up[0])
        self.assertLessEqual(abs(int(m.group(1)) - 300), 150, up[0])


if __name__ == "__main__":
    unittest.main()
