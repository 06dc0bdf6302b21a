"""FARTEST.COM (tests/dos/fartest.c): DOS memory blocks beyond the program's
64 KB, far copies and fills across segment boundaries, the errors DOS gives,
and the PC speaker, switched off by the runtime when the program ends with it
on (port 61h read by a second run of FARTEST afterwards)."""

import unittest

from common import DRIVE, lines, run

ENOMEM, EINVAL = 12, 22


class FarMemory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run("FARTEST", post=[f"{DRIVE}\\FARTEST.COM p"])
        cls.out = [line for line in lines(cls.r.stdout) if line]

    def rest(self, key):
        found = [line[len(key) + 1:] for line in self.out if line.startswith(key + " ")]
        self.assertEqual(len(found), 1, f"lines '{key} ...' in {self.out}")
        return found[0]

    def test_ends_with_exit_success(self):
        self.assertEqual(self.r.status, 0)

    def test_blocks_filled_copied_and_read_back(self):
        # Two blocks above the program, every byte of 2 x 100,000 as meant.
        self.assertEqual(self.rest("block"), "1 0")

    def test_resize_and_the_errors_of_too_much(self):
        self.assertEqual(self.rest("grow"), "0 0")
        self.assertEqual(self.rest("shrink"), "0")
        # Resized past all memory: ENOMEM and the most it could have.
        self.assertEqual(self.rest("toolarge"), f"-1 {ENOMEM} 1")
        # 2 MB: none, ENOMEM, and the largest block reported can be had.
        self.assertEqual(self.rest("alloc-huge"), f"0 {ENOMEM} 1")

    def test_free_and_a_segment_that_is_no_block(self):
        self.assertEqual(self.rest("free"), f"0 0 -1 {EINVAL}")

    def test_speaker_tone_divisors_on_pit_channel_2(self):
        # 1193182 / hz, at most 65535: channel 2 in mode 3 (36h: low then
        # high byte, mode 3, binary), its count never above the divisor and
        # close to it at the top (reads are a few clocks apart, tens on QEMU).
        for hz, divisor in ((1000, 1193), (5, 65535), (20000, 59)):
            with self.subTest(hz=hz):
                status, top = self.rest(f"pit2 {hz}").split()
                self.assertEqual(status, "36")
                self.assertLessEqual(int(top), divisor)
                self.assertGreater(int(top), divisor * 9 // 10 - 2)
        # A tone of 0 Hz is silence: the speaker's data bit off (channel 2's
        # gate, bit 0, as the BIOS left it: set on Bochs).
        self.assertEqual(int(self.rest("tone0")) & 2, 0)

    def test_speaker_on_off_and_off_after_the_end(self):
        # On, off (the data bit clear, the gate as found), on again; after
        # the end the gate is as found too (the run's check of what the
        # program left: common.run).
        on, off, again = map(int, self.rest("speaker").split())
        self.assertEqual((on, off & 2, again), (3, 0, 3))
        post = [line for line in lines(self.r.post[0]) if line]
        self.assertEqual(len(post), 1, post)
        self.assertTrue(post[0].startswith("port61 "), post)
        self.assertEqual(int(post[0].split()[1], 16) & 2, 0, "the speaker left on after the program's end")


if __name__ == "__main__":
    unittest.main()
