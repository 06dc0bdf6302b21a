"""VIDTEST.COM (tests/dos/vidtest.c): the video layer and time() on the
machine under test. Mode 13h's picture and the text screen's colours are read
from screenshots; the retrace wait's rate is measured and printed; time() is
held against DOS's own date and time and the host's clock."""

import calendar
import shutil
import sys
import tempfile
import time
import unittest

from common import PC, TEXT_SHOT_SIZE, lines, mode13h, png, run, screen_text

CHECKER = 16


def colour(i):
    """Colours 0..47 as the program sets them (6-bit), made 8-bit as both
    machines show them."""
    rgb = (i, 63 - i, (i * 5) % 64)
    return tuple(v << 2 | v >> 4 for v in rgb)


def expected(x, y):
    """The program's picture (tests/dos/vidtest.c draws it and reads it back)."""
    if 200 <= x < 240 and y == x - 180:
        return 20 + (x - 200) % 8
    if 100 <= x < 100 + CHECKER and 50 <= y < 50 + CHECKER:
        return 19 if (x + y) % 2 else 18
    if x >= 312 and 100 <= y < 108:
        return 32 + (x - 312)
    if x < 8 and y < 4:
        return 40 + x % 8
    if 10 <= x < 60 and 10 <= y < 40:
        return 16
    if x < 15 and y >= 190:
        return 17
    return 1


def near(a, b, slack=3):
    return all(abs(p - q) <= slack for p, q in zip(a, b))


# The 16 text colours as VGA's default palette has them, 8-bit.
TEXT_RGB = {0x0: (0, 0, 0), 0x1: (0, 0, 170), 0x4: (170, 0, 0), 0x7: (170, 170, 170),
            0xE: (255, 255, 85), 0xF: (255, 255, 255)}
# 18 BIOS ticks: 0.989 s. A VGA frame in a 400-line mode is 1/70.09 s: 69.3
# frames; the count also has the call that ends after the last tick.
FRAMES = range(66, 74)

KEYS = "wait 1500\nshot\ntap space\nwait 5500\nshot\ntap space\n"


class Video(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out_dir = tempfile.mkdtemp(prefix="vidtest-")
        cls.before = time.time()
        cls.r = run("VIDTEST", keys=KEYS, outdir=cls.out_dir, timeout=90)
        cls.after = time.time()
        cls.out = [line for line in lines(cls.r.stdout) if line]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out_dir, ignore_errors=True)

    def rest(self, key):
        found = [line[len(key) + 1:] for line in self.out if line.startswith(key + " ")]
        self.assertEqual(len(found), 1, f"lines '{key} ...' in {self.out}")
        return found[0]

    def test_ends_with_exit_success(self):
        self.assertEqual(self.r.status, 0)
        self.assertEqual(len(self.r.shots), 2, self.r.log)

    def test_modes_set_and_read_back(self):
        self.assertEqual(self.rest("mode"), "3 19 3")
        self.assertEqual(self.rest("modes"), "01 12 13 03 01")
        # 40 columns: "AB" on row 0, the rest cut, nothing on row 1 (a
        # string written for 80 columns would wrap there).
        self.assertEqual(self.rest("narrow"), "1F41 1F42 0000 0720")

    def test_palette_and_pixels_read_back(self):
        self.assertEqual(self.rest("palette"), "0")
        self.assertEqual(self.rest("pixels"), "0")

    def test_text_drawn_in_mode13h_from_the_bios_font(self):
        # The 8 x 8 font's I (the same in both machines' video BIOS), the x
        # past each text, 16 pixels for two letters cut at the right edge,
        # no pixel outside the two colours and none wrapped onto the left.
        self.assertEqual(self.rest("text13"), "78 30 30 30 30 30 78 00 304 332 0")

    def test_mode13h_picture_in_the_screenshot(self):
        img = mode13h(self.r.shots[0])
        wrong = [(x, y, img.pixel(x, y), expected(x, y))
                 for y in range(200) for x in range(320)
                 if not near(img.pixel(x, y), colour(expected(x, y)))]
        self.assertEqual(wrong[:8], [], f"{len(wrong)} pixels differ (x, y, seen, colour meant)")

    def test_retrace_wait_paces_at_70_a_second(self):
        starts, frames, timed = map(int, self.rest("retrace").split())
        print(f"\n{PC}: in 0.989 s, {starts} retrace starts seen on port 3DAh, "
              f"{frames} frames from video_wait_retrace ({timed} at a retrace start)", file=sys.stderr)
        self.assertIn(frames, FRAMES)
        # With work between the frames: 5 ms leaves every frame, 20 ms
        # every second one (the next retrace after the work), 35 a second.
        for work, want in ((5, FRAMES), (20, range(33, 38))):
            with self.subTest(work=work):
                got = int(self.rest(f"retrace-work {work}"))
                print(f"{PC}: {got} frames with {work} ms of work after each", file=sys.stderr)
                self.assertIn(got, want)
        if PC in ("dosbox", "bochs"):
            # DOSBox and Bochs time their retrace: each frame is one of them.
            self.assertIn(starts, range(66, 73))
            self.assertGreaterEqual(timed, frames - 2)
        else:
            # QEMU's bit toggles far faster than any display: paced by the timer.
            self.assertGreater(starts, 1000)
            self.assertEqual(timed, 0)

    def test_text_cells_cursor_and_their_colours(self):
        self.assertEqual(self.rest("cells"), "1E48 1E6F 4F2D 7072 0000")
        self.assertEqual(self.rest("cursor"), "2000 0607 12 34")
        screen = screen_text(self.r)
        self.assertEqual(screen[2], "     Hello")
        self.assertEqual(screen[10], "attr")
        self.assertEqual(screen[24], " " * 75 + "EDGE-")
        self.assertEqual(self.r.cursor, (12, 34))
        img = png.read(self.r.shots[1])
        self.assertEqual((img.width, img.height), TEXT_SHOT_SIZE)
        cw = img.width // 80
        for row, col, attr in ((2, 5, 0x1E), (2, 9, 0x1E), (10, 0, 0x70), (10, 3, 0x70),
                               (24, 75, 0x4F), (24, 79, 0x4F), (5, 5, 0x07)):
            with self.subTest(row=row, col=col):
                seen = {img.pixel(x, y) for y in range(row * 16, row * 16 + 16)
                        for x in range(col * cw, col * cw + cw)}
                fg, bg = TEXT_RGB[attr & 15], TEXT_RGB[attr >> 4]
                self.assertTrue(all(near(p, fg) or near(p, bg) for p in seen), f"{seen}")
                self.assertTrue(any(near(p, bg) for p in seen), f"{seen}")
                blank = (row, col) == (5, 5)
                self.assertEqual(any(near(p, fg) for p in seen), not blank, f"{seen}")

    def test_time_is_dos_date_and_time(self):
        t, y, mo, d, h, mi, s, stored = map(int, self.rest("time").split())
        self.assertEqual(stored, 1)     # returned and stored alike
        dos = calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))
        self.assertIn(t - dos, (0, 1))  # read just after DOS's fields
        # DOSBox keeps the host's local time, FreeDOS the RTC (QEMU gives it
        # UTC); time() counts either as if it were UTC.
        to_host = (lambda u: calendar.timegm(time.localtime(u))) if PC == "dosbox" else int
        self.assertGreaterEqual(t, to_host(self.before) - 5)
        self.assertLessEqual(t, to_host(self.after) + 5)


if __name__ == "__main__":
    unittest.main()
