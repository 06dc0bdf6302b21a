"""FILETEST.COM (tests/dos/filetest.c): <stdio.h>'s files on the real target,
through DOS's own file calls, on the drive each machine gives a run (DOSBox:
the run's directory as D:, QEMU: the floppy A:). The disk that fills up is a
160 KB floppy image holding a 120,000-byte file on DOSBox (imgmount as E:), the
boot floppy itself on QEMU. Every expected value is what the C standard and
DOS give, written out."""

import os
import subprocess
import tempfile
import unittest

from common import PC, lines, only_on, run, screen_text

# The file T1.TXT as text mode wrote it: "line one\nline two\n" "42 x\n" "e".
T1 = "line one\\r\\nline two\\r\\n42 x\\r\\ne"
EXPECTED = [
    ("open w", "1"),
    ("fputs", "0"),
    ("fprintf", "5"),
    ("fputc", "101"),
    ("fclose", "0"),
    ("written", T1 + " feof=0 ferror=0 close=0"),
    # fgets with room for 5 characters: a line split, LF kept, the last
    # line without one.
    ("fgets 0", "[line ]"),
    ("fgets 1", "[one\n]"),
    ("fgets 2", "[line ]"),
    ("fgets 3", "[two\n]"),
    ("fgets 4", "[42 x\n]"),
    ("fgets 5", "[e]"),
    ("after fgets", "feof=1 ferror=0"),
    ("clearerr", "feof=0"),
    ("fread text", "24"),       # 27 bytes less three CRs
    ("fread binary", "27"),
    ("fread records", "6"),     # whole 4-byte records of 27 bytes
    ("seek 5", "5 o"),
    ("seek end-5", "22 [ x\n]"),
    ("seek cur-3", "23 x"),     # ftell counts the file's bytes, CRs too
    ("at end", "101 0"),
    ("rewind", "0 0 l"),
    ("ungetc", "81 0 Q i"),     # pushed back before offset 1: ftell 0
    ("seek bad", "-1 errno 22"),
    ("fflush order", "AB"),          # stdout's "A" out before the "B" written past it
    ("fflush(NULL)", "0 0 4"),       # the file's 4 bytes handed to DOS
    ("a+ read", "l"),           # a+ reads from the start, writes at the end
    ("appended", T1 + "three\\r\\nfour\\r\\n feof=0 ferror=0 close=0"),
    ("r+ then", "4"),
    ("r+", "01ab456789 feof=0 ferror=0 close=0"),
    ("w+", "[new\n]"),
    # Output after input that met the end: written at the end, read back
    # from the start (fread's count in text mode: 14 bytes less three CRs).
    *[row for mode in ("r+", "a+", "w+") for row in (
        (f"{mode} after end", "0 2 122, read 11 old\\nnew\\n7\\nz close=0"),
        (f"{mode} after end file", "old\\r\\nnew\\r\\n7\\r\\nz feof=0 ferror=0 close=0"))],
    ("a+ part way", "o file: old\\r\\nnew\\r\\n feof=0 ferror=0 close=0"),
    ("r+ output then input", "l [Nld\n]"),
    ("ctrl-z text", "3 feof=1"),  # CTRL+Z ends a text file
    ("ctrl-z binary", "7"),
    ("ctrl-z stays", "[ab] 2 -1 2 -1 2 feof=1"),  # left unread: ftell before it, EOF again
    ("ctrl-z r+", "abXcd feof=0 ferror=0 close=0"),  # written where the reading stopped
    ("ctrl-z append", "abcdef\\r\\n feof=0 ferror=0 close=0"),  # "a" drops the CTRL+Z
    ("ctrl-z append binary", "abc\\zdef\\n feof=0 ferror=0 close=0"),
    ("big close", "0"),
    ("big", "lines=300 sum=44850 size=1390"),  # 0..299 with CR LF: 1090 + 300
    ("missing", "0 errno 2"),        # ENOENT: DOS error 2
    ("missing dir", "0 errno 2"),    # ENOENT: DOS error 3
    ("bad mode", "0 errno 22"),
    ("write to r", "-1 ferror=1 errno 9"),   # EBADF: not open for writing
    ("rename", "0"),
    ("renamed away", "0 errno 2"),
    ("remove", "0"),
    ("remove again", "-1 errno 2"),
    ("open many", "8 errno 24"),     # the ninth: EMFILE
]
# A read-only file: FreeDOS keeps the attribute and refuses to write (DOS
# error 5, EACCES); DOSBox's mounted host directory keeps no attribute.
FREEDOS_READ_ONLY = [("read-only attribute", "1"), ("read-only w", "0 errno 13"),
                     ("read-only a", "0 errno 13"), ("read-only r", "1"),
                     ("read-only remove", "0")]
