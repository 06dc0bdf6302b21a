"""The README's pictures against the demonstration scripts they were made
from (docs/shots.json, written by tools/shots.py): a script changed since its
picture, a picture changed by hand, a script with shots and no picture, or a
picture in README.md that the command did not make all fail. Every picture is
then made again in DOSBox from the program as it is now and must show what
the one in docs/ shows (shots.differences). Then the path picture of the
pixel movers, the comparison and the PNG writer, on pictures made here."""

import collections
import hashlib
import json
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from common import DOS_DIR, ROOT, only_on, png, require_built

import pngwrite  # noqa: E402  (tools/, on the path through common)
import shots  # noqa: E402

MANIFEST = ROOT / "docs" / "shots.json"
# README pictures that a test takes instead of tools/shots.py: picture ->
# (the test, the file it writes under build/web-shots/).
OTHER_MAKERS = {"docs/web-tron.png": ("tests/e2e/web_page.py", "tron-page.png")}
README = ROOT / "README.md"
REMAKE = "run tools/shots.py to make the pictures again"
# The pixel movers: their pictures show the pixel's path.
MOVERS = ("pixmove", "pixseg", "pixcount")


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


class PathChecks:
    def check_path(self, img, crop, scale, positions):
        """img is a path picture of `positions` (the pixels of each shot) over
        the screen area `crop`, `scale` picture pixels a screen pixel: a
        border, then blocks of scale x scale of one colour each, a dot on
        every place the pixel has been and nowhere else, each place in the
        colour of the last shot that showed it, later shots further from the
        background colour. Returns {place: colour}."""
        x0, y0, cw, ch = crop
        self.assertEqual((img.width, img.height), (cw * scale + 2, ch * scale + 2))
        border = img.pixel(0, 0)
        edge = ([(x, 0) for x in range(img.width)] + [(x, img.height - 1) for x in range(img.width)]
                + [(0, y) for y in range(img.height)] + [(img.width - 1, y) for y in range(img.height)])
        self.assertEqual({img.pixel(x, y) for x, y in edge}, {border})
        cells = {}
        for cy in range(ch):
            for cx in range(cw):
                px, py = 1 + cx * scale, 1 + cy * scale
                block = {img.pixel(px + dx, py + dy) for dy in range(scale) for dx in range(scale)}
                self.assertEqual(len(block), 1, f"screen pixel {x0 + cx}, {y0 + cy}: {block}")
                cells[(x0 + cx, y0 + cy)] = block.pop()
        background = collections.Counter(cells.values()).most_common(1)[0][0]
        self.assertNotEqual(border, background)
        last = {}
        for i, frame in enumerate(positions):
            for x, y in frame:
                last[(x, y)] = i
        self.assertEqual({p for p, c in cells.items() if c != background}, set(last))

        def off(c):
            return sum(abs(a - b) for a, b in zip(c, background))
        by_shot = collections.defaultdict(set)
        for p, i in last.items():
            by_shot[i].add(off(cells[p]))
        order = sorted(by_shot)
        for before, after in zip(order, order[1:]):
            self.assertLess(max(by_shot[before]), min(by_shot[after]),
                            f"shot {after} is not brighter than shot {before}")
        return {p: cells[p] for p in last}


