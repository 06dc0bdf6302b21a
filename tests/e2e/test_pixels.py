"""PIXMOVE, PIXSEG and PIXCOUNT on the machine under test: the pixel read from screenshots,
the ways out, pixcount's count, and an adapter without mode 13h."""

import shutil
import tempfile
import unittest

from common import (PC, PAUSE_TEXT, SHOT_BYTES, TEXT_SHOT_SIZE, VEC9, WHITE, mode13h, only_on, png,
                    run, screen_text, vec9)

PROGRAMS = ("PIXMOVE", "PIXSEG", "PIXCOUNT")
START = (160, 100)

# One pass of the main loop is delay(10) plus a few queries.
PASS_MS = 10
# A key event is sent by a new xdotool process: 16-18 ms from its start to
# the event, measured here (the runner's `hold 300` lasts ~317 ms). Up to
# 40 ms allowed for a host busy with another DOSBox run.
XDO_MS_MAX = 40
# DOSBox runs a fixed 3000 cycles per real ms, and drops time it cannot catch
# up, so the emulated time the program's delay counts could fall behind the
# real time of the script; no loss was measured even with every core busy,
# 10 % is allowed.
DRIFT = 0.9
# DOSBox typematic, in emulated ms: the first repeat 500 ms after the make,
# then one every 33 ms.
TYPEMATIC_DELAY_MS, TYPEMATIC_RATE_MS = 500, 33
# A tap is one step. In the browser's engine a tap's press and release, sent
# together, reach the program more than a pass apart now and then: 10 and 12
# of 24 taps gave two steps in two runs here, none more.
TAP_STEPS = (1, 2) if PC == "web" else (1,)
# Each look waits three passes first, so that a step still due (a latch
# consumed in the next pass) is drawn before the screenshot is taken.
SETTLE_MS = 3 * PASS_MS
MOVING_GAP_MS = 2 * PASS_MS
# DOSBox draws a mode 13h frame in four parts of 50 rows, each at its own
# moment. A part drawn while a pass is between its erase and its draw shows
# no pixel (seen in 1 of 300 shots of a pixel at rest), and a pixel moving
# down across a part's top row can show at its old and new place at once.
PART_TOPS = (50, 100, 150)


