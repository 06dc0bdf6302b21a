#!/usr/bin/env python3
"""tools/shots.py [PROGRAM ...] [--jobs N] [--force]: the README's pictures,
made from the demonstration scripts that ./run plays.

Every demos/*/NAME.keys and examples/*/NAME.keys with a `shot` line is
played into build/dos/NAME.COM
in DOSBox (standard output left on the screen, as when the program is run by
hand), after the programs are brought up to date with cmake. Each run gives
docs/NAME.png:

- a program that moves a few pixels over a plain background (every shot has
  at most MAX_LIT pixels off the background, and they are not all in one
  place) gets a picture of its path: each shot's pixels drawn as dots, later
  shots brighter, the last at the pixel's own colour, cropped around the path
  with MARGIN pixels to spare and enlarged by a whole factor without
  smoothing, inside a grey border one picture pixel wide;
- any other program gets its last screenshot as DOSBox wrote it.

docs/shots.json records, for each picture, the script it came from and the
SHA-256 of that script's text and of the picture, so that a test can tell
when a script has changed since its picture was made; the test dosbox.shots
also makes every picture again from the program as it is and compares it
with the one in docs/ (differences below). A picture made again that shows
nothing new (only what the run's timing decides) leaves the old one and its
entry as they were, unless --force. With PROGRAM names only those are made again; the other
entries are kept. The raw screenshots and run directories stay under
build/shots/NAME/.
"""

import argparse
import collections
import concurrent.futures
import dataclasses
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
import dosrun  # noqa: E402
import png  # noqa: E402
import pngwrite  # noqa: E402

DEMOS = ROOT / "demos"
EXAMPLES = ROOT / "examples"   # the SDK's examples: their scripts too
DOCS = ROOT / "docs"
MANIFEST = DOCS / "shots.json"
BUILD = ROOT / "build"
RUNS = BUILD / "shots"

MAX_LIT = 4        # pixels off the background in one shot of a mover, at most
MARGIN = 6         # screen pixels of background around the path
LONG_SIDE = 400    # picture pixels the longer side of the path may take, at most
MAX_SCALE = 12
DIMMEST = 0.4      # the first shot's dot, as a fraction of the way to full colour
BORDER = (96, 96, 96)
RUN_TIMEOUT = 120  # seconds one demonstration may take in DOSBox


def rel(path):
    return Path(path).resolve().relative_to(ROOT).as_posix()


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def shot_count(script):
    """The number of `shot` lines of a key script file (ScriptError for a bad line)."""
    return sum(op == "shot" for _, op, _ in dosrun.parse_script(Path(script)))


def demo_scripts():
    """The demonstration scripts with at least one `shot` line, by program name."""
    found = {}
    for script in sorted([*DEMOS.glob("*/*.keys"), *EXAMPLES.glob("*/*.keys")]):
        if shot_count(script):
            name = script.stem.lower()
            if name in found:
                raise SystemExit(f"two scripts for {name}: {rel(found[name])} and {rel(script)}")
            found[name] = script
    return found


# ---------------------------------------------------------------- the path picture

@dataclasses.dataclass
class PathPicture:
    width: int
    height: int
    rows: list          # picture rows: palette indices, or RGB triples if palette is None
    palette: list
    crop: tuple         # (x, y, width, height) of the screen area shown
    scale: int          # picture pixels per screen pixel, each way
    positions: list     # for each shot, the [x, y] of its pixels off the background

    def encode(self):
        return pngwrite.encode(self.width, self.height, self.rows, self.palette)


def _background(img):
    counts = collections.Counter(img.pixel(x, y) for y in range(img.height) for x in range(img.width))
    return counts.most_common(1)[0][0]


def _lit(img, background, limit):
    """(x, y, colour) of every pixel off the background, or None past `limit`."""
    found = []
    for y in range(img.height):
        for x in range(img.width):
            c = img.pixel(x, y)
            if c != background:
                found.append((x, y, c))
                if len(found) > limit:
                    return None
    return found


