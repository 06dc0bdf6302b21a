"""The installed SDK as its user sees it: `cmake --install` into a temporary
prefix, which is then moved (nothing in it may point back into the build or
source tree); the example from the prefix's copy built with find_package and
with its Makefile; the messages of bad input; the program run on the machine
$KBISR_PC names: "dosbox" (the default) or "qemu" (FreeDOS in QEMU)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KBISR_BUILD_DIR", ROOT / "build"))
CMAKE = os.environ.get("KBISR_CMAKE", "cmake")
PC = os.environ.get("KBISR_PC", "dosbox")
# The drive the runner puts extra files on.
EXTRA_DRIVE = {"dosbox": "D:", "qemu": "A:"}[PC]
sys.path.insert(0, str(ROOT / "tools"))

import dosrun  # noqa: E402

STEP_TIMEOUT = 300  # seconds for one configure, build or install


def sh(*cmd, cwd=None, env=None):
    """Runs cmd; returns (exit status, stdout and stderr together)."""
    p = subprocess.run([str(c) for c in cmd], cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=STEP_TIMEOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def ok(*cmd, **kw):
    status, out = sh(*cmd, **kw)
    if status != 0:
        raise AssertionError(f"{' '.join(map(str, cmd))} failed ({status}):\n{out}")
    return out


class Sdk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="kbisr-sdk-"))
        try:
            cls.install_and_build()
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def install_and_build(cls):
        ok(CMAKE, "--install", BUILD, "--prefix", cls.tmp / "installed")
        cls.prefix = cls.tmp / "sdk"
        (cls.tmp / "installed").rename(cls.prefix)
        example = cls.prefix / "share/kbisr/examples/keys"
        # The CMake way, out of source.
        cls.cm = cls.tmp / "with-cmake"
        shutil.copytree(example, cls.cm / "src")
        ok(CMAKE, "-S", cls.cm / "src", "-B", cls.cm / "build", f"-DCMAKE_PREFIX_PATH={cls.prefix}",
           "-DCMAKE_CXX_COMPILER=g++")
        ok(CMAKE, "--build", cls.cm / "build")
        # The make way, in the source directory.
        cls.mk = cls.tmp / "with-make"
        shutil.copytree(example, cls.mk)
        ok("make", "-C", cls.mk, f"KBISR={cls.prefix}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_both_ways_build_the_same_program(self):
        a = (self.cm / "build/KEYS.COM").read_bytes()
        b = (self.mk / "KEYS.COM").read_bytes()
        self.assertGreater(len(a), 256)
        self.assertLessEqual(len(a), 0x10000 - 0x100 - 1024)  # one segment, room for a stack
        self.assertEqual(a, b)

    def test_nothing_points_back_to_the_build_or_source_tree(self):
        for d in (self.prefix, self.cm / "build"):
            for f in d.rglob("*"):
                if f.is_file() and f.suffix not in (".a", ".o", ".elf", ".COM", ".bin"):
                    text = f.read_bytes().decode("utf-8", "replace")
                    for tree in (str(ROOT) + "/", str(BUILD) + "/"):
                        self.assertNotIn(tree, text, f"{f} names {tree}")
        # The headers the program was compiled with are the prefix's.
        deps = (self.cm / "build/CMakeFiles/keys.dir/keys.cpp.o.d").read_text()
        for header in ("include/kbisr/kbisr.h", "include/platform/console.h", "include/platform/hw.h"):
            self.assertIn(str(self.prefix / header), deps)

    def test_each_public_header_compiles_on_its_own(self):
        flags = ok("make", "-s", "-f", self.prefix / "share/kbisr/kbisr.mk",
                   "--eval", "flags: ; @echo $(KBISR_CXXFLAGS)", "flags", cwd=self.tmp).split()
        for header in ("kbisr/kbisr.h", "platform/console.h", "platform/hw.h"):
            with self.subTest(header):
                src = self.tmp / "one.cpp"
                src.write_text(f'#include "{header}"\n')
                ok("g++", *flags, "-Wall", "-Werror", "-fsyntax-only", src)

    def test_c_sources_get_the_c_flags(self):
        # A C source beside the C++ one: both ways build it with no warning
        # about an option for C++ alone (gcc warns of each for C).
        game = self.tmp / "cgame"
        game.mkdir()
        (game / "main.cpp").write_text('extern "C" int part(void);\nint main() { return part(); }\n')
        (game / "part.c").write_text("int part(void) { return 0; }\n")
        (game / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.16)\nproject(cgame C CXX)\n"
            "find_package(kbisr REQUIRED)\nkbisr_add_com(cgame main.cpp part.c)\n")
        ok(CMAKE, "-S", game, "-B", game / "build", f"-DCMAKE_PREFIX_PATH={self.prefix}",
           "-DCMAKE_CXX_COMPILER=g++", "-DCMAKE_C_COMPILER=gcc")
        out = ok(CMAKE, "--build", game / "build", "--verbose")
        self.assertNotIn("valid for C++", out)
        self.assertIn("part.c", out)
        (game / "Makefile").write_text(
            "include $(KBISR)/share/kbisr/kbisr.mk\n"
            "part.o: part.c\n\t$(KBISR_CC) $(KBISR_CFLAGS) -Wall -c $< -o $@\n")
        out = ok("make", "-C", game, f"KBISR={self.prefix}", "part.o")
        self.assertNotIn("valid for C++", out)

    def test_bad_input_is_an_error_that_names_the_fix(self):
        blocker = self.tmp / "a-file"
        blocker.write_text("")
        game = self.tmp / "game"
        game.mkdir()
        (game / "main.cpp").write_text("int main() { return 0; }\n")

        configure = (CMAKE, "-S", game, "-B", game / "build", f"-DCMAKE_PREFIX_PATH={self.prefix}",
                     "-DCMAKE_CXX_COMPILER=g++")

        env_no_kbisr = {k: v for k, v in os.environ.items() if k != "KBISR"}
        # name, the call in the game's CMakeLists.txt (or None), command, environment, wanted texts
        cases = [
            ("prefix that cannot be written", None,
             (CMAKE, "--install", BUILD, "--prefix", blocker / "sdk"), None,
             ["cannot write to the install prefix", str(blocker / "sdk"), "--prefix DIR"]),
            ("missing source", "kbisr_add_com(game main.cpp nothere.cpp)", configure, None,
             ["source file nothere.cpp not found", str(game / "nothere.cpp")]),
            ("name too long for DOS", "kbisr_add_com(mygame123 main.cpp)", configure, None,
             ["at most 8 characters"]),
            ("no sources", "kbisr_add_com(game)", configure, None, ["no source files given"]),
            ("stack reserve too small", "kbisr_add_com(game main.cpp STACK 100)", configure, None,
             ["STACK 100 for game", "at least 256"]),
            ("stack reserve not a number", "kbisr_add_com(game STACK 2k main.cpp)", configure, None,
             ["STACK 2k for game", "in bytes"]),
            ("make without KBISR", None, ("make", "-C", self.mk), env_no_kbisr,
             ["no kbisr installed", "make KBISR=DIR"]),
            ("make with a wrong KBISR", None, ("make", "-C", self.mk, f"KBISR={self.tmp}"), None,
             [f'no kbisr installed at "{self.tmp}"']),
        ]
        for name, call, cmd, env, wanted in cases:
            with self.subTest(name):
                if call is not None:
                    (game / "CMakeLists.txt").write_text(
                        "cmake_minimum_required(VERSION 3.16)\nproject(game CXX)\n"
                        f"find_package(kbisr REQUIRED)\n{call}\n")
                    shutil.rmtree(game / "build", ignore_errors=True)
                status, out = sh(*cmd, env=env)
                self.assertNotEqual(status, 0, out)
                flat = " ".join(out.split())  # CMake wraps long messages
                for text in wanted:
                    self.assertIn(text, flat)

    # A program with a large array of zeroed data, filled, then checked after
    # output (which takes stack): "big N intact" when nothing overwrote it.
    BIG_SOURCE = """#include <stdint.h>