READ_ONLY = {
    "qemu": FREEDOS_READ_ONLY, "bochs": FREEDOS_READ_ONLY,
    "dosbox": [("read-only attribute", "0"), ("read-only w", "1 errno 0"),
               ("read-only a", "1 errno 0"), ("read-only r", "1"), ("read-only remove", "0")],
}[PC]
# The full disk: fwrite falls short, ENOSPC; what is still buffered cannot
# be written, so fputs, fflush and fclose fail. The file holds every byte
# fwrite counted, and beyond them at most the 4 of fputs (DOSBox's DOS takes
# one of them into the file's size as it fails, FreeDOS none).
FULL = [("full", "short=1 ferror=1 errno 28"), ("full", "fputs=-1 fflush=-1 fclose=-1"),
        ("full", "remove=0")]


# Standard input, redirected from a file: fgets in 7-character pieces, then
# getchar to the CTRL+Z that ends it; writing to stdin is refused (EBADF).
STDIN = b"first line\r\nsecond\r\nthird\r\n\x1aignored"
STDIN_EXPECTED = [
    ("stdin fgets 0", "[first l]"),
    ("stdin fgets 1", "[ine\n]"),
    ("stdin getchar", " ".join(str(b) for b in b"second\nthird\n") + " feof=1 ferror=0"),
    ("stdin write", "-1 ferror=1"),
]


def small_floppy(directory):
    """A 160 KB FAT floppy image with 120,000 bytes of it taken."""
    img = os.path.join(directory, "SMALL.IMG")
    pad = os.path.join(directory, "pad.bin")
    with open(pad, "wb") as f:
        f.write(bytes(120000))
    subprocess.run(["mformat", "-C", "-i", img, "-f", "160", "::"], check=True, capture_output=True)
    subprocess.run(["mcopy", "-i", img, pad, "::PAD.BIN"], check=True, capture_output=True)
    return img