@only_on("dosbox")
class Manifest(PathChecks, unittest.TestCase):
    def setUp(self):
        self.assertTrue(MANIFEST.exists(), f"{MANIFEST} is missing: {REMAKE}")
        self.entries = json.loads(MANIFEST.read_text())["pictures"]
        self.by_script = {e["script"]: e for e in self.entries}

    def test_every_script_with_shots_has_its_picture(self):
        scripts = [s for s in sorted((ROOT / "demos").glob("*/*.keys")) if shots.shot_count(s)]
        self.assertTrue(scripts)
        for script in scripts:
            name = script.relative_to(ROOT).as_posix()
            with self.subTest(name):
                e = self.by_script.get(name)
                self.assertIsNotNone(e, f"{name} takes screenshots but has no picture: {REMAKE}")
                self.assertEqual(e["picture"], f"docs/{script.stem}.png")
                self.assertEqual(e["script_sha256"], sha256(script),
                                 f"{name} has changed since {e['picture']} was made: {REMAKE}")
                self.assertEqual(e["shots"], shots.shot_count(script))
                picture = ROOT / e["picture"]
                self.assertTrue(picture.exists(), f"{picture} is missing: {REMAKE}")
                self.assertEqual(e["picture_sha256"], sha256(picture),
                                 f"{picture} is not the one the command made: {REMAKE}")

    def test_no_entry_outlives_its_script(self):
        for e in self.entries:
            with self.subTest(e["script"]):
                script = ROOT / e["script"]
                self.assertTrue(script.exists(), f"{script} is gone: {REMAKE}")
                self.assertGreater(shots.shot_count(script), 0, f"{script} takes no screenshot")

    def test_readme_pictures_are_made_by_the_command(self):
        named = sorted(set(re.findall(r"docs/[\w.-]+\.png", README.read_text())))
        self.assertTrue(named, "README.md shows no picture")
        made = {e["picture"] for e in self.entries}
        for picture in named:
            with self.subTest(picture):
                self.assertTrue((ROOT / picture).exists(), f"README.md shows {picture}, which is missing")
                if picture in OTHER_MAKERS:
                    test, name = OTHER_MAKERS[picture]
                    self.assertIn(f'"{name}"', (ROOT / test).read_text(),
                                  f"{test} no longer takes {name}, the picture {picture} is a copy of")
                    continue
                self.assertIn(picture, made, f"README.md shows {picture}, not made by tools/shots.py")

    def test_pictures_are_what_the_manifest_says(self):
        for e in self.entries:
            with self.subTest(e["picture"]):
                img = png.read(ROOT / e["picture"])
                self.assertEqual([img.width, img.height], e["size"])
                self.assertEqual(e["kind"], "path" if "positions" in e else "screenshot")
                if e["kind"] == "path":
                    self.assertEqual(len(e["positions"]), e["shots"])
                    self.check_path(img, e["crop"], e["scale"], e["positions"])

    def test_the_movers_are_seen_moving(self):
        # Their scripts hold RIGHT, then UP and LEFT: places in a row, then
        # on a diagonal up and to the left of the row's end.
        for name in MOVERS:
            with self.subTest(name):
                e = self.by_script.get(f"demos/pixels/{name}.keys")
                self.assertIsNotNone(e, f"no picture of {name}: {REMAKE}")
                self.assertEqual(e["kind"], "path")
                places = [tuple(p) for frame in e["positions"] for p in frame]
                self.assertGreaterEqual(len(set(places)), 6, places)
                start, end = places[0], places[-1]
                right = max(x for x, _ in places)
                self.assertGreater(right, start[0], "never moved right")
                self.assertLess(end[0], right, "never came back left")
                self.assertLess(end[1], start[1], "never moved up")


@only_on("dosbox")
class MadeAgain(unittest.TestCase):
    # A run on a loaded host can still deliver a key late (a tap's release
    # after the repeat delay types its key twice): a picture that differs is
    # made once more, and only a second difference fails. A changed program
    # differs every time.
    TRIES = 2

    def test_every_picture_is_what_its_program_shows_now(self):
        entries = json.loads(MANIFEST.read_text())["pictures"]
        self.assertTrue(entries)
        kept = DOS_DIR.parent / "shots-check"
        with tempfile.TemporaryDirectory() as runs:
            for e in entries:
                name = Path(e["picture"]).stem
                with self.subTest(e["picture"]):
                    require_built(e["program"])
                    old = (ROOT / e["picture"]).read_bytes()
                    for _ in range(self.TRIES):
                        new_entry, data, _ = shots.make(name, ROOT / e["script"], dos_dir=DOS_DIR, runs=runs)
                        found = shots.differences(name, e, old, new_entry, data)
                        if not found:
                            break
                    if found:
                        kept.mkdir(exist_ok=True)
                        (kept / f"{name}.png").write_bytes(data)
                        shutil.copytree(Path(runs) / name, kept / name, dirs_exist_ok=True)
                    self.assertEqual(found, [], f"{e['picture']} is not what {e['program']} shows now "
                                                f"(made again: {kept / name}.png): run tools/shots.py {name}")


def text_picture(cells=(), lines=range(16), fg=1):
    """A 640 x 400 text-mode picture, black, with the cells (row, column)
    given drawn in colour fg on their lines `lines`; PNG bytes."""
    w, h = shots.TEXT_SIZE
    rows = [bytearray(w) for _ in range(h)]
    for r, c in cells:
        for line in lines:
            rows[r * 16 + line][c * 8:c * 8 + 8] = bytes([fg]) * 8
    return pngwrite.encode(w, h, [bytes(r) for r in rows], [(0, 0, 0), (170, 170, 170), (0, 170, 0)])


def arena(trails, colour=2):
    """A 320 x 200 mode 13h picture: black, with horizontal trails (x, y,
    length) two pixels high in `colour`; PNG bytes."""
    rows = [bytearray(320) for _ in range(200)]
    for x, y, n in trails:
        for line in (y, y + 1):
            rows[line][x:x + n] = bytes([colour]) * n
    return pngwrite.encode(320, 200, [bytes(r) for r in rows],
                           [(0, 0, 0), (85, 85, 85), (255, 255, 85), (85, 255, 255)])