#include "platform/console.h"
static char big[{n}];
int main()
{{
    for (volatile uint32_t i = 0; i < sizeof big; ++i)
        big[i] = (char)(i * 7);
    printf("big %lu\\n", (unsigned long)sizeof big);
    uint32_t bad = 0;
    for (volatile uint32_t i = 0; i < sizeof big; ++i)
        bad += big[i] != (char)(i * 7);
    puts(bad ? "damaged" : "intact");
    return 0;
}}
"""
    GAME_MAKEFILE = """include $(KBISR)/share/kbisr/kbisr.mk
{stack}
GAME.COM: GAME.elf
\t$(KBISR_OBJCOPY) -O binary $< $@
GAME.elf: main.o
\t$(KBISR_CXX) $(KBISR_LDFLAGS) $^ $(KBISR_LIBS) -o $@
main.o: main.cpp
\t$(KBISR_CXX) $(KBISR_CXXFLAGS) -c $< -o $@
"""

    def build_game(self, where, source, stack=None, no_args=False, build_type=None):
        """main.cpp (source) built as GAME.COM, with CMake
        (kbisr_add_com(game main.cpp [STACK stack] [NO_ARGS])) and with make
        (KBISR_STACK, KBISR_NO_ARGS for GAME.elf); returns [(way, status,
        output, directory of GAME.COM)]."""
        src = self.tmp / where
        shutil.rmtree(src, ignore_errors=True)
        src.mkdir()
        (src / "main.cpp").write_text(source)
        (src / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.16)\nproject(game CXX)\nfind_package(kbisr REQUIRED)\n"
            f"kbisr_add_com(game main.cpp{f' STACK {stack}' if stack else ''}{' NO_ARGS' if no_args else ''})\n")
        settings = ([f"GAME.elf: KBISR_STACK = {stack}"] if stack else []) + \
            (["GAME.elf: KBISR_NO_ARGS = 1"] if no_args else [])
        (src / "Makefile").write_text(self.GAME_MAKEFILE.format(stack="\n".join(settings)))
        ok(CMAKE, "-S", src, "-B", src / "build", f"-DCMAKE_PREFIX_PATH={self.prefix}",
           "-DCMAKE_CXX_COMPILER=g++", *([f"-DCMAKE_BUILD_TYPE={build_type}"] if build_type else []))
        results = [("cmake", *sh(CMAKE, "--build", src / "build"), src / "build")]
        results.append(("make", *sh("make", "-C", src, f"KBISR={self.prefix}"), src))
        return results

    def test_a_program_too_large_for_its_segment_fails_to_link_saying_why(self):
        # 62,500 bytes of zeroed data: the library's, the image and the 2 KB
        # stack reserve take it past FFFEh (the stack's top) by less than
        # 2 KB; 70,000 bytes: past 64 KB, where 16-bit addresses overflow too.
        for n, over_64k in ((62500, False), (70000, True)):
            for way, status, out, _ in self.build_game(f"big{n}", self.BIG_SOURCE.format(n=n)):
                with self.subTest(n=n, way=way):
                    self.assertNotEqual(status, 0, out)
                    flat = " ".join(out.split())
                    self.assertIn("kbisr: GAME.elf does not fit in the 64 KB segment of a .COM program", flat)
                    self.assertRegex(flat, r"image \d+ \+ zeroed data \d+ \+ stack reserve 2048 = \d+ bytes")
                    self.assertIn("the limit is 65278 bytes (from 100h up to the stack's top at FFFEh)", flat)
                    self.assertRegex(flat, r"zeroed data (\d+)")
                    zeroed = int(re.search(r"zeroed data (\d+)", flat).group(1))
                    self.assertGreaterEqual(zeroed, n)
                    # The message comes instead of the overflowing relocations.
                    self.assertNotIn("relocation truncated", flat)
                    if over_64k:
                        self.assertIn("section `.bss' will not fit in region", flat)

    def test_an_array_past_64k_indexed_by_a_constant_names_its_line(self):
        # The assembler's own error ("value of ... too large for field of 2
        # bytes") names nothing of the program's: the message before it names
        # the source line (CMake builds with -g here, RelWithDebInfo; make
        # without: the file).
        source = ("#include \"platform/console.h\"\nstatic char big[70000];\nint main()\n{\n"
                  "    big[69999] = 1;\n    printf(\"%d\\n\", big[1]);\n    return 0;\n}\n")
        for way, status, out, _ in self.build_game("bigconst", source, build_type="RelWithDebInfo"):
            with self.subTest(way=way):
                self.assertNotEqual(status, 0, out)
                flat = " ".join(out.split())
                where = "main.cpp:5" if way == "cmake" else "main.cpp"
                self.assertRegex(flat, rf"kbisr: \S*{where}: an address past the 64 KB segment of a "
                                       r"\.COM program \(an array larger than 64 KB, or one indexed by "
                                       r"a constant past 64 KB\)")
                self.assertIn("far memory (platform/farmem.h", flat)

    def test_stack_reserve_set_per_program(self):
        # 56,000 bytes of zeroed data fit with a 512-byte stack reserve: both
        # ways build the same program, which asks start-up for its image,
        # data and 512 bytes of stack below the top word.
        results = self.build_game("stack512", self.BIG_SOURCE.format(n=56000), stack=512)
        for way, status, out, _ in results:
            self.assertEqual(status, 0, f"{way}: {out}")
        com = [d / "GAME.COM" for _, _, _, d in results]
        self.assertEqual(com[0].read_bytes(), com[1].read_bytes())
        syms = {}
        nm = ok("nm", com[0].with_suffix(".elf"))
        for line in nm.splitlines():
            parts = line.split()
            if len(parts) == 3:
                syms[parts[2]] = int(parts[0], 16)
        self.assertEqual(syms["__stack_reserve"], 512)
        need = (syms["__bss_end"] + 512 + 2 + 15) // 16
        self.assertEqual(syms["__min_paragraphs"], need)
        # Run as it is, and by MEMTEST in exactly the paragraphs it asks for
        # (it runs) and in one fewer (refused with status 1).
        memtest = BUILD / "dos/MEMTEST.COM"
        self.assertTrue(memtest.exists(), f"{memtest} is not built")
        r = dosrun.run(str(com[0]), timeout=60, pc=PC)
        self.assertFalse(r.timed_out, r.log)
        self.assertEqual((r.status, r.stdout), (0, b"big 56000\r\nintact\r\n"), r.log)
        for paras, status, out in ((need, 0, ["big 56000", "intact"]), (need - 1, 1, [])):
            with self.subTest(paras=paras):
                r = dosrun.run(str(memtest), timeout=60, pc=PC, args=f"{paras:X} {EXTRA_DRIVE}\\GAME.COM",
                               extra_files=[str(com[0])])
                self.assertFalse(r.timed_out, r.log)
                self.assertEqual(r.status, 0, r.log)
                got = r.stdout.decode("cp437").split("\r\n")
                self.assertEqual(got[:-2], out)
                self.assertEqual(got[-2], f"status {status} pattern intact free ok block exact")

    def test_operator_new_on_the_heap_and_over_aligned_new_refused(self):
        program = """#include <stdlib.h>
