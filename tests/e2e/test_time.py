"""TIMETEST.COM (tests/dos/timetest.c): time() called without pause across
midnight. DOS moves its date on when it first reads the clock after midnight,
inside the time call that follows a date call: read the other way round or
not read again, the old date would meet the new day's time, a day back."""

import unittest

from common import lines, only_on, run

# (the day before, the day after): into a new year and century, into and
# out of the leap day of 2000.
DAYS = [("1999-12-31", "2000-01-01"), ("2000-02-28", "2000-02-29"),
        ("2000-02-29", "2000-03-01"), ("2099-12-31", "2100-01-01")]


# DOSBox's DOS does not set its clock (int 21h function 2Dh is taken and
# ignored): there the test cannot bring midnight about.
@only_on("qemu", "bochs")
class Midnight(unittest.TestCase):
    def test_time_never_goes_back_across_midnight(self):
        r = run("TIMETEST", timeout=60)
        self.assertEqual(r.status, 0)
        out = [line.split() for line in lines(r.stdout) if line.startswith("midnight ")]
        self.assertEqual([w[1] for w in out], [d for d, _ in DAYS])
        for (day, after), w in zip(DAYS, out):
            with self.subTest(day):
                calls, back, outside, crossed = map(int, w[2:6])
                self.assertGreater(calls, 100)  # called many times over the second
                self.assertEqual((back, outside), (0, 0), "a time() a day back, or out of 23:59:59..00:00:01")
                self.assertEqual(crossed, 1)
                self.assertEqual(w[6], after)  # DOS's own date moved on


if __name__ == "__main__":
    unittest.main()
