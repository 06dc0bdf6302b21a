"""The platform layer on the real target, through PTEST.COM, MEMTEST.COM and CXXTEST.COM."""

import subprocess
import unittest

from common import DOS_DIR, VEC9, lines, require_built, run, screen_text, vec9


class Streams(unittest.TestCase):
    def test_redirected_output_formatting_buffering_and_exit_order(self):
        r = run("PTEST", args="o")
        self.assertEqual(r.status, 42)
        out = lines(r.stdout)
        self.assertEqual(out[0], "text|-5|65535|abc|ABC|-2147483648|4294967295|12345678|c|%|   42|42   |00042|%q")
        self.assertEqual(out[1:51], ["0123456789"] * 50)
        # Every LF reached the file as CR LF: no bare LF anywhere.
        self.assertEqual(r.stdout.count(b"\n"), r.stdout.count(b"\r\n"))
        # Buffered on a file: nothing reached it after 70 bytes, one full
        # 512-byte block after 670.
        self.assertEqual(out[51:53], ["", "positions 0 512 512"])
        # Exit-time handlers last-registered first, before the buffer is
        # written out (their lines are in the file).
        self.assertEqual(out[53:], ["exit handler 3", "exit handler 2", "exit handler 1", ""])
        # Standard error is never buffered and was not redirected.
        self.assertIn("to stderr", screen_text(r))

    def test_usage_error_status(self):
        r = run("PTEST")
        self.assertEqual(r.status, 2)
        self.assertEqual(r.stdout, b"")


class Console(unittest.TestCase):
    def test_cursor_rules_on_the_screen(self):
        r = run("PTEST", args="s", redirect=False)
        self.assertEqual(r.status, 0)
        rows = [row.rstrip() for row in r.screen]
        # The program's last character filled the last cell, so everything
        # moved up one row.
        self.assertEqual(rows[0], "A")                    # "A\nB": bare LF keeps the column
        self.assertEqual(rows[1], " B")
        self.assertEqual(rows[2], "X")                    # BS stops at column 0
        self.assertEqual(rows[3], "     R")               # BS erases nothing
        self.assertEqual(rows[4], " " * 78 + "WX")        # wrap after the last column
        self.assertEqual(rows[5], "YZ        b")          # BEL leaves the cursor
        self.assertEqual(rows[6], "\t\x0c\x1a|")          # other control bytes are glyphs
        self.assertEqual(rows[7], "Z  abc")               # CR to column 0
        self.assertEqual(rows[23], " " * 79 + "S")
        self.assertEqual(rows[24], "after")               # blank last row after the scroll
        self.assertEqual(r.cursor, (24, 5))


class Timing(unittest.TestCase):
    def test_delay_against_the_bios_tick(self):
        r = run("PTEST", args="d")
        self.assertEqual(r.status, 0)
        text = lines(r.stdout)[0]
        self.assertTrue(text.startswith("delay 1000: "), text)
        ticks = int(text.split()[2])
        # 1000 ms is 18.2 ticks of 54.9 ms; started on a tick edge, the count
        # is 18 when delay is right, and one tick either way is allowed.
        self.assertIn(ticks, (17, 18, 19))


class CriticalError(unittest.TestCase):
    def test_critical_error_fails_the_call_or_gives_every_vector_back(self):
        require_built("CRITERR.COM")
        # Raised with each set of actions DOS may allow: Fail where allowed;
        # else every vector the program hooked is given back (interrupt 9 and
        # one of its own) and the answer is Abort, never Ignore (a lost write
        # reported as done) or Retry (perhaps for ever).
        r = run("CRITERR", redirect=True, pre=[VEC9], post=[VEC9])
        self.assertEqual(r.status, 0)
        out = lines(r.stdout)
        self.assertEqual(out[:5], ["allowed 38: fail, 9 hooked, 60 hooked",
                                   "allowed 30: abort, 9 given back, 60 given back",
                                   "allowed 10: abort, 9 given back, 60 given back",
                                   "allowed 00: abort, 9 given back, 60 given back",
                                   "vector 9 as before"])
        self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))


class Registers(unittest.TestCase):
    def test_int86_keeps_es(self):
        # int 10h/1130h returns a font address in ES:BP.
        r = run("PTEST", args="i")
        self.assertEqual(r.status, 0)
        self.assertEqual(lines(r.stdout)[0], "es kept")


def paragraphs(name):
    """(paragraphs of PSP and image, paragraphs the program's start-up asks for)."""
    size = (DOS_DIR / f"{name}.COM").stat().st_size
    syms = subprocess.run(["nm", str(DOS_DIR / f"{name}.elf")], capture_output=True, text=True,
                          check=True).stdout
    need = next(int(line.split()[0], 16) for line in syms.splitlines()
                if line.split()[-1] == "__min_paragraphs")
    return (256 + size + 15) // 16, need