@only_on("dosbox")
class Differences(unittest.TestCase):
    def test_what_a_picture_made_again_may_differ_in(self):
        shot = {"kind": "screenshot"}
        plain = text_picture()
        dot = pngwrite.encode(320, 200, [bytes(320)] * 199 + [bytes(319) + b"\1"], [(0, 0, 0), (255, 255, 85)])
        mode13 = pngwrite.encode(320, 200, [bytes(320)] * 200, [(0, 0, 0), (255, 255, 85)])
        cases = [
            ("the same", "biosecho", plain, plain, True),
            ("the cursor drawn in one cell", "biosecho", plain, text_picture([(7, 6)], shots.CURSOR_LINES), True),
            ("a cursor in two cells", "biosecho", plain, text_picture([(7, 6), (9, 0)], shots.CURSOR_LINES), False),
            ("the cursor and a character", "biosecho", text_picture([(7, 6)], shots.CURSOR_LINES),
             text_picture([(3, 3)], range(2, 12)), False),
            ("a character", "biosecho", plain, text_picture([(0, 0)], range(2, 12)), False),
            ("a character's colour", "biosecho", text_picture([(0, 0)]), text_picture([(0, 0)], fg=2), False),
            ("keyview's events", "keyview", plain, text_picture([(13, 61), (24, 0)], range(2, 12)), True),
            ("keyview's CTRL state", "keyview", plain, text_picture([(10, 17)]), True),
            ("keyview's title", "keyview", plain, text_picture([(0, 0)], range(2, 12)), False),
            ("another program's events", "scancode", plain, text_picture([(13, 61)], range(2, 12)), False),
            ("a mode 13h pixel", "tron", mode13, dot, False),
            ("the same mode 13h picture", "tron", dot, dot, True),
            ("another size", "tron", mode13, plain, False),
            ("a trail a little longer", "tron", arena([(100, 50, 20)]), arena([(100, 50, 24)]), True),
            ("a trail moved a little", "tron", arena([(100, 50, 20)]), arena([(100, 54, 20)]), True),
            ("a trail moved further", "tron", arena([(100, 50, 20)]), arena([(100, 60, 20)]), False),
            ("a trail of another colour", "tron", arena([(100, 50, 20)]), arena([(100, 50, 20)], 3), False),
            ("a trail on the status line", "tron", arena([(100, 2, 20)]), arena([(100, 4, 20)]), False),
            ("a trail moved, another program", "pixmove", arena([(100, 50, 20)]), arena([(100, 54, 20)]), False),
        ]
        for what, name, old, new, same in cases:
            with self.subTest(what):
                found = shots.differences(name, shot, old, shot, new)
                self.assertEqual(found == [], same, found)
        self.assertNotEqual(shots.differences("tron", shot, mode13, {"kind": "path"}, mode13), [])

    def test_a_movers_path_may_differ_but_not_where_it_starts_or_its_colours(self):
        def path(positions, background=(0, 0, 0), colour=(255, 255, 255)):
            images = [frame(64, 40, f, background, colour) for f in positions]
            p = shots.compose_path(images)
            return ({"kind": "path", "crop": list(p.crop), "scale": p.scale, "positions": p.positions},
                    p.encode())
        base = path([[(10, 10)], [(14, 10)], [(14, 6)]])
        cases = [
            ("a longer path", path([[(10, 10)], [(16, 10)], [(15, 4)]]), True),
            ("another start", path([[(11, 10)], [(14, 10)], [(14, 6)]]), False),
            ("another background", path([[(10, 10)], [(14, 10)], [(14, 6)]], background=(0, 0, 170)), False),
            ("another colour", path([[(10, 10)], [(14, 10)], [(14, 6)]], colour=(255, 85, 85)), False),
        ]
        for what, (entry, data), same in cases:
            with self.subTest(what):
                found = shots.differences("pixmove", base[0], base[1], entry, data)
                self.assertEqual(found == [], same, found)


def frame(width, height, lit, background=(0, 0, 0), colour=(255, 255, 255)):
    """A png.Image of a plain screen with the pixels `lit` in `colour`,
    by way of the PNG writer and the reader."""
    rows = [bytearray(width) for _ in range(height)]
    for x, y in lit:
        rows[y][x] = 1
    return png.decode(pngwrite.encode(width, height, rows, [background, colour]))


