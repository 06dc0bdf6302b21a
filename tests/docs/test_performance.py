"""docs/performance.md against what ./bench.sh writes now: the bench is run
into a file of its own (on the build in $KBISR_BUILD_DIR) and the two pages
must agree but for the delay measured in DOSBox, which follows the host's
timing and is not the page's to keep."""

import difflib
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KBISR_BUILD_DIR", ROOT / "build"))
PAGE = ROOT / "docs" / "performance.md"
REMAKE = "run ./bench.sh to write it again"
BENCH_TIMEOUT = 240  # seconds; it takes about 5 on an idle machine

# What a run of delay(10) x 100 measures: its milliseconds, its error and
# whether that met the target vary from run to run; the rest of the line stays.
VARIES = [
    (re.compile(r"delay 10 x 100: [\d.]+ ms, error [-+]?[\d.]+ %"), "delay 10 x 100: (measured)"),
    (re.compile(r"(met|missed):\s+delay\(10\) x 100 within 1 % of one second \(error [-+]?[\d.]+ %\)"),
     "(met or missed): delay(10) x 100 within 1 % of one second (measured)"),
]


def normalised(text):
    for pattern, repl in VARIES:
        text = pattern.sub(repl, text)
    return text


class Normalised(unittest.TestCase):
    def test_only_the_delay_measured_is_set_aside(self):
        cases = [
            ("    delay 10 x 100: 1003.5 ms, error +0.35 %", "    delay 10 x 100: 999.0 ms, error -0.10 %", True),
            ("  met:    delay(10) x 100 within 1 % of one second (error +0.35 %)",
             "  missed: delay(10) x 100 within 1 % of one second (error +1.20 %)", True),
            ("  met:    delay(10) x 100 within 1 % of one second (error +0.35 %)",
             "  met:    delay(10) x 100 within 2 % of one second (error +0.35 %)", False),
            ("  met:    delay(10) x 100 within 1 % of one second (error +0.35 %)",
             "  met:    delay(10) x 100 within 1 % of one second (error -0.90 %)", True),
            ("| make 1Eh, exclusive | PIXMOVE | 51 | 30 |", "| make 1Eh, exclusive | PIXMOVE | 52 | 30 |", False),
            ("| libkbisr.a | 8007 | 1532 | 3024 |", "| libkbisr.a | 9071 | 1533 | 3056 |", False),
            ("    PTEST t failed: no output", "    delay 10 x 100: 1003.5 ms, error +0.35 %", False),
            ("  ok:     the delay measurement in DOSBox (PTEST t ran)",
             "  FAILED: the delay measurement in DOSBox (no output)", False),
        ]
        for a, b, same in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(normalised(a) == normalised(b), same)


class Page(unittest.TestCase):
    def test_the_page_is_what_the_bench_writes_now(self):
        self.assertTrue(PAGE.exists(), f"{PAGE} is missing: {REMAKE}")
        with tempfile.TemporaryDirectory() as tmp:
            fresh = Path(tmp) / "performance.md"
            p = subprocess.run([str(ROOT / "bench.sh"), "--build", str(BUILD), "--page", str(fresh)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=BENCH_TIMEOUT)
            self.assertEqual(p.returncode, 0, f"./bench.sh failed:\n{p.stdout[-4000:]}")
            new = normalised(fresh.read_text()).splitlines()
        old = normalised(PAGE.read_text()).splitlines()
        diff = "\n".join(difflib.unified_diff(old, new, "docs/performance.md", "./bench.sh now",
                                              lineterm="", n=1))
        if old != new:
            self.fail(f"docs/performance.md is stale: {REMAKE}\n{diff[:6000]}")


if __name__ == "__main__":
    unittest.main()