class Memory(unittest.TestCase):
    def test_too_little_memory_ends_before_writing_past_it(self):
        require_built("MEMTEST.COM", "VEC9.COM")
        image, need = paragraphs("VEC9")
        self.assertLess(image + 32, need)
        # A block the image fits in but not its data and stack: VEC9 ends
        # with the message and status 1, and the memory above its block is
        # untouched (without the check it zeroes its data past the end, over
        # DOS's block chain). Exactly the paragraphs it asks for: it runs;
        # one fewer: refused. A large block: it runs as usual. MEMTEST says
        # the program had exactly the block it was meant to have.
        for paras, out, status in (((image + need) // 2, [], 1), (need - 1, [], 1), (need, ["VEC9 "], 0),
                                   (0x400, ["VEC9 "], 0)):
            with self.subTest(paras=paras):
                r = run("MEMTEST", args=f"{paras:X} {VEC9}", redirect=True)
                self.assertEqual(r.status, 0, r.stdout)
                got = lines(r.stdout)
                self.assertEqual([line[:5] for line in got[:-2]], out)
                self.assertEqual(got[-2], f"status {status} pattern intact free ok block exact")
                shown = "Not enough memory for this program." in screen_text(r)
                self.assertEqual(shown, status == 1)

    def test_what_start_up_asks_for(self):
        # Image, zeroed data and the stack reserve below the stack's top word
        # (FFFEh, or the block's last word), in whole paragraphs from the PSP.
        require_built("VEC9.COM")
        syms = {}
        for line in subprocess.run(["nm", str(DOS_DIR / "VEC9.elf")], capture_output=True, text=True,
                                   check=True).stdout.splitlines():
            parts = line.split()
            if len(parts) == 3:
                syms[parts[2]] = int(parts[0], 16)
        self.assertEqual(syms["__stack_reserve"], 2048)
        self.assertEqual(paragraphs("VEC9")[1], (syms["__bss_end"] + 2048 + 2 + 15) // 16)


def c_division(a, b):
    """a / b and a % b as C divides: the quotient truncated toward zero."""
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return q, a - q * b


class CxxRuntime(unittest.TestCase):
    # What runs at exit, in this order: atexit handlers and static objects'
    # destructors, the reverse of their registration (g1, g2 at start-up;
    # atexit 1, the local static s, atexit 2 in main), then the destructor
    # functions: the one without a priority, then priority 200, then 101.
    AT_EXIT = ["atexit 2", "~s", "atexit 1", "~g2", "~g1", "fini", "fini 200", "fini 101"]

    def test_static_objects_destructors_and_64_bit_division(self):
        require_built("CXXTEST.COM")
        syms = subprocess.run(["nm", str(DOS_DIR / "CXXTEST.elf")], capture_output=True, text=True,
                              check=True).stdout.split()
        # Every 64-bit helper GCC calls is in the program (and so was run).
        for helper in ("__divdi3", "__moddi3", "__udivdi3", "__umoddi3", "__divmoddi4", "__udivmoddi4"):
            self.assertIn(helper, syms)
        r = run("CXXTEST")
        self.assertEqual(r.status, 0)
        out = lines(r.stdout)
        self.assertEqual(out[:3], ["init +g1+g2", "placement 4", "~Square"])
        self.assertEqual(out[-len(self.AT_EXIT) - 1:], self.AT_EXIT + [""])
        rows = out[3:-len(self.AT_EXIT) - 1]
        M = 1 << 64
        seen = set()
        for row in rows:
            with self.subTest(row=row):
                a, b, q, rem, uq, urem, same = row.split()
                a, b, q, rem, uq, urem = (int(v, 16) for v in (a, b, q, rem, uq, urem))
                self.assertEqual(same, "same")
                self.assertEqual((uq, urem), (a // b, a % b))
                sa, sb = (v - M if v >> 63 else v for v in (a, b))
                seen.update((sa, sb))
                if (sa, sb) == (-(1 << 63), -1):
                    self.assertEqual((q, rem), (0, 0))  # overflow: not computed
                    continue
                want_q, want_r = c_division(sa, sb)
                self.assertEqual((q, rem), (want_q % M, want_r % M))
        self.assertEqual(len(rows), 15 * 14)
        # The edge values were among the operands: zero, one, the largest
        # and smallest, divisors over 2^32, negative values.
        for v in (0, 1, -1, (1 << 63) - 1, -(1 << 63), 1 << 32, (1 << 32) + 1, -(1 << 32), -7):
            self.assertIn(v, seen)

    def test_pure_virtual_call_ends_the_program_through_exit(self):
        require_built("CXXTEST.COM")
        r = run("CXXTEST", args="p")
        self.assertEqual(r.status, 3)
        self.assertIn("pure virtual function called", screen_text(r))
        # exit: the static objects made so far and the destructor functions.
        self.assertEqual(lines(r.stdout), ["~g2", "~g1", "fini", "fini 200", "fini 101", ""])


if __name__ == "__main__":
    unittest.main()