#include "platform/console.h"
inline void *operator new(__SIZE_TYPE__, void *p) noexcept {{ return p; }}
struct Shape {{ virtual ~Shape() {{}} virtual int sides() = 0; }};
struct Square : Shape {{ int sides() override {{ return 4; }} }};
struct alignas(8) Wide : Square {{ }};
alignas(Square) static char room[sizeof(Square)];
Shape *volatile keep;
int *volatile other;
int main() {{ {use} printf("%d\\n", keep->sides()); return 0; }}
"""
        # name, the use, what fails to link (None: it builds and prints 4)
        cases = [
            ("new and delete", "keep = new Square; delete keep; keep = new Square;", None),
            ("new[]", "other = new int[4]; delete[] other; keep = new (room) Square;", None),
            ("placement new and a virtual destructor", "keep = new (room) Square; keep->~Shape();", None),
            ("malloc", "keep = new (malloc(sizeof(Square))) Square;", None),
            ("new of a type aligned to 8", "keep = new Wide;", "operator new(unsigned int, std::align_val_t)"),
        ]
        for i, (name, use, undefined) in enumerate(cases):
            for way, status, out, where in self.build_game(f"new{i}", program.format(use=use)):
                with self.subTest(name, way=way):
                    flat = " ".join(out.split())
                    if undefined is None:
                        self.assertEqual(status, 0, out)
                        r = dosrun.run(str(where / "GAME.COM"), timeout=60, pc=PC)
                        self.assertEqual((r.status, r.stdout), (0, b"4\r\n"), r.log)
                        continue
                    self.assertNotEqual(status, 0, out)
                    self.assertIn("warning: operator new: the heap's blocks are 4-aligned: no new for a type "
                                  "aligned to more (alignas)", flat)
                    self.assertIn(f"undefined reference to `{undefined}'", flat)

    def test_main_with_its_arguments_or_without_them(self):
        program = """#include "platform/console.h"
