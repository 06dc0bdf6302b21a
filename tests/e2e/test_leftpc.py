"""What a program left changed, as the runner reports it after every run
(tools/pcstate.py, from SCRDUMP.COM's state right before and right after the
program): LEAVETST.COM forgets one thing or several. Every other run of the
end-to-end tests (common.run) fails when its program leaves the PC changed."""

import re
import unittest

from common import run

HEX4 = "[0-9A-F]{4}"
# LEAVETST's letters -> what the report says, one pattern per change.
FORGETS = {
    "v": rf"vector 66h {HEX4}:{HEX4} -> 1234:5678",
    # 1000 Hz within the reading's step (DOSBox's readings are up to 30
    # clocks apart: 1193 read as low as 1163, 1026 Hz).
    "t": r"timer rate 18\.2 Hz -> (9[89]\d|10[0-3]\d) Hz \(divisor about 65536 -> \d+\)",
    "m": r"8259 mask \(port 21h\) [0-9A-F]{2}h -> [0-9A-F]{2}h",
    "s": r"speaker (off|bits 01b) -> on \(port 61h [0-9A-F]{2}h -> [0-9A-F]{2}h\)",
    "k": r"40:17h [0-9A-F]{2}h -> [0-9A-F]{2}h \(\+left SHIFT held\)",
}


class LeftChanged(unittest.TestCase):
    def test_each_forgotten_cleanup_is_named(self):
        for letters in ("", "v", "t", "m", "s", "k", "vtmsk"):
            with self.subTest(letters=letters):
                r = run("LEAVETST", args=letters, files_to=False, left=[".*"])
                self.assertEqual(r.status, 0)
                self.assertEqual(len(r.pc_changes), len(letters), r.pc_changes)
                for letter in letters:
                    self.assertTrue(any(re.fullmatch(FORGETS[letter], c) for c in r.pc_changes),
                                    (letter, r.pc_changes))


if __name__ == "__main__":
    unittest.main()
