"""Shared pieces of the end-to-end tests: where the programs are, one call to
run a program in DOSBox, and readers for what it left behind."""

import os
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOS_DIR = Path(os.environ.get("KBISR_DOS_DIR", ROOT / "build" / "dos"))
sys.path.insert(0, str(ROOT / "tools"))

import dosrun  # noqa: E402
import png  # noqa: E402

VEC9 = "C:\\VEC9.COM"  # prints "VEC9 SSSS:OOOO"


def run(program, keys=None, timeout=60, **kw):
    """Runs build/dos/PROGRAM.COM; a run that does not end in time fails the
    test with the runner's log."""
    com = DOS_DIR / f"{program}.COM"
    if not com.exists():
        raise unittest.SkipTest(f"{com} is not built") if os.environ.get("KBISR_ALLOW_MISSING") else \
            AssertionError(f"{com} is not built")
    r = dosrun.run(str(com), keys=keys, timeout=timeout, **kw)
    if r.timed_out or r.status is None:
        raise AssertionError(f"{program} did not end: {r.log}")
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