int main(int argc, char **argv) { printf("%d %s\\n", argc, argc ? argv[argc - 1] : "none"); return 0; }
"""
        sizes = {}
        for no_args, want in ((False, b"3 two\r\n"), (True, b"0 none\r\n")):
            for way, status, out, where in self.build_game(f"args{int(no_args)}", program, no_args=no_args):
                with self.subTest(no_args=no_args, way=way):
                    self.assertEqual(status, 0, out)
                    com = where / "GAME.COM"
                    sizes.setdefault(no_args, set()).add(com.stat().st_size)
                    r = dosrun.run(str(com), timeout=60, pc=PC, args="one two")
                    self.assertEqual((r.status, r.stdout), (0, want), r.log)
        # NO_ARGS leaves the splitting out: both ways the same, 200 bytes less.
        self.assertEqual([len(sizes[False]), len(sizes[True])], [1, 1], sizes)
        self.assertGreater(min(sizes[False]) - min(sizes[True]), 200, sizes)

    def test_runs_and_gives_interrupt_9_back(self):
        vec9 = BUILD / "dos/VEC9.COM"
        self.assertTrue(vec9.exists(), f"{vec9} is not built")
        # ESC is held for 150 ms: the loop sees it within one 10 ms pass, long
        # before the keyboard's 500 ms typematic delay, so its release comes after
        # the end and the count is exact. Each arrow sends E0h before its
        # make and its break code: 4 bytes a tap. The program's timer handler
        # counts the BIOS's ticks (1.2 s waited: over 20 ticks, so the time
        # printed needs more than 16 bits), and the runtime gives interrupts
        # 9 and 1Ch back although the program never does.
        cases = [
            ("ESC", "tap Up\ntap Left\nwait 1200\nhold Escape 150\n", ["up", "left", "ESC after 9 keyboard bytes"], 0),
            ("CTRL+ALT+DEL", "tap Right\nwait 1200\nchord ctrl+alt+Delete\n",
             ["right", "hard abort after 8 keyboard bytes"], 1),
            ("CTRL+ALT+ESC", "tap Down\nwait 1200\nchord ctrl+alt+Escape\n",
             ["down", "hard abort after 7 keyboard bytes"], 1),
        ]
        for name, keys, want, status in cases:
            with self.subTest(name):
                vectors = f"{EXTRA_DRIVE}\\VEC9.COM 1C"
                r = dosrun.run(str(self.cm / "build/KEYS.COM"), keys=keys, timeout=60, pc=PC,
                               extra_files=[str(vec9)], pre=[vectors], post=[vectors])
                self.assertFalse(r.timed_out, r.log)
                self.assertEqual(r.status, status, r.log)
                out = r.stdout.decode("cp437").split("\r\n")
                self.assertEqual(out[0], "Arrow keys are named here; ESC ends.")
                got = [l for l in out[1:] if l]
                self.assertEqual(got[:-1], want[:-1])
                m = re.fullmatch(re.escape(want[-1]) + r" and (\d+) us", got[-1])
                self.assertTrue(m, got[-1])
                self.assertGreater(int(m.group(1)), 1_000_000)
                before, after = r.pre[0].decode().strip(), r.post[0].decode().strip()
                self.assertTrue(before.startswith("VEC9 "), before)
                self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main()
