"""Shared pieces of the end-to-end tests: where the programs are, one call to
run a program on the machine under test, and readers for what it left behind.

The machine is $KBISR_PC: "dosbox" (the default), "qemu" (FreeDOS on
SeaBIOS in QEMU) or "bochs" (FreeDOS on Bochs's own BIOS); a test that means
something on some machines only is marked with only_on(...)."""

import os
import re
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOS_DIR = Path(os.environ.get("KBISR_DOS_DIR", ROOT / "build" / "dos"))
sys.path.insert(0, str(ROOT / "tools"))

import dosrun  # noqa: E402
import png  # noqa: E402

PC = os.environ.get("KBISR_PC", "dosbox")
if PC not in dosrun.PCS:
    raise RuntimeError(f"KBISR_PC={PC!r}: one of {', '.join(dosrun.PCS)}")
# The drive that holds the programs: DOSBox mounts a copy of their directory
# as C:, on QEMU and Bochs they are copied onto the boot floppy.
DRIVE = {"dosbox": "C:", "qemu": "A:", "bochs": "A:", "web": "C:"}[PC]

# Test programs of ours (tests/dos), run before or after a program.
VEC9 = DRIVE + "\\VEC9.COM"          # prints "VEC9 SSSS:OOOO"
KEYBUF = DRIVE + "\\KEYBUF.COM"      # fills the BIOS keyboard buffer ("s") or reports
                                     # what DOS console input holds ("p" now, "w" within 3 s)
DOSBREAK = DRIVE + "\\DOSBREAK.COM"  # stays resident, raises console breaks as DOS
                                     # does ("r" reports)


# What differs between the machines, as the tests see it.
# The text of DOS's `pause` (DOSBox's shell, FreeCOM).
PAUSE_TEXT = {"dosbox": b"Press any key to continue.\r\n", "web": b"Press any key to continue.\r\n",
              "qemu": b"Press any key to continue . . .\r\n",
              "bochs": b"Press any key to continue . . .\r\n"}[PC]
# Bytes a `shot` adds to the keyboard stream: DOSBox's CTRL+F5 passes CTRL's
# make and break on; QEMU's screendump and Bochs's frame buffer add none.
SHOT_BYTES = {"dosbox": [0x1D, 0x9D], "qemu": [], "bochs": [], "web": []}[PC]
# A text-mode screenshot: DOSBox draws the 8 x 16 font, QEMU and Bochs the
# 9 x 16 one.
TEXT_SHOT_SIZE = {"dosbox": (640, 400), "qemu": (720, 400), "bochs": (720, 400),
                  "web": (640, 400)}[PC]
# CTRL+Pause (CTRL+BREAK): DOSBox and Bochs send the Pause sequence between
# CTRL's make and break, as for Pause alone; a real keyboard (and QEMU's)
# sends E0h 46h E0h C6h.
CTRL_BREAK_BYTES = {"dosbox": [0x1D, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x9D],
                    "qemu": [0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D],
                    "bochs": [0x1D, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x9D],
                    "web": [0x1D, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x9D]}[PC]
# White (colour 15 of the default palette) in a mode 13h screenshot: DOSBox
# and QEMU turn the DAC's 6 bits into 8 as 63 -> 255, Bochs by a shift,
# 63 -> 252.
WHITE = {"dosbox": (255, 255, 255), "qemu": (255, 255, 255), "bochs": (252, 252, 252),
         "web": (255, 255, 255)}[PC]


def mode13h(path):
    """A mode 13h screenshot at 320 x 200: DOSBox's as it is (palette), QEMU's
    and Bochs's 640 x 400 ones with every pixel doubled, halved (RGB).
    AssertionError for any other image."""
    img = png.read(path)
    if PC in ("qemu", "bochs") and (img.width, img.height) == (640, 400):
        try:
            img = img.halved()
        except png.PNGError as e:
            raise AssertionError(f"{path}: not mode 13h ({e})")
    assert (img.width, img.height) == (320, 200), f"{path}: not mode 13h"
    return img


def only_on(*pcs):
    """Marks a test (method or class) that means something on these machines
    only; elsewhere it is skipped, saying so."""
    for pc in pcs:
        if pc not in dosrun.PCS:
            raise ValueError(f"no such machine: {pc!r}")
    return unittest.skipUnless(PC in pcs, f"only on {' and '.join(pcs)}, not {PC}")


def require_built(*names):
    """Fails (skips under KBISR_ALLOW_MISSING) when a program is not built."""
    for name in names:
        if not (DOS_DIR / name).exists():
            if os.environ.get("KBISR_ALLOW_MISSING"):
                raise unittest.SkipTest(f"{DOS_DIR / name} is not built")
            raise AssertionError(f"{DOS_DIR / name} is not built")


# What a run may leave changed when its keys toggle the locks: their states
# in 40:17h and the lights' bits in 40:97h, as the user set them.
LOCKS = (r"40:17h [0-9A-F]{2}h -> [0-9A-F]{2}h \((?:[+-](?:SCROLL|NUM|CAPS) LOCK on(?:, )?)+\)",
         r"40:97h [0-9A-F]{2}h -> [0-9A-F]{2}h \((?:[+-](?:SCROLL|NUM|CAPS) LOCK light(?:, )?)+\)")


def run(program, keys=None, timeout=60, left=(), **kw):
    """Runs build/dos/PROGRAM.COM; a run that does not end in time fails the
    test with the runner's log, and so does one that leaves the PC changed
    (Result.pc_changes) but for the changes matched whole by a pattern of
    left."""
    require_built(f"{program}.COM", *(["QEMUCTL.COM"] if PC in ("qemu", "bochs") else []))
    com = DOS_DIR / f"{program}.COM"
    r = dosrun.run(str(com), keys=keys, timeout=timeout, pc=PC, **kw)
    if r.restarted:
        raise AssertionError(f"{program}: the machine restarted: {r.log}")
    if r.timed_out or r.status is None:
        raise AssertionError(f"{program} did not end: {r.log}")
    if r.pc_changes is None:
        raise AssertionError(f"{program}: what it left changed is not known: {r.log}")
    if keys and re.search(r"(Caps|Num|Scroll)_Lock", keys if isinstance(keys, str) else "\n".join(keys)):
        left = tuple(left) + LOCKS  # the script's keys toggled a lock
    stray = [c for c in r.pc_changes if not any(re.fullmatch(p, c) for p in left)]
    if stray:
        raise AssertionError(f"{program} {kw.get('args', '')!r} left the PC changed: {stray}\n"
                             f"keys: {keys!r}")
    return r


def lines(data):
    """The text of a redirected standard output, split at CR LF; a final
    unterminated line is kept."""
    text = data.decode("cp437")
    parts = text.split("\r\n")
    return parts


def vec9(output):
    """The vector printed by VEC9.COM."""
    text = output.decode("ascii").strip()
    assert text.startswith("VEC9 "), text
    return text[5:]


def screen_text(r):
    """The text screen after the run, rows without trailing blanks."""
    assert r.screen is not None, "no screen dump (SCRDUMP.COM missing?)"
    return [row.rstrip() for row in r.screen]
