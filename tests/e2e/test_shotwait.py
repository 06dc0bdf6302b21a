"""A `shot` in a key script shows every key above it: the runner waits until
the program has caught up (tools/README.md says how each machine decides).
KEYBUF t (tests/dos/keybuf.cpp) draws once a BIOS tick, as a game's loop
does, so a picture taken as soon as the keys are sent misses the last ones."""

import unittest

from common import TEXT_SHOT_SIZE, png, run, screen_text


class ShotWaits(unittest.TestCase):
    def test_a_shot_right_after_keys_shows_every_one(self):
        # 10 keys typed as fast as the runner sends them (fewer than the
        # BIOS's buffer holds from one tick to the next), a shot at once,
        # another a second later: the first shows every key already, so the
        # two differ at most in the cursor's cell (its blink).
        text = "abcdefghij"
        r = run("KEYBUF", args="t", keys=f"type {text}\nshot\nwait 1000\nshot\ntap Escape\n",
                redirect=False)
        self.assertEqual(r.status, 0)
        self.assertEqual(screen_text(r)[0], text)
        first, second = (png.read(p) for p in r.shots)
        self.assertEqual((first.width, first.height), TEXT_SHOT_SIZE)
        self.assertEqual((second.width, second.height), TEXT_SHOT_SIZE)
        differ = [(x, y) for y in range(first.height) for x in range(first.width)
                  if first.pixel(x, y) != second.pixel(x, y)]
        if differ:
            cell_w = TEXT_SHOT_SIZE[0] // 80
            cells = sorted({(x // cell_w, y // 16) for x, y in differ})
            # The cursor's cell alone, right after the text.
            self.assertEqual(cells, [(len(text), 0)], "the first shot missed keys")


if __name__ == "__main__":
    unittest.main()
