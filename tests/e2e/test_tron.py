"""The game in examples/tron as its user has it: built from the installed SDK
with CMake and with make (the same program both ways), then played twice
from a key script on the machine under test and stopped by the chord once.
Checked: both players steer at the same moment, the pause holds the picture
still and a held P pauses once, the winner's name typed with SHIFT and
BACKSPACE, the score file TRON.HI beside the program after each run (the
second run reads the first's), and the chord ending the game in the middle
with the file untouched and interrupt 9 given back."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from common import DOS_DIR, PC, ROOT, dosrun, mode13h

# The drive the runner puts extra files on.
EXTRA_DRIVE = {"dosbox": "D:", "qemu": "A:", "bochs": "A:", "web": "D:"}[PC]
BUILD = Path(os.environ.get("KBISR_BUILD_DIR", ROOT / "build"))

# Both cycles start heading for each other, player 1 (yellow, W A S D) at
# cell (40, 70), player 2 (cyan, arrows) at (120, 30), in cells of 2 x 2
# pixels. The script pauses with a 1.2 s hold of P (some 20 repeats), resumes,
# then both players press "down" together: player 1 meets the bottom wall 29
# cells later, player 2, 40 rows higher, has 69 to go and wins. The winner
# types "Anx", BACKSPACE, "n".
PLAY = """wait 500
tap space
wait 400
hold p 1200
shot
wait 600
shot
tap p
wait 200
down s
down Down
wait 1500
up s
up Down
shot
type Anx
tap BackSpace
type n
tap Return
waitexit
"""
# The chord in the middle of a round.
STOP = """wait 500
tap space
wait 500
chord ctrl+alt+Delete
waitexit
"""
P1_START = (80, 140)   # pixels
P2_START = (240, 60)


def sh(*cmd, cwd=None):
    p = subprocess.run([str(c) for c in cmd], cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=300)
    if p.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, cmd))} failed:\n{p.stdout.decode()}")
    return p.stdout.decode()


class Tron(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="kbisr-tron-"))
        try:
            cls.build_and_play()
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def build_and_play(cls):
        prefix = cls.tmp / "sdk"
        sh("cmake", "--install", BUILD, "--prefix", prefix)
        example = prefix / "share/kbisr/examples/tron"
        shutil.copytree(example, cls.tmp / "cm")
        sh("cmake", "-S", cls.tmp / "cm", "-B", cls.tmp / "cm/build",
           f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_CXX_COMPILER=g++")
        sh("cmake", "--build", cls.tmp / "cm/build")
        shutil.copytree(example, cls.tmp / "mk")
        sh("make", "-C", cls.tmp / "mk", f"KBISR={prefix}")
        cls.built = [(cls.tmp / "cm/build/TRON.COM").read_bytes(), (cls.tmp / "mk/TRON.COM").read_bytes()]

        cls.game = cls.tmp / "game"
        cls.game.mkdir()
        (cls.game / "TRON.COM").write_bytes(cls.built[0])
        cls.shots = cls.tmp / "shots"
        cls.runs, cls.files = [], []
        for i in range(2):
            cls.runs.append(dosrun.run(str(cls.game / "TRON.COM"), keys=PLAY, timeout=90, pc=PC,
                                       outdir=str(cls.shots / str(i)), dos_dir=str(DOS_DIR)))
            cls.files.append(cls.score_file())
        vec9 = EXTRA_DRIVE + "\\VEC9.COM"
        cls.stopped = dosrun.run(str(cls.game / "TRON.COM"), keys=STOP, timeout=60, pc=PC,
                                 pre=[vec9], post=[vec9], dos_dir=str(DOS_DIR),
                                 extra_files=[str(DOS_DIR / "VEC9.COM")])
        cls.after_stop = cls.score_file()

    @classmethod
    def score_file(cls):
        f = cls.game / "TRON.HI"
        return f.read_bytes() if f.exists() else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_built_the_same_both_ways(self):
        self.assertEqual(self.built[0], self.built[1])

    def test_rounds_end_with_player_2_winning(self):
        for res in self.runs:
            self.assertEqual(res.status, 0, res.log)
            self.assertFalse(res.timed_out, res.log)
            m = re.search(rb"Player 2 won after (\d+) steps\.", res.stdout)
            self.assertIsNotNone(m, res.stdout)
            # 29 cells down after the turn, and the turn after some steps.
            self.assertGreater(int(m.group(1)), 29, res.stdout)

    def test_pause_holds_the_picture_and_a_held_p_pauses_once(self):
        # Both shots are taken while paused: the first after the 1.2 s hold
        # (with its repeats: a repeat that toggled would have let the round
        # run on, or run it every other repeat), the second 600 ms later.
        for res in self.runs:
            first, second = mode13h(res.shots[0]), mode13h(res.shots[1])
            self.assertEqual(first.rows(), second.rows(), "the picture moved while paused")
            # The round did run before the pause: trails beyond the start cell.
            p1 = first.pixel(*P1_START)
            self.assertEqual(first.pixel(P1_START[0] + 8, P1_START[1]), p1)

    def test_both_players_turned_at_the_same_moment(self):
        for res in self.runs:
            img = mode13h(res.shots[2])
            p1, p2 = img.pixel(*P1_START), img.pixel(*P2_START)
            self.assertNotEqual(p1, p2)
            # Player 1's turn: the right end of its trail on its start row;
            # player 2's: the left end on its own. Each then went down.
            x1 = max(x for x in range(320) if img.pixel(x, P1_START[1]) == p1)
            x2 = min(x for x in range(320) if img.pixel(x, P2_START[1]) == p2)
            self.assertEqual(img.pixel(x1, P1_START[1] + 20), p1)
            self.assertEqual(img.pixel(x2, P2_START[1] + 20), p2)
            steps1 = (x1 - P1_START[0]) // 2
            steps2 = (P2_START[0] - x2) // 2
            # Pressed within a few ms of each other: the same step, or the
            # next when the two bytes fell on either side of a step's look
            # at the queue (28 ms apart).
            self.assertLessEqual(abs(steps1 - steps2), 1, (steps1, steps2))

    def test_the_name_and_the_score_file_across_runs(self):
        scores = []
        for res, data in zip(self.runs, self.files):
            self.assertIsNotNone(data, res.log)
            scores.append(int(re.search(rb"won after (\d+) steps", res.stdout).group(1)))
            # Text lines, best first; the name typed with SHIFT, x taken back.
            want = sorted(scores, reverse=True)
            self.assertEqual(data, b"".join(b"%d Ann\r\n" % s for s in want))
        listing = self.runs[1].stdout
        self.assertIn(b"Best rounds:\r\n", listing)
        self.assertEqual(len(re.findall(rb"\d\. Ann +\d+\r\n", listing)), 2, listing)

    def test_the_chord_ends_the_round_and_gives_interrupt_9_back(self):
        res = self.stopped
        self.assertFalse(res.timed_out, res.log)
        self.assertFalse(res.restarted, res.log)
        self.assertEqual(res.status, 2, res.log)
        self.assertIn(b"stopped by CTRL+ALT+DEL", res.stdout)
        self.assertEqual(self.after_stop, self.files[1])
        before = re.search(rb"VEC9 (\S+)", res.pre[0])
        after = re.search(rb"VEC9 (\S+)", res.post[0])
        self.assertIsNotNone(before, res.pre)
        self.assertIsNotNone(after, res.post)
        self.assertEqual(before.group(1), after.group(1))


if __name__ == "__main__":
    unittest.main()