@only_on("dosbox")
class ComposePath(PathChecks, unittest.TestCase):
    W, H = 64, 40

    def test_path_pictures(self):
        few = shots.MAX_LIT
        cases = [
            ("a row to the right", [[(10, 10)], [(12, 10)], [(14, 10)]]),
            ("a shot with no pixel and one with two",
             [[(10, 10)], [], [(11, 10), (12, 11)], [(13, 11)]]),
            ("back over an earlier place", [[(5, 5)], [(6, 5)], [(5, 5)]]),
            ("in the top left corner", [[(0, 0)], [(1, 1)], [(2, 2)]]),
            ("in the bottom right corner", [[(self.W - 1, self.H - 1)], [(self.W - 3, self.H - 2)]]),
            ("across the whole screen", [[(0, 0)], [(self.W - 1, self.H - 1)]]),
            ("as many pixels as a mover may show",
             [[(20 + i, 20) for i in range(few)], [(20 + i, 21) for i in range(few)]]),
        ]
        for background, colour in (((0, 0, 0), (255, 255, 255)), ((0, 0, 170), (255, 85, 85))):
            for name, positions in cases:
                with self.subTest(name, background=background):
                    images = [frame(self.W, self.H, f, background, colour) for f in positions]
                    p = shots.compose_path(images)
                    self.assertIsNotNone(p)
                    self.assertEqual(p.positions, [[list(xy) for xy in f] for f in positions])
                    img = png.decode(p.encode())
                    cells = self.check_path(img, p.crop, p.scale, p.positions)
                    final = [tuple(xy) for xy in positions[-1]]
                    self.assertEqual({cells[xy] for xy in final}, {colour},
                                     "the last shot's pixels not in their own colour")
                    places = {xy for f in positions for xy in f}
                    x0, y0, cw, ch = p.crop
                    m = shots.MARGIN
                    self.assertEqual((x0, y0), (max(0, min(x for x, _ in places) - m),
                                                max(0, min(y for _, y in places) - m)))
                    self.assertEqual((x0 + cw - 1, y0 + ch - 1),
                                     (min(self.W - 1, max(x for x, _ in places) + m),
                                      min(self.H - 1, max(y for _, y in places) + m)))
                    # The largest whole enlargement that fits, within its bounds.
                    side = max(cw, ch)
                    self.assertTrue(1 <= p.scale <= shots.MAX_SCALE)
                    self.assertTrue(p.scale == 1 or p.scale * side <= shots.LONG_SIDE)
                    self.assertTrue(p.scale == shots.MAX_SCALE or (p.scale + 1) * side > shots.LONG_SIDE)

    def test_not_a_mover(self):
        many = [(i, 3) for i in range(shots.MAX_LIT + 1)]
        cases = [
            ("one shot", [frame(self.W, self.H, [(5, 5)])]),
            ("no movement", [frame(self.W, self.H, [(5, 5)]), frame(self.W, self.H, [(5, 5)])]),
            ("nothing drawn", [frame(self.W, self.H, []), frame(self.W, self.H, [])]),
            ("more pixels than a mover's", [frame(self.W, self.H, [(1, 1)]), frame(self.W, self.H, many)]),
            ("shots of two sizes", [frame(self.W, self.H, [(1, 1)]), frame(self.W + 1, self.H, [(2, 1)])]),
        ]
        for name, images in cases:
            with self.subTest(name):
                self.assertIsNone(shots.compose_path(images))


@only_on("dosbox")
class PNGWriter(unittest.TestCase):
    def test_round_trip(self):
        cases = [
            ("one pixel", 1, 1, [b"\0"], [(1, 2, 3)]),
            ("odd sizes", 3, 2, [b"\0\1\2", b"\2\1\0"], [(0, 0, 0), (255, 255, 255), (9, 99, 199)]),
            ("all 256 indices", 16, 16, [bytes(range(16 * y, 16 * y + 16)) for y in range(16)],
             [(i, 255 - i, i // 2) for i in range(256)]),
            ("rgb", 2, 3, [bytes([255, 0, 0, 0, 255, 0]), bytes([0, 0, 255, 1, 2, 3]), bytes(6)], None),
        ]
        for name, w, h, rows, palette in cases:
            with self.subTest(name):
                img = png.decode(pngwrite.encode(w, h, rows, palette))
                self.assertEqual((img.width, img.height), (w, h))
                for y in range(h):
                    for x in range(w):
                        if palette is None:
                            want = tuple(rows[y][3 * x:3 * x + 3])
                        else:
                            self.assertEqual(img.index(x, y), rows[y][x])
                            want = palette[rows[y][x]]
                        self.assertEqual(img.pixel(x, y), want, (x, y))

    def test_bad_images(self):
        cases = [
            ("no pixels", 0, 1, [b""], [(0, 0, 0)]),
            ("a row too short", 2, 2, [b"\0\0", b"\0"], [(0, 0, 0)]),
            ("a row missing", 2, 2, [b"\0\0"], [(0, 0, 0)]),
            ("an index outside the palette", 2, 1, [b"\0\2"], [(0, 0, 0), (1, 1, 1)]),
            ("more than 256 colours", 1, 1, [b"\0"], [(0, 0, 0)] * 257),
            ("an rgb row of palette width", 2, 1, [b"\0\0"], None),
        ]
        for name, w, h, rows, palette in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    pngwrite.encode(w, h, rows, palette)


if __name__ == "__main__":
    unittest.main()