def compose_path(images):
    """The path picture of a mover's screenshots (png.Image, in shot order), or
    None when they are not a mover's: fewer than two, of different sizes, one
    with more than MAX_LIT pixels off the background, or no movement at all.
    A shot caught between an erase and a redraw may show no pixel, or the old
    and the new place at once: both are places the pixel has been."""
    if len(images) < 2 or len({(i.width, i.height) for i in images}) != 1:
        return None
    background = _background(images[0])
    frames = []
    for img in images:
        lit = _lit(img, background, MAX_LIT)
        if lit is None:
            return None
        frames.append(lit)
    places = {(x, y) for frame in frames for x, y, _ in frame}
    if len(places) < 2:
        return None

    w, h = images[0].width, images[0].height
    x0 = max(0, min(x for x, _ in places) - MARGIN)
    y0 = max(0, min(y for _, y in places) - MARGIN)
    x1 = min(w - 1, max(x for x, _ in places) + MARGIN)
    y1 = min(h - 1, max(y for _, y in places) + MARGIN)
    cw, ch = x1 - x0 + 1, y1 - y0 + 1
    scale = max(1, min(MAX_SCALE, LONG_SIDE // max(cw, ch)))

    palette, index, cells = [background, BORDER], {}, {}
    last = len(frames) - 1
    for i, frame in enumerate(frames):
        level = DIMMEST + (1 - DIMMEST) * i / last
        for x, y, c in frame:
            colour = tuple(round(b + (v - b) * level) for b, v in zip(background, c))
            if colour not in index:
                index[colour] = len(palette)
                palette.append(colour)
            cells[(x, y)] = index[colour]   # a later shot drawn over an earlier one

    def row(sy):
        out = [1]
        for sx in range(x0, x1 + 1):
            out += [cells.get((sx, sy), 0)] * scale
        return out + [1]

    width = cw * scale + 2
    rows = [[1] * width]
    for sy in range(y0, y1 + 1):
        rows += [row(sy)] * scale
    rows.append([1] * width)
    if len(palette) > 256:
        rows = [[v for i in r for v in palette[i]] for r in rows]
        palette = None
    return PathPicture(width, len(rows), [bytes(r) for r in rows], palette,
                       (x0, y0, cw, ch), scale, [[[x, y] for x, y, _ in f] for f in frames])


# ---------------------------------------------------------------- building and running

def build(names, jobs):
    """Brings build/dos/NAME.COM up to date for each program, as ./run does."""
    if not (BUILD / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD)], check=True,
                       stdout=subprocess.DEVNULL)
    targets = [n.upper() for n in names]
    p = subprocess.run(["cmake", "--build", str(BUILD), "-j", str(jobs), "--target", *targets],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        sys.stderr.write(p.stdout[-4000:])
        raise SystemExit(f"building {' '.join(targets)} failed")


def make(name, script, dos_dir=None, runs=RUNS):
    """Plays one script on the program in dos_dir (default build/dos), the
    run's files under runs/NAME; returns (manifest entry, picture bytes,
    seconds) or raises RuntimeError saying what went wrong."""
    t0 = time.monotonic()
    com = Path(dos_dir or BUILD / "dos") / f"{name.upper()}.COM"
    if not com.exists():
        raise RuntimeError(f"{com} was not built")
    outdir = Path(runs) / name
    shutil.rmtree(outdir, ignore_errors=True)
    outdir.mkdir(parents=True)
    text = script.read_bytes()
    wanted = shot_count(script)
    r = dosrun.run(str(com), keys=text.decode("utf-8"), redirect=False, timeout=RUN_TIMEOUT,
                   outdir=str(outdir))
    if r.timed_out or r.status is None:
        raise RuntimeError(f"{name} did not end:\n{r.log}")
    if r.status != 0:
        raise RuntimeError(f"{name} ended with status {r.status}:\n{r.log}")
    if len(r.shots) != wanted:
        raise RuntimeError(f"{name}: {len(r.shots)} screenshots of {wanted}:\n{r.log}")

    images = [png.read(p) for p in r.shots]
    path = compose_path(images)
    entry = {
        "picture": f"docs/{name}.png",
        "script": rel(script),
        "script_sha256": hashlib.sha256(text).hexdigest(),
        "program": com.name,
        "shots": wanted,
    }
    if path is not None:
        data = path.encode()
        entry.update(kind="path", size=[path.width, path.height], crop=list(path.crop),
                     scale=path.scale, positions=path.positions)
    else:
        data = Path(r.shots[-1]).read_bytes()
        entry.update(kind="screenshot", size=[images[-1].width, images[-1].height])
    entry["picture_sha256"] = hashlib.sha256(data).hexdigest()
    return entry, data, time.monotonic() - t0


# ---------------------------------------------------------------- a picture made again

# DOSBox draws text in its fixed 8 x 16 font and mode 13h as it is, so a
# screenshot made again is the same pixels but for what the run's timing
# decides. In every text picture that is the cursor's blink: lines 13 and 14
# of its cell, drawn or not as the shot catches them, in one cell. The rest,
# by program: in VARIES text cells (row, column, rows, columns), anything;
# in SHIFTS areas of a mode 13h picture (x, y, width, height), a pixel whose
# colour each picture has within `reach` pixels of it (a shape moved a
# little); each with its reason.
CELL = (8, 16)
TEXT_SIZE = (640, 400)
CURSOR_LINES = (13, 14)
VARIES = {
    "keyview": [
        ((10, 16, 1, 3), "CTRL's state, which the shot's own CTRL (DOSBox's CTRL+F5) may have reached"),
        ((13, 0, 12, 80), "the events: the milliseconds between them, and a shot may catch the list "
                          "while it scrolls"),
    ],
}
SHIFTS = {
    "tron": [
        ((2, 12, 316, 186), 6, "inside the walls: the steering keys come on the host's timing, against "
                               "the game's 35 steps a second, so a trail turns a step or two early or "
                               "late (2 pixels a step)"),
    ],
}


def _near(img, x, y, colour, reach):
    return any(img.pixel(u, v) == colour
               for v in range(max(0, y - reach), min(img.height, y + reach + 1))
               for u in range(max(0, x - reach), min(img.width, x + reach + 1)))


def _shifted(name, old, new, x, y):
    """Whether the pixel at x, y differs only as a shape moved a little
    within one of the program's SHIFTS areas."""
    for (ax, ay, aw, ah), reach, _ in SHIFTS.get(name, []):
        if ax <= x < ax + aw and ay <= y < ay + ah:
            return (_near(new, x, y, old.pixel(x, y), reach)
                    and _near(old, x, y, new.pixel(x, y), reach))
    return False


def _path_facts(entry, img):
    """What a path picture shows whatever the run's timing: the pixel's place
    in the first shot (before any key), the background and the colour of the
    pixel in the last shot."""
    x0, y0, _, _ = entry["crop"]
    scale = entry["scale"]

    def at(place):
        return img.pixel(1 + (place[0] - x0) * scale, 1 + (place[1] - y0) * scale)
    return {"first place": entry["positions"][0], "background": _background(img),
            "colour": sorted({at(p) for p in entry["positions"][-1]})}


def differences(name, old_entry, old_png, new_entry, new_png):
    """What a picture made again (new_entry and its PNG bytes, from make)
    shows that the one kept (old_entry, old_png) does not, beyond what the
    run's timing decides (VARIES, the cursor's blink, a mover's path): a
    list of sentences, empty when they agree."""
    old, new = png.decode(old_png), png.decode(new_png)
    if old_entry["kind"] != new_entry["kind"]:
        return [f"a {new_entry['kind']} picture now, a {old_entry['kind']} one before"]
    if old_entry["kind"] == "path":
        a, b = _path_facts(old_entry, old), _path_facts(new_entry, new)
        return [f"{k}: {b[k]} now, {a[k]} before" for k in a if a[k] != b[k]]
    if (old.width, old.height) != (new.width, new.height):
        return [f"{new.width} x {new.height} now, {old.width} x {old.height} before"]
    cw, ch = CELL if (old.width, old.height) == TEXT_SIZE else (1, 1)
    allowed = set()
    for (row, col, rows, cols), _ in VARIES.get(name, []):
        allowed |= {(r, c) for r in range(row, row + rows) for c in range(col, col + cols)}
    cells = {}  # cell -> lines of it that differ
    for y in range(old.height):
        for x in range(old.width):
            if old.pixel(x, y) != new.pixel(x, y) and not (cw == 1 and _shifted(name, old, new, x, y)):
                cells.setdefault((y // ch, x // cw), set()).add(y % ch)
    cells = {c: lines for c, lines in cells.items() if c not in allowed}
    if cw > 1:
        blink = [c for c, lines in cells.items() if lines <= set(CURSOR_LINES)]
        if len(blink) == 1:
            del cells[blink[0]]
    if not cells:
        return []
    unit = "text cell" if cw > 1 else "pixel"
    where = ", ".join(f"{r},{c}" for r, c in sorted(cells)[:12])
    more = f" and {len(cells) - 12} more" if len(cells) > 12 else ""
    return [f"{len(cells)} {unit}{'s' if len(cells) != 1 else ''} differ (row,column: {where}{more})"]


def load_manifest():
    try:
        return {e["script"]: e for e in json.loads(MANIFEST.read_text())["pictures"]}
    except FileNotFoundError:
        return {}


def write_manifest(entries):
    doc = {"made_by": "tools/shots.py",
           "pictures": sorted(entries.values(), key=lambda e: e["picture"])}
    tmp = MANIFEST.with_suffix(".json.tmp")
    text = json.dumps(doc, indent=1)
    # Lists of numbers (sizes, crops, places), then each shot's places, on one line.
    for inner in (r"[-\d.,\s]+?", r"(?:\[[^\[\]]*\][,\s]*)+?"):
        text = re.sub(r"\[\s+(" + inner + r")\s+\]",
                      lambda m: "[" + re.sub(r"\s+", " ", m.group(1)).strip() + "]", text)
    tmp.write_text(text + "\n")
    os.replace(tmp, MANIFEST)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("programs", nargs="*", metavar="PROGRAM",
                    help="make only these pictures (default: every script with a shot line)")
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                    help="DOSBox runs at once (default: the cores this process may use)")
    ap.add_argument("--force", action="store_true",
                    help="write every picture made, even one that shows nothing new")
    a = ap.parse_args(argv)
    t0 = time.monotonic()

    scripts = demo_scripts()
    chosen = [n.lower() for n in a.programs] or list(scripts)
    unknown = [n for n in chosen if n not in scripts]
    if unknown:
        raise SystemExit(f"no demonstration script with a shot line for: {' '.join(unknown)} "
                         f"(those with one: {' '.join(scripts)})")
    jobs = max(1, min(a.jobs, len(chosen)))
    build(chosen, max(1, a.jobs))

    entries = load_manifest()
    # Scripts that no longer take a screenshot leave the manifest.
    shipped = {rel(s) for s in scripts.values()}
    for key in [k for k in entries if k not in shipped]:
        print(f"{key}: no longer a demonstration script with a shot line; entry dropped")
        del entries[key]

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(make, n, scripts[n]): n for n in chosen}
        for fut in concurrent.futures.as_completed(futures):
            name = futures[fut]
            try:
                entry, data, seconds = fut.result()
            except (RuntimeError, dosrun.ScriptError, OSError) as e:
                failed.append(name)
                print(f"{name}: {e}", file=sys.stderr)
                continue
            picture = ROOT / entry["picture"]
            old = entries.get(entry["script"])
            if (not a.force and old is not None and old["script_sha256"] == entry["script_sha256"] and picture.exists()
                    and sha256(picture) == old["picture_sha256"]
                    and not differences(name, old, picture.read_bytes(), entry, data)):
                print(f"{entry['picture']}: as before (only what the run's timing decides differs), kept")
                continue
            tmp = picture.with_suffix(".png.tmp")
            tmp.write_bytes(data)
            os.replace(tmp, picture)
            entries[entry["script"]] = entry
            detail = (f"path of {len({tuple(p) for f in entry['positions'] for p in f})} places, "
                      f"x{entry['scale']}" if entry["kind"] == "path" else "last screenshot")
            print(f"{entry['picture']}: {entry['size'][0]} x {entry['size'][1]}, {detail}, "
                  f"from {entry['script']} ({entry['shots']} shot{'s' if entry['shots'] != 1 else ''}, {seconds:.1f} s)")
    write_manifest(entries)
    print(f"{len(chosen) - len(failed)} of {len(chosen)} pictures made in "
          f"{time.monotonic() - t0:.1f} s ({jobs} at once); manifest {rel(MANIFEST)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
