"""Where a hung program stands, as the runner reports it at a timeout on
FreeDOS in QEMU (tools/where.py): HANGTEST.COM (tests/dos/hangtest.cpp)
spinning with interrupts off in a function of its own, and waiting inside DOS
for a key that never comes."""

import re
import sys
import threading
import unittest

from common import DOS_DIR, PC, ROOT, only_on, require_built

sys.path.insert(0, str(ROOT / "tools"))
import runner  # noqa: E402
import where  # noqa: E402

SOURCE = ROOT / "tests" / "dos" / "hangtest.cpp"
# Seconds each run gets: a boot reaches the program in under a second, a few
# seconds on a loaded host; the program hangs at once. The test checks that
# it had started (its "start" marker) before reading the report.
TIMEOUT = 15


def line_of(mark):
    """The line of HANGTEST's source marked "where: MARK"."""
    for n, text in enumerate(SOURCE.read_text().splitlines(), 1):
        if text.rstrip().endswith(f"// where: {mark}"):
            return n
    raise AssertionError(f"{SOURCE}: no line marked where: {mark}")


@only_on("qemu")
class Where(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_built("HANGTEST.COM", "HANGTEST.elf", "QEMUCTL.COM")
        # Both hangs at once: each run has its own QEMU.
        cls.results = {}

        def go(mode):
            cls.results[mode] = runner.run(str(DOS_DIR / "HANGTEST.COM"), args=f" {mode}",
                                           timeout=TIMEOUT, pc="qemu", dos_dir=str(DOS_DIR),
                                           files_to=False)
        def go_script():
            # A `where` line while the program waits inside DOS, then the
            # key it waits for: the machine goes on and the program ends
            # with the key's character as its status.
            cls.results["script"] = runner.run(
                str(DOS_DIR / "HANGTEST.COM"), args=" d", keys="wait 1000\nwhere\ntap a\n",
                timeout=30, pc="qemu", dos_dir=str(DOS_DIR), files_to=False)
        threads = [threading.Thread(target=go, args=(m,)) for m in "cd"]
        threads.append(threading.Thread(target=go_script))
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def report(self, mode):
        r = self.results[mode]
        self.assertTrue(r.timed_out, r.log)
        self.assertIn("debug console: start", r.log, "the program never started")
        self.assertTrue(r.where, r.log)
        # The report is in the run's log too.
        for line in r.where:
            self.assertIn(f"timeout: {line}", r.log)
        return r.where

    def test_spin_with_interrupts_off_names_the_function_and_line(self):
        lines = self.report("c")
        first = lines[0]
        m = re.match(r"where: CS:IP ([0-9A-F]{4}):([0-9A-F]{4}) in the program, in "
                     r"spin_with_interrupts_off\(\) \((.*):(\d+)\)", first)
        self.assertIsNotNone(m, "\n".join(lines))
        self.assertTrue(m.group(3).endswith("hangtest.cpp"), first)
        self.assertEqual(int(m.group(4)), line_of("spin"), first)
        self.assertIn(f"where: HANGTEST.COM's segment (PSP) {m.group(1)}h", lines)
        self.assertTrue(any(x.startswith("where: interrupts disabled (IF=0") for x in lines),
                        lines)
        self.assertTrue(any(re.match(r"where: 8259 mask \(port 21h\) [0-9A-F]{2}h, in service "
                                     r"[0-9A-F]{2}h", x) for x in lines), lines)
        # HANGTEST hooks nothing.
        self.assertTrue(any(x.startswith("where: vector 9 ") and x.endswith("not the program's")
                            for x in lines), lines)

    def test_waiting_inside_dos_names_the_call_and_interrupts_on(self):
        lines = self.report("d")
        first = lines[0]
        self.assertRegex(first, r"^where: CS:IP [0-9A-F]{4}:[0-9A-F]{4} in (the BIOS|DOS)")
        self.assertNotIn("in the program", first)
        call = [x for x in lines if x.startswith("where: the program is in its call of int 21h")]
        self.assertEqual(len(call), 1, lines)
        self.assertRegex(call[0], r"\(DOS\) at [0-9A-F]{4}:[0-9A-F]{4}, in read_key_from_dos\(\) "
                                  rf"\(.*hangtest\.cpp:{line_of('dos')}\)$")
        self.assertTrue(any("the program called int 21h with interrupts enabled (IF=1" in x
                            for x in lines), lines)

    def test_where_line_of_a_key_script_reports_and_lets_the_program_go_on(self):
        r = self.results["script"]
        self.assertFalse(r.timed_out, r.log)
        self.assertEqual(r.status, ord("a"), r.log)
        self.assertEqual([n for n, _ in r.wheres], [2], r.wheres)
        lines = r.wheres[0][1]
        self.assertNotIn("in the program", lines[0])
        self.assertTrue(any(x.startswith("where: the program is in its call of int 21h")
                            and f"hangtest.cpp:{line_of('dos')})" in x for x in lines), lines)
        self.assertIn(f"line 2: {lines[0]}", r.log)


@only_on("dosbox", "bochs")
class NotKnown(unittest.TestCase):
    def test_one_line_says_what_cannot_be_known(self):
        require_built("HANGTEST.COM", *(["QEMUCTL.COM"] if PC == "bochs" else []))
        # The line does not depend on where the program is: any timeout does.
        r = runner.run(str(DOS_DIR / "HANGTEST.COM"), args=" c", timeout=5, pc=PC,
                       dos_dir=str(DOS_DIR), files_to=False)
        self.assertTrue(r.timed_out, r.log)
        self.assertEqual(len(r.where), 1, r.where)
        self.assertRegex(r.where[0], r"^where: not known on (DOSBox|Bochs) \(.*--pc qemu")
        self.assertIn(f"timeout: {r.where[0]}", r.log)


class Places(unittest.TestCase):
    """The place of an address against a made-up chain of DOS's memory blocks
    (no machine): the program's segment, the BIOS, DOS, another program."""

    @staticmethod
    def memory():
        mem = bytearray(where.CONVENTIONAL)

        def block(seg, kind, owner, size, name=b""):
            at = seg * 16
            mem[at] = ord(kind)
            mem[at + 1:at + 3] = owner.to_bytes(2, "little")
            mem[at + 3:at + 5] = size.to_bytes(2, "little")
            mem[at + 8:at + 8 + len(name)] = name
        block(0x0100, "M", 8, 0x00FF, b"SC")              # DOS's own
        block(0x0200, "M", 0x0201, 0x0FFF, b"COMMAND")     # the shell
        block(0x1200, "M", 0x1201, 0x0FFF, b"HANGTEST")    # the program
        block(0x2200, "Z", 0, 0x9FFF - 0x2200)             # free, to the top
        return mem

    def test_places(self):
        mem = self.memory()
        cases = [  # CS, IP, the start of the report's first line
            (0x1201, 0x0100, "where: CS:IP 1201:0100 in the program"),
            (0xF000, 0xE987, "where: CS:IP F000:E987 in the BIOS"),
            (0xC000, 0x0010, "where: CS:IP C000:0010 in the video BIOS"),
            (0x0070, 0x0100, "where: CS:IP 0070:0100 in DOS"),
            (0x0101, 0x0000, "where: CS:IP 0101:0000 in DOS"),
            (0x0202, 0x0010, "where: CS:IP 0202:0010 in DOS or another program "
                             "(COMMAND (PSP 0201h))"),
        ]
        for cs, ip, start in cases:
            with self.subTest(cs=cs, ip=ip):
                regs = {"CS": cs, "EIP": ip, "EFL": 0x202, "SS": cs, "ESP": 0xFFFE}
                lines = where.report(regs, (0, 0xB8, 0), mem, "HANGTEST.COM", None)
                self.assertTrue(lines[0].startswith(start), lines)
                self.assertIn("where: HANGTEST.COM's segment (PSP) 1201h", lines)

    def test_the_programs_call_on_its_stack(self):
        # The program's int 21h at 1201:0200; its frame (IP after it, CS,
        # FLAGS with IF) at 1201:FEF8, found from SS:SP or from the SS:SP
        # DOS keeps at PSP:2Eh, or not at all.
        cases = [  # SS:SP of the CPU, SS:SP at PSP:2Eh, the line expected
            ((0x0070, 0x0400), (0x1201, 0xFEF0), "found"),
            ((0x1201, 0xFEF0), (0, 0), "found"),
            ((0x0070, 0x0400), (0, 0), "none"),
            ((0x1201, 0xFF00), (0, 0), "none"),   # above the frame: not the live stack
        ]
        for (ss, sp), (saved_ss, saved_sp), expected in cases:
            with self.subTest(ss=ss, sp=sp, saved=(saved_ss, saved_sp)):
                mem = self.memory()
                base = 0x1201 * 16
                mem[base + 0x200:base + 0x202] = b"\xCD\x21"
                for at, word in ((0xFEF8, 0x0202), (0xFEFA, 0x1201), (0xFEFC, 0x0246),
                                 (0x2E, saved_sp), (0x30, saved_ss)):
                    mem[base + at:base + at + 2] = word.to_bytes(2, "little")
                regs = {"CS": 0xF000, "EIP": 0x1234, "EFL": 0x46, "SS": ss, "ESP": sp}
                lines = where.report(regs, None, mem, "HANGTEST.COM", None)
                if expected == "found":
                    self.assertIn("where: the program is in its call of int 21h (DOS) at "
                                  "1201:0200", lines)
                    self.assertIn("where: interrupts disabled (IF=0, FLAGS 0046); the program "
                                  "called int 21h with interrupts enabled (IF=1, FLAGS 0246)",
                                  lines)
                else:
                    self.assertIn("where: no call of the program's found on its stack", lines)

    def test_no_program_block(self):
        mem = self.memory()
        lines = where.report({"CS": 0xF000, "EIP": 0, "EFL": 0}, None, mem, "OTHER.COM", None)
        self.assertIn("where: OTHER.COM's memory block not found", lines[-1])
        self.assertIn("where: interrupts disabled (IF=0, FLAGS 0000)", lines)


if __name__ == "__main__":
    unittest.main()
