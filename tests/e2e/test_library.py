"""The library on the real interrupt path, through KBTEST.COM (basic
variant) and KBTESTX.COM (extended variant)."""

import re
import unittest

from common import KEYBUF, VEC9, lines, run, vec9

TYPED = "type ab\ntap Return\ntap KP_Enter\nwait 200\ntap Escape\n"


def report(r):
    """The KBTEST report as a dict: before, at end, after, end, a, enter, dos, post."""
    d = {}
    for line in lines(r.stdout):
        for key in ("before", "at end", "after", "end", "dos:", "post:", "shifts", "entry"):
            if line.startswith(key + ("" if key.endswith(":") else " ")):
                d[key.rstrip(":")] = line[len(key):].strip()
        if line.startswith("a "):
            _, a, _, enter = line.split()
            d["a"], d["enter"] = int(a), int(enter)
    return d


class Library(unittest.TestCase):
    def check_vectors(self, r, d):
        self.assertEqual(r.status, 0)
        before = vec9(r.pre[0])
        self.assertEqual(d["before"], before)
        self.assertEqual(d["after"], before)        # kb_remove gave it back
        self.assertEqual(vec9(r.post[0]), before)   # and so it stays after the program

    def test_chaining_keys_reach_dos_while_recorded(self):
        for prog, both_enters in (("KBTEST", 1), ("KBTESTX", 129)):
            with self.subTest(prog):
                r = run(prog, args="c", keys=TYPED, pre=[VEC9], post=[VEC9])
                d = report(r)
                self.check_vectors(r, d)
                self.assertNotEqual(d["at end"], d["before"])   # hooked while running
                self.assertEqual(d["end"], "esc")
                self.assertEqual(d["dos"], "61 62 0D 0D 1B")   # both ENTER keys give 13
                self.assertEqual(d["a"], 1)
                self.assertEqual(d["enter"], both_enters)

    def test_exclusive_keys_do_not_reach_dos(self):
        for prog, both_enters in (("KBTEST", 1), ("KBTESTX", 129)):
            with self.subTest(prog):
                r = run(prog, args="x", keys=TYPED, pre=[VEC9], post=[VEC9])
                d = report(r)
                self.check_vectors(r, d)
                self.assertEqual(d["end"], "esc")
                self.assertEqual(d["dos"], "")
                self.assertEqual(d["a"], 1)
                self.assertEqual(d["enter"], both_enters)

    def test_extended_variant_tells_the_enter_keys_apart(self):
        for key, basic, extended in (("KP_Enter", 1, 128), ("Return", 1, 1)):
            for prog, want in (("KBTEST", basic), ("KBTESTX", extended)):
                with self.subTest(prog=prog, key=key):
                    r = run(prog, args="x", keys=f"tap {key}\nwait 200\ntap Escape\n")
                    self.assertEqual(report(r)["enter"], want)

    def test_hard_abort_gives_the_keyboard_back(self):
        for prog in ("KBTEST", "KBTESTX"):
            for mode in ("c", "x"):
                for last in ("Delete", "Escape"):
                    with self.subTest(prog=prog, mode=mode, chord=last):
                        keys = f"chord ctrl+alt+{last}\nwait 500\ntap z\n"
                        r = run(prog, args=mode, keys=keys, pre=[VEC9], post=[VEC9])
                        d = report(r)
                        self.check_vectors(r, d)
                        self.assertEqual(d["end"], "abort")
                        # The handler had already put the previous vector back.
                        self.assertEqual(d["at end"], d["before"])
                        # The completing key never reached DOS; a key typed
                        # afterwards does.
                        self.assertEqual(d["dos"], "")
                        self.assertEqual(d["post"], "7A")

    def test_console_break_while_hooked_is_ignored(self):
        r = run("KBTEST", args="b", pre=[VEC9], post=[VEC9])
        out = lines(r.stdout)
        self.assertIn("continued after break", out)
        d = report(r)
        self.check_vectors(r, d)
        self.assertNotEqual(d["at end"], d["before"])


class BiosFlags(unittest.TestCase):
    def test_shift_state_after_exclusive_mode(self):
        # The BIOS sees no byte while the handler has the keyboard: a SHIFT
        # released then must not stay held for it (the prompt would type
        # capitals), and one still held at the end must read as held. A key
        # typed after the program has ended shows what DOS makes of it.
        for name, mode, keys, shifts, typed in (
                ("held before, released inside", "w",
                 "down shift\nwait 300\nup shift\nwait 200\ntap Escape\nwaitexit\ntap a\n", "00", "61"),
                ("pressed inside, held at the end", "x",
                 "wait 300\ndown shift\nwait 200\ntap Escape\nwaitexit\ntap a\nup shift\n", "02", "41")):
            with self.subTest(name):
                r = run("KBTEST", args=mode, keys=keys, pre=[VEC9], post=[VEC9, f"{KEYBUF} w"])
                d = report(r)
                self.check_vectors(r, d)
                self.assertEqual(d["end"], "esc")
                self.assertEqual(d["shifts"], shifts)
                self.assertEqual(r.post[1], f"pending: {typed}\r\n".encode())

    check_vectors = Library.check_vectors


class Entry(unittest.TestCase):
    def test_handler_sets_up_es_and_the_direction_flag(self):
        # The main loop spends nearly all its time with ES = B800h and the
        # direction flag set (each stretch lasts until the BIOS's next timer
        # tick); every callback must still find ES = DS and the flag clear
        # (GCC's code, `struct x = {}` among it, relies on both). The keys
        # must have interrupted that stretch, or a handler without its own
        # ES and CLD would pass too: on FreeDOS in QEMU a short stretch left
        # nearly every interrupt to land in the DOS call beside it.
        r = run("KBTEST", args="e", keys="type abcdefgh\nwait 200\ntap Escape\n")
        d = report(r)
        self.assertEqual(d["end"], "esc")
        m = re.fullmatch(r"(\d+) of (\d+) bad, (\d+) in the stretch", d["entry"])
        self.assertIsNotNone(m, d["entry"])
        bad, total, stretch = map(int, m.groups())
        self.assertEqual(bad, 0)
        self.assertGreaterEqual(total, 17)  # 8 taps, press and release, and ESC
        self.assertGreaterEqual(stretch, total * 3 // 4, "too few interrupts landed in the stretch")


if __name__ == "__main__":
    unittest.main()