def held_steps(ms, calls=1):
    """The steps of a key held `ms` in the script, `calls` xdotool calls
    lengthening the hold: one for every pass that asks while the key is down
    or latched, the first pass after the press included."""
    return range(int(DRIFT * ms) // PASS_MS, (ms + calls * XDO_MS_MAX) // PASS_MS + 2)


def shot_pixel(path):
    """The white pixel of a mode 13h screenshot, or None for a frame drawn
    while a pass was between erasing and drawing it (PART_TOPS)."""
    img = mode13h(path)
    if img.palette is not None:
        lit = [(x, y) for y in range(200) for x in range(320) if img.index(x, y)]
        assert img.palette[0] == (0, 0, 0), f"{path}: background not black"
    else:
        lit = [(x, y) for y in range(200) for x in range(320) if img.pixel(x, y) != (0, 0, 0)]
    assert all(img.pixel(x, y) == WHITE for x, y in lit), f"{path}: a pixel neither black nor white"
    if len(lit) == 1:
        return lit[0]
    # lit runs top to bottom: a torn pair is the old place above a part's
    # top row and the new one on it.
    torn = not lit or (len(lit) == 2 and lit[1][1] in PART_TOPS
                       and lit[0][1] == lit[1][1] - 1 and abs(lit[1][0] - lit[0][0]) <= 1)
    assert torn, f"{path}: {len(lit)} white pixels {lit[:5]}"
    return None


class Script:
    """A key script with numbered screenshots."""

    def __init__(self):
        self.lines, self.shots = [], 0

    def keys(self, text):
        self.lines.append(text)

    def look(self, n=2, moving=False):
        """n screenshots in a row; returns their indices. At rest two are
        taken, as one of them may show a torn frame. Each adds CTRL's make
        and break to the keyboard stream (DOSBox's CTRL+F5), which the
        movers ignore. While the pixel moves, the shots are MOVING_GAP_MS
        apart, so that each falls in a later pass than the one before (a
        DOSBox shot takes longer than a pass by itself, QEMU's screendump
        does not)."""
        gap = f"\nwait {MOVING_GAP_MS}" if moving else ""
        self.lines.append(f"wait {SETTLE_MS}\nshot" + (gap + "\nshot") * (n - 1))
        self.shots += n
        return range(self.shots - n, self.shots)

    def then_look(self, keys):
        self.keys(keys)
        return self.look()

    def text(self):
        return "\n".join(self.lines + ["hold Escape 100"]) + "\n"


class Pixel(unittest.TestCase):
    def play(self, program, script):
        out = tempfile.mkdtemp(prefix="pixels-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        r = run(program, keys=script.text(), outdir=out)
        self.assertEqual(r.status, 0)
        self.assertEqual(len(r.shots), script.shots, r.log)
        pixels = [shot_pixel(p) for p in r.shots]
        return lambda shots: [pixels[i] for i in shots if pixels[i] is not None]

    def at(self, seen, shots):
        """The one position shown by the untorn shots of a look at rest."""
        got = set(seen(shots))
        self.assertEqual(len(got), 1, f"shots {list(shots)}: {got}")
        return got.pop()

    def test_steps(self):
        for program in PROGRAMS:
            with self.subTest(program):
                s = Script()
                start = s.look()
                # The keypad arrows (plain codes) and the separate ones (E0h
                # prefix) move it alike: one step for a tap, one per pass held.
                taps = [(f"{pad}{key}", d, s.then_look(f"tap {pad}{key}"))
                        for pad in ("", "KP_")
                        for key, d in (("Right", (1, 0)), ("Down", (0, 1)),
                                       ("Left", (-1, 0)), ("Up", (0, -1)))]
                hold_ms = 300
                holds = [(f"{pad}{key}", d, s.then_look(f"hold {pad}{key} {hold_ms}"))
                         for pad in ("", "KP_")
                         for key, d in (("Right", (1, 0)), ("Up", (0, -1)),
                                        ("Left", (-1, 0)), ("Down", (0, 1)))]
                # Both arrows of an axis held, the winner pressed first and
                # released last: the loser is never asked while the winner
                # answers, so its latch from the press gives one step its way
                # in the first pass after the winner's release.
                pairs = []
                for win, lose, d in (("Up", "Down", (0, -1)), ("Left", "Right", (-1, 0))):
                    keys = f"down {win}\ndown {lose}\nwait {hold_ms}\nup {lose}\nup {win}"
                    pairs.append((win, lose, d, s.then_look(keys)))
                # UP and LEFT held: screenshots while both are held.
                s.keys("down Up\ndown Left\nwait 100")
                diagonal = s.look(3, moving=True)
                s.keys("up Left\nup Up")

                seen = self.play(program, s)
                pos = self.at(seen, start)
                self.assertEqual(pos, START)

                def move(shots):
                    """The look's position minus the one before it."""
                    nonlocal pos
                    before, pos = pos, self.at(seen, shots)
                    return pos[0] - before[0], pos[1] - before[1]

                for key, d, shots in taps:
                    with self.subTest(program=program, tap=key):
                        self.assertIn(move(shots), [(n * d[0], n * d[1]) for n in TAP_STEPS])
                for key, (ux, uy), shots in holds:
                    with self.subTest(program=program, hold=key):
                        dx, dy = move(shots)
                        n = dx * ux + dy * uy
                        self.assertEqual((dx, dy), (n * ux, n * uy))   # along its axis only
                        self.assertIn(n, held_steps(hold_ms))
                for win, lose, (ux, uy), shots in pairs:
                    with self.subTest(program=program, held=f"{win}+{lose}"):
                        dx, dy = move(shots)
                        n = dx * ux + dy * uy
                        self.assertEqual((dx, dy), (n * ux, n * uy))
                        # The winner's steps, less the loser's one; three
                        # xdotool calls lie between the winner's press and
                        # its release.
                        self.assertIn(n + 1, held_steps(hold_ms, calls=3))
                with self.subTest(program=program, held="Up+Left"):
                    track = seen(diagonal)
                    self.assertGreaterEqual(len(track), 2, "torn frames")
                    for (x0, y0), (x1, y1) in zip(track, track[1:]):
                        self.assertLess(x1, x0)
                        self.assertEqual(x1 - x0, y1 - y0)   # one step on each axis per pass

    def test_edges_and_corners(self):
        for program in PROGRAMS:
            with self.subTest(program):
                s = Script()
                # Up and left from (160, 100): y reaches 0 after 100 passes,
                # x after 160; then down and right from (0, 0): y reaches 199
                # after 199 passes, x 319 after 319. Within the tolerances of
                # held_steps each look falls 10 passes or more away from the
                # pass in which the pixel reaches an edge.
                s.keys("down Up\ndown Left\nwait 1200")
                top = s.look(moving=True)
                s.keys("wait 700")
                top_left = s.look()
                top_left_after = s.then_look("up Left\nup Up")
                s.keys("down Down\ndown Right\nwait 2450")
                bottom = s.look(moving=True)
                s.keys("wait 1250")
                bottom_right = s.look()
                bottom_right_after = s.then_look("up Right\nup Down")

                seen = self.play(program, s)
                for what, shots, y, xs, ux in (
                        ("top edge, still moving left", top, 0, range(1, 60), -1),
                        ("bottom edge, still moving right", bottom, 199, range(200, 319), 1)):
                    with self.subTest(program=program, at=what):
                        track = seen(shots)
                        self.assertTrue(track, "torn frames")
                        self.assertEqual({p[1] for p in track}, {y}, track)   # held at the edge
                        self.assertTrue(all(p[0] in xs for p in track), track)
                        for (x0, _), (x1, _) in zip(track, track[1:]):
                            self.assertGreater((x1 - x0) * ux, 0, track)
                for what, shots, corner in (
                        ("top left, both held", top_left, (0, 0)),
                        ("top left, released", top_left_after, (0, 0)),
                        ("bottom right, both held", bottom_right, (319, 199)),
                        ("bottom right, released", bottom_right_after, (319, 199))):
                    with self.subTest(program=program, at=what):
                        self.assertEqual(self.at(seen, shots), corner)


# Endings, and pixcount's count for the keys of each: "tap Right" is
# E0h 4Dh E0h CDh (4). A 100 ms hold of ESC: its make is counted, its release
# comes after kb_remove. A tap of ESC still ends it, but its release, 1 ms
# after the make, is counted when it comes before the loop's next test of ESC
# (the loop tests once a pass): 1 or 2. A chord's bytes up to the completing
# one are counted (1Dh 38h 01h; 1Dh 38h E0h 53h), its releases come after the
# handler has unhooked itself.
ENDINGS = [
    ("ESC held", "hold Escape 100", {4 + 1}),
    ("ESC tapped", "tap Escape", {4 + 1, 4 + 2}),
    ("CTRL+ALT+ESC", "chord ctrl+alt+Escape", {4 + 3}),
    ("CTRL+ALT+DEL", "chord ctrl+alt+Delete", {4 + 4}),
]

COUNT = "Low level keyboard handler was called %d times."

# pixcount's count for scripted sequences, every byte the handler saw.
COUNTS = [
    ("a letter, an extended key", "tap a\ntap Up", 2 + 4),
    ("the keypad arrows: no prefix", "tap KP_Up\ntap KP_Left", 2 + 2),
    ("held under the typematic delay: no repeat", "hold Right 300", 4),
    # A screenshot in DOSBox is CTRL+F5: it keeps F5 and passes CTRL's make
    # and break on, two bytes more in the count; QEMU's adds none.
    ("a screenshot", "tap a\nshot", 2 + len(SHOT_BYTES)),
]


class Endings(unittest.TestCase):
    def test_ways_out(self):
        for program in PROGRAMS:
            for what, keys, counts in ENDINGS:
                with self.subTest(program=program, ending=what):
                    # After the program a shot of the screen, then DOS `pause`
                    # waits for a key: the run ends only if the space typed
                    # then reaches DOS through the previous handler. DOSBox
                    # shows a new video mode 50 emulated ms after the switch
                    # (a shot right at the program's end still showed its
                    # last mode 13h frame): the shot waits 200 ms.
                    script = f"tap Right\n{keys}\nwaitexit\nwait 200\nshot\ntap space\n"
                    out = tempfile.mkdtemp(prefix="pixels-")
                    self.addCleanup(shutil.rmtree, out, ignore_errors=True)
                    r = run(program, keys=script, pre=[VEC9], post=[VEC9, "pause"],
                            outdir=out, timeout=30)
                    self.assertEqual(r.status, 0)
                    self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))
                    self.assertEqual(r.post[1], PAUSE_TEXT)
                    # Text mode 80 x 25: the BIOS reports 80 columns and 25
                    # rows, blank, and the screenshot is a text mode's 400
                    # lines of 8 x 16 (DOSBox) or 9 x 16 (QEMU) characters,
                    # not mode 13h.
                    self.assertEqual(screen_text(r), [""] * 25)
                    self.assertEqual({len(row) for row in r.screen}, {80})
                    img = png.read(r.shots[0])
                    self.assertEqual((img.width, img.height), TEXT_SHOT_SIZE)
                    if program == "PIXCOUNT":
                        self.assertIn(r.stdout, {(COUNT % n).encode() for n in counts})
                    else:
                        self.assertEqual(r.stdout, b"")