class Files(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        drive = {"dosbox": "D", "qemu": "A", "bochs": "A"}[PC]
        with tempfile.TemporaryDirectory(prefix="filetest-") as tmp:
            stdin = os.path.join(tmp, "IN.TXT")
            with open(stdin, "wb") as f:
                f.write(STDIN)
            if PC == "dosbox":
                kw = dict(args="D E S < D:\\IN.TXT", extra_files=[small_floppy(tmp), stdin],
                          pre=["imgmount e D:\\SMALL.IMG -t floppy"])
            else:
                kw = dict(args="A A S < A:\\IN.TXT", extra_files=[stdin])
            r = run("FILETEST", timeout=120, post=[f"type {drive}:\\TEXIT.TXT"], **kw)
        cls.r = r
        cls.status = r.status
        cls.post = r.post
        cls.pre = r.pre
        # fgets's lines keep their LF: join a line that ends inside [...].
        out, held = [], ""
        for line in lines(r.stdout):
            held = held + "\n" + line if held else line
            if held.count("[") == held.count("]"):
                out.append(held)
                held = ""
        cls.out = [line for line in out if line]

    def results(self, wanted):
        """(name, rest) of each "NAME: REST" line whose name is in wanted."""
        found = []
        for line in self.out:
            name, sep, rest = line.partition(": ")
            if sep and name in wanted:
                found.append((name, rest))
        return found

    def test_ends_with_exit_success(self):
        self.assertEqual(self.status, 0, self.out)
        self.assertEqual(self.out[-1], "done")

    def test_write_read_seek_append_text_and_binary(self):
        names = {name for name, _ in EXPECTED}
        self.assertEqual(self.results(names), EXPECTED)

    def test_read_only_file(self):
        self.assertEqual(self.results({name for name, _ in READ_ONLY}), READ_ONLY)

    def test_full_disk_is_an_error_the_program_sees(self):
        if PC == "dosbox":
            self.assertIn(b"Drive E is mounted", self.pre[0])
        self.assertEqual(self.results({"full"}), FULL)
        beyond = self.results({"full beyond count"})
        self.assertEqual(len(beyond), 1, self.out)
        self.assertIn(int(beyond[0][1]), range(0, 5))

    def test_calls_inside_an_interrupt_refused_and_named(self):
        # 13 calls at each of the timer's ticks (int 1Ch), each refused: the
        # file written before is as it was, and the end names the calls.
        found = self.results({"interrupt", "interrupt file"})
        self.assertEqual(len(found), 3, self.out)
        ticks = int(found[0][1].split()[0].partition("=")[2])
        self.assertIn(ticks, (3, 4))  # the loop stops at 3; a 4th may come before the unhook
        self.assertEqual(found, [("interrupt", f"ticks={ticks} refused=1"), ("interrupt", "after 0"),
                                 ("interrupt file", "kept\\r\\n feof=0 ferror=0 close=0")])
        report = " ".join(row.strip() for row in screen_text(self.r))
        self.assertIn(f"kbisr: refused inside an interrupt: fopen {ticks} times, putc {ticks} times, "
                      f"fputs {ticks} times, fprintf {ticks} times, fwrite {ticks} times, "
                      f"fgetc {2 * ticks} times, fread {ticks} times, others {5 * ticks} times", report)

    def test_standard_input(self):
        self.assertEqual(self.results({name for name, _ in STDIN_EXPECTED}), STDIN_EXPECTED)

    def test_stream_left_open_is_written_out_at_exit(self):
        self.assertEqual(self.post, [b"open at exit\r\n"])


class ConsoleInput(unittest.TestCase):
    # stdin from the keyboard: DOS hands over a typed line when ENTER is
    # pressed, CR LF at its end, read as LF; then a line byte by byte.
    def test_lines_typed_at_the_console(self):
        keys = ["wait 500", "type Hello, DOS", "tap Return", "type ab", "tap Return"]
        r = run("FILETEST", keys=keys, args="K", timeout=60)
        self.assertEqual(r.status, 0)
        # The LF kept by fgets leaves stdout as CR LF, splitting its line.
        self.assertEqual(lines(r.stdout), ["console fgets: [Hello, DOS", "]", "console getchar: 97 98 end 10", ""])


@only_on("dosbox")
class StdoutToAFullDisk(unittest.TestCase):
    # Standard output redirected to the small floppy (E:) until it is full:
    # DOS writes short, ferror(stdout) is set, fputs then gives EOF (status
    # 7). On QEMU the only disk is the one the run's own files go to.
    def test_ferror_set_and_fputs_fails(self):
        with tempfile.TemporaryDirectory(prefix="filetest-") as tmp:
            r = run("FILETEST", timeout=120, redirect=False, args="O > E:\\OUT.TXT",
                    extra_files=[small_floppy(tmp)], pre=["imgmount e D:\\SMALL.IMG -t floppy"],
                    post=["dir E:\\OUT.TXT"])
        self.assertEqual(r.status, 7, screen_text(r))
        self.assertIn("stdout full: ferror=1", screen_text(r))
        # The disk is full indeed.
        self.assertIn(b" 0 Bytes free", r.post[0], r.post[0])


if __name__ == "__main__":
    unittest.main()
