"""ARGTEST.COM (tests/dos/argtest.c) and NEWTEST.COM (tests/dos/newtest.cpp):
main's arguments as the command tail gives them, getenv, the heap between the
program's data and its stack reserve, abort, and operator new and delete, on
the real target."""

import unittest

from common import DOS_DIR, DRIVE, PC, VEC9, lines, run, screen_text, vec9

# The drive the runner puts the programs on: argv[0] is the path DOS gives.
PROGRAM = {"dosbox": "C:\\ARGTEST.COM", "qemu": "A:\\ARGTEST.COM",
           "bochs": "A:\\ARGTEST.COM"}[PC]

# (command tail as typed in the batch file, the arguments main must get). A
# quote left open is the host tests' (tests/host/heap_test.cpp): here the
# shell would take the runner's redirection after it as part of the quote.
SPLITS = [
    ("", []),
    ("one", ["one"]),
    ("  one   two  ", ["one", "two"]),
    ("one\ttwo\t\tthree", ["one", "two", "three"]),
    ('"two words" x', ["two words", "x"]),
    ('a"b c"d', ["ab cd"]),
    ('"" x ""', ["", "x", ""]),
    ('x""y', ["xy"]),
    ('C:\\DIR\\ "C:\\MY DIR\\" a\\"b c"', ["C:\\DIR\\", "C:\\MY DIR\\", "a\\b c"]),
    ("/x:1 -y=2", ["/x:1", "-y=2"]),
]


def output(r):
    return [line for line in lines(r.stdout) if line]


def arguments(out):
    """argc, the arguments printed and what argv[argc] was."""
    argc = int(out[0].split()[1])
    args = []
    for i in range(argc):
        prefix = f"arg {i} ["
        assert out[1 + i].startswith(prefix) and out[1 + i].endswith("]"), out
        args.append(out[1 + i][len(prefix):-1])
    return argc, args, out[1 + argc]


def rest(out, key):
    found = [line[len(key) + 1:] for line in out if line.startswith(key + " ")]
    assert len(found) == 1, f"lines '{key} ...' in {out}"
    return found[0]


class Arguments(unittest.TestCase):
    def test_command_tails_split_as_a_dos_shell_splits_them(self):
        for tail, want in SPLITS:
            with self.subTest(tail=tail):
                r = run("ARGTEST", args=tail)
                self.assertEqual(r.status, 0)
                argc, args, end = arguments(output(r))
                self.assertEqual(argc, 1 + len(want))
                self.assertEqual(args[0], PROGRAM)
                self.assertEqual(args[1:], want)
                self.assertEqual(end, "end null")

    def test_the_longest_tail_dos_takes(self):
        # 63 one-letter arguments and their separators: 125 characters and
        # the blank before them, the most a command tail holds (its length
        # byte, the text, the CR in 128 bytes). On FreeDOS the program is
        # started by QEMUCTL from a batch line that also holds QEMUCTL's own
        # name and the program's path: 40 of them fit there.
        tail = " ".join(chr(ord("a") + i % 26) for i in range(63 if PC == "dosbox" else 40))
        r = run("ARGTEST", args=tail)
        argc, args, end = arguments(output(r))
        self.assertEqual(args[1:], tail.split())
        self.assertEqual((argc, end), (1 + len(tail.split()), "end null"))


class Environment(unittest.TestCase):
    def test_getenv_in_any_case_and_missing_names(self):
        comspec = {"dosbox": "Z:\\COMMAND.COM", "qemu": "A:\\COMMAND.COM",
                   "bochs": "A:\\COMMAND.COM"}[PC]
        r = run("ARGTEST", args="env COMSPEC comspec ComSpec KBVAR kbvar KBVA KBVARX NOSUCH",
                pre=["SET KBVAR=Hello World"])
        out = output(r)
        for name in ("COMSPEC", "comspec", "ComSpec"):
            self.assertEqual(rest(out, "env " + name), f"[{comspec}]")
        # FreeCOM keeps the blank before the pre command's redirection in the value.
        for name in ("KBVAR", "kbvar"):
            value = rest(out, "env " + name)
            self.assertEqual(value.rstrip(" ]") + "]", "[Hello World]", value)
        for name in ("KBVA", "KBVARX", "NOSUCH"):
            self.assertEqual(rest(out, "env " + name), "null")