class Count(unittest.TestCase):
    def test_every_byte_counted(self):
        for what, keys, count in COUNTS:
            with self.subTest(what):
                out = tempfile.mkdtemp(prefix="pixels-")
                self.addCleanup(shutil.rmtree, out, ignore_errors=True)
                r = run("PIXCOUNT", keys=f"{keys}\nhold Escape 100\n", outdir=out)
                self.assertEqual(r.status, 0)
                # Exactly the line, no line end; ESC's make adds one.
                self.assertEqual(r.stdout, (COUNT % (count + 1)).encode())

    def test_typematic_repeats_counted(self):
        # The hold lasts up to XDO_MS_MAX longer, or DRIFT shorter.
        hold_ms = 1000
        low = (int(DRIFT * hold_ms) - TYPEMATIC_DELAY_MS) // TYPEMATIC_RATE_MS + 1
        high = (hold_ms + XDO_MS_MAX - TYPEMATIC_DELAY_MS) // TYPEMATIC_RATE_MS + 1
        r = run("PIXCOUNT", keys=f"hold x {hold_ms}\nhold Escape 100\n")
        self.assertEqual(r.status, 0)
        text = r.stdout.decode("ascii")
        n = int(text.split()[-2])
        self.assertEqual(text, COUNT % n)
        # The make, the repeats, the release, ESC's make.
        self.assertIn(n - 3, range(low, high + 1))

    def test_report_at_the_top_of_the_cleared_screen(self):
        r = run("PIXCOUNT", keys="tap a\nhold Escape 100\n", redirect=False)
        self.assertEqual(r.status, 0)
        want = COUNT % 3
        self.assertEqual(screen_text(r), [want] + [""] * 24)
        self.assertEqual(r.cursor, (0, len(want)))   # no line end after it


class NoMode13h(unittest.TestCase):
    @only_on("dosbox")  # DOSBox's EGA and CGA machines
    def test_message_and_status_1(self):
        message = "VGA 320 x 200 x 256 not supported"
        for machine in ("ega", "cga"):
            for program in PROGRAMS:
                with self.subTest(machine=machine, program=program):
                    r = run(program, machine=machine, pre=[VEC9], post=[VEC9])
                    self.assertEqual(r.status, 1)
                    self.assertEqual(r.stdout, b"")
                    # Standard error is the screen: the message at the top,
                    # the cursor right after it.
                    self.assertEqual(screen_text(r), [message] + [""] * 24)
                    self.assertEqual(r.cursor, (0, len(message)))
                    # Interrupt 9 is as before (a hook and unhook in between
                    # would not show from outside).
                    self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))


if __name__ == "__main__":
    unittest.main()