class Heap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        r = run("ARGTEST", args="heap")
        cls.status = r.status
        cls.out = output(r)

    def field(self, key, name):
        words = rest(self.out, key).split()
        return words[words.index(name) + 1]

    def test_ends_normally(self):
        self.assertEqual(self.status, 0)

    def test_filled_to_its_end_and_not_into_the_stack_reserve(self):
        blocks = int(rest(self.out, "heap blocks").split()[0])
        self.assertGreater(blocks, 30)   # the 64 KB less the program and its reserve
        self.assertEqual(self.field("heap blocks", "errno"), "12")   # ENOMEM
        self.assertEqual(self.field("heap smalls", "errno"), "12")
        end, limit = int(self.field("heap smalls", "end")), int(self.field("heap smalls", "limit"))
        # Blocks of 8 bytes reach the reserve to within one of them (and the
        # 4-byte end marker), never past it; the stack is above.
        self.assertLessEqual(end, limit)
        self.assertGreaterEqual(end, limit - 16)
        self.assertEqual(self.field("heap smalls", "below_sp"), "1")
        self.assertEqual(rest(self.out, "heap intact"), "1")

    def test_freed_blocks_join_into_one_and_are_used_again(self):
        self.assertEqual(rest(self.out, "heap whole"), "set at_start 1")
        blocks = rest(self.out, "heap blocks").split()[0]
        self.assertEqual(rest(self.out, "heap again"), blocks)

    def test_realloc_and_calloc(self):
        self.assertEqual(rest(self.out, "realloc grow"), "set in_place 1 text kept")
        self.assertEqual(rest(self.out, "realloc huge"), "null errno 12 text kept")
        self.assertEqual(rest(self.out, "realloc moved"), "1 text kept")
        self.assertEqual(rest(self.out, "realloc zero"), "null")
        self.assertEqual(rest(self.out, "calloc wrap"), "null errno 12")
        self.assertEqual(rest(self.out, "calloc zeroed"), "1")


class HeapInASmallBlock(unittest.TestCase):
    def test_the_heap_ends_at_the_reserve_below_a_smaller_block(self):
        # MEMTEST runs ARGTEST in a block of 800h paragraphs (32 KB): the
        # stack's top is then at 7FFEh, and the heap must end below its
        # reserve there, not below FFFEh's.
        memtest = DOS_DIR / "MEMTEST.COM"
        paras = 0x800
        r = run("MEMTEST", args=f"{paras:X} {DRIVE}\\ARGTEST.COM heap")
        out = output(r)
        self.assertEqual(out[-1], "status 0 pattern intact free ok block exact", out)
        self.assertTrue(memtest.exists())
        limit = paras * 16 - 2 - 2048
        words = rest(out, "heap smalls").split()
        end = int(words[words.index("end") + 1])
        self.assertLessEqual(end, limit)
        self.assertGreaterEqual(end, limit - 16)
        self.assertEqual(words[words.index("errno") + 1], "12")
        blocks = int(rest(out, "heap blocks").split()[0])
        self.assertGreater(blocks, 5)
        self.assertEqual(rest(out, "heap again"), str(blocks))


class Abort(unittest.TestCase):
    def test_abort_gives_the_vectors_back_and_runs_no_exit_handler(self):
        r = run("ARGTEST", args="abort", pre=[VEC9], post=[VEC9])
        self.assertEqual(r.status, 3)
        self.assertEqual(vec9(r.pre[0]), vec9(r.post[0]))
        # stdout (a file) is buffered and abort writes nothing out: not the
        # handler's line, nor anything else.
        self.assertNotIn(b"atexit handler ran", r.stdout)
        self.assertIn("Abnormal program termination", screen_text(r))


class New(unittest.TestCase):
    def test_objects_and_arrays_made_and_given_back(self):
        r = run("NEWTEST", args="o")
        self.assertEqual(r.status, 0)
        self.assertEqual(output(r), ["made 7 alive 7 ids 1 2 7", "after delete alive 0", "reused 1",
                                     "ints 499500"])

    def test_nothrow_new_returns_null_when_the_heap_is_full(self):
        r = run("NEWTEST", args="n")
        self.assertEqual(r.status, 0)
        out = output(r)
        n = int(rest(out, "nothrow").split()[0])
        self.assertGreater(n, 20)
        self.assertEqual(out, [f"nothrow {n} last null alive {n}", f"again {n} alive {n}"])

    def test_a_failed_new_ends_the_program_with_a_message(self):
        r = run("NEWTEST", args="f")
        self.assertEqual(r.status, 3)
        screen = screen_text(r)
        # Big is 4 + 4 + 96 + 900 bytes (vtable pointer, id, room, more).
        self.assertIn("operator new: not enough memory for 1004 bytes", screen)
        self.assertIn("Abnormal program termination", screen)
        self.assertNotIn(b"exit handler ran", r.stdout)


if __name__ == "__main__":
    unittest.main()
