"""Source-level debugging on FreeDOS in QEMU: stock gdb in batch mode, through
the runner's proxy (tools/gdbproxy.py), against GDBTEST.COM
(tests/dos/gdbtest.cpp) while a key script plays."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from common import DOS_DIR, ROOT, only_on, require_built

sys.path.insert(0, str(ROOT / "tools"))
import gdbproxy  # noqa: E402
import runner  # noqa: E402

SOURCE = ROOT / "tests" / "dos" / "gdbtest.cpp"
KEYS = "type a\ntype b\ntap Escape\n"   # three make codes: the exit status is 3
RUN_TIMEOUT = 120     # seconds for the whole run, boot to QEMU's end
FIND_TIMEOUT = 60     # seconds for the proxy to find the program (a boot: seconds)


def line_of(mark):
    """The line of GDBTEST's source marked "gdb: MARK"."""
    for n, text in enumerate(SOURCE.read_text().splitlines(), 1):
        if text.rstrip().endswith(f"// gdb: {mark}"):
            return n
    raise AssertionError(f"{SOURCE}: no line marked gdb: {mark}")


def debug(commands, keys=KEYS, tee=False):
    """GDBTEST run under gdb -batch with `commands` once it is connected;
    (gdb's output, the run's Result). tee: through TEE.COM, as ./run runs a
    program whose output goes to the screen."""
    srv = gdbproxy.Server(0)
    out = tempfile.mkdtemp(prefix="gdbtest-")
    done = {}

    def go():
        try:
            done["r"] = runner.run(str(DOS_DIR / "GDBTEST.COM"), keys=keys, timeout=RUN_TIMEOUT,
                                   pc="qemu", dos_dir=str(DOS_DIR), gdb=srv, outdir=out,
                                   files_to=False, tee=tee, redirect=not tee)
        except Exception as e:  # noqa: BLE001 - reported by the test
            done["error"] = e

    t = threading.Thread(target=go, daemon=True)
    t.start()
    try:
        if not srv.wait_found(FIND_TIMEOUT):
            t.join(RUN_TIMEOUT)
            raise AssertionError(f"the proxy did not find the program: {srv.error}; "
                                 f"log:\n{done['r'].log if 'r' in done else done}")
        args = ["gdb", "-batch", "-nx", str(DOS_DIR / "GDBTEST.elf"),
                "-ex", "set pagination off", "-ex", "set confirm off",
                "-ex", f"target remote 127.0.0.1:{srv.port}",
                "-ex", "set architecture i8086"]
        for c in commands:
            args += ["-ex", c]
        try:
            p = subprocess.run(args, capture_output=True, text=True, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"gdb did not end: {e.stdout}") from None
        t.join(RUN_TIMEOUT)
        if "error" in done:
            raise done["error"]
        return p.stdout + p.stderr, done["r"]
    finally:
        srv.close()
        t.join(RUN_TIMEOUT)
        shutil.rmtree(out, ignore_errors=True)


@only_on("qemu")
class Gdb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_built("GDBTEST.COM", "GDBTEST.elf", "QEMUCTL.COM")
        if not shutil.which("gdb"):
            raise AssertionError("gdb is not installed (apt-get install gdb)")

    def test_breakpoints_variables_watch_backtrace_and_the_end(self):
        # Started by QEMUCTL itself, and by TEE.COM, the first program QEMUCTL
        # starts then.
        for tee in (False, True):
            with self.subTest(tee=tee):
                self.check_session(tee)

    def check_session(self, tee):
        out, r = debug(tee=tee, commands=[
            "x/2i $pc",
            f"break gdbtest.cpp:{line_of('main')}",
            "continue",
            "print magic",
            "print seed",
            # Vector 9 through the linear window: the program's segment.
            f"print *(unsigned short *){gdbproxy.OUTSIDE + 9 * 4 + 2:#x} == $cs",
            f"break gdbtest.cpp:{line_of('callback')}",
            "continue",
            "print/x kb_byte",
            "bt 1",
            "delete",
            "next",
            "watch makes",
            "continue",
            "delete",
            "finish",
            f"break gdbtest.cpp:{line_of('report')}",
            "continue",
            "bt",
            "step",
            "finish",
            # Into DOS: one step from dos_write's int 21h (puts's write, or
            # the buffer's at the exit when the output goes to a file).
            "find /b1 dos_write, +0x80, 0xcd, 0x21",
            "break *$_",
            "continue",
            "stepi",
            f"print $pc >= {gdbproxy.OUTSIDE:#x}",
            "print $cs != $ds",
            "info symbol $pc",
            "delete",
            "continue",
        ])
        log = f"gdb's output:\n{out}\nthe run's log:\n{r.log}"
        # Real-mode code decoded as such: _start's first move is 3 bytes.
        self.assertRegex(out, r"=> 0x100 <_start>:.*\n\s+0x103 <_start\+3>:", log)
        # gdb puts a breakpoint on the first line at or after the one asked
        # for that has code of its own; the stop is on that line, in main.
        placed = re.search(r"Breakpoint 1 at 0x[0-9a-f]+: file \S*gdbtest\.cpp, line (\d+)\.", out)
        self.assertIsNotNone(placed, log)
        self.assertIn(int(placed.group(1)) - line_of("main"), (0, 1), log)
        self.assertRegex(out, rf"Breakpoint 1, main \(\) at \S*gdbtest\.cpp:{placed.group(1)}\n",
                         log)
        values = dict(re.findall(r"^(?:Value returned is )?\$(\d+) = (.*)$", out, re.M))
        # $5: printf's count of characters written, from finish.
        self.assertEqual(values, {"1": "1234", "2": "4321", "3": "true", "4": "0x1e",
                                  "5": str(len("gdbtest: 3 makes\n")), "6": "true", "7": "true"},
                         log)
        # next in the callback; finish out of it, into its far thunk.
        self.assertRegex(out, rf"\n{line_of('callback') + 1}\t", log)
        self.assertRegex(out, r"New value = 1\n(.*\n){2}0x[0-9a-f]+ in on_key_far \(\)\n", log)
        # step into printf, finish back out to report.
        self.assertRegex(out, r"\nprintf \(fmt=0x[0-9a-f]+ \"gdbtest: %u makes\\n\"\) at "
                              r"\S*stdio\.cpp:\d+\n.*\n(0x[0-9a-f]+ in )?report \(n=3\) at "
                              r"\S*gdbtest\.cpp:\d+\n.*\nValue returned is \$5 = .*\n", log)
        # DOS's code: a linear address past OUTSIDE, no symbol.
        self.assertIn("No symbol matches $pc.", out, log)
        # The first key's make code stops the callback.
        self.assertRegex(out, rf"Breakpoint 2, on_key \(\) at \S*gdbtest\.cpp:"
                              rf"{line_of('callback')}", log)
        self.assertRegex(out, r"#0  on_key \(\) at ", log)
        self.assertRegex(out, r"Hardware watchpoint 3: makes\s+Old value = 0\s+New value = 1", log)
        self.assertRegex(out, r"#0  report \(n=3\) at \S*gdbtest\.cpp:\d+\n"
                              r"#1  0x[0-9a-f]+ in main \(\) at ", log)
        self.assertIn("exited with code 03]", out, log)
        self.assertEqual(r.status, 3, log)
        self.assertIn(b"gdbtest: 3 makes", r.stdout, log)


def read_line_until(stream, prefix, limit):
    """The first line of a text stream that starts with prefix, read in a
    thread so that the wait is bounded; None after `limit` seconds."""
    found = {}

    def read():
        for line in stream:
            if line.startswith(prefix):
                found["line"] = line
                return

    t = threading.Thread(target=read, daemon=True)
    t.start()
    t.join(limit)
    return found.get("line")


@only_on("qemu")
class RunCommand(unittest.TestCase):
    """./run PATH --gdb-server 0: a free port, named on standard error."""

    @classmethod
    def setUpClass(cls):
        Gdb.setUpClass()

    def test_gdb_server_serves_the_program_and_plays_the_keys(self):
        with tempfile.TemporaryDirectory(prefix="gdbrun-") as d:
            keys = f"{d}/keys"
            with open(keys, "w") as f:
                f.write(KEYS)
            env = dict(os.environ, KBISR_BUILD_DIR=str(DOS_DIR.parent))
            run = subprocess.Popen(
                [sys.executable, str(ROOT / "run"), str(DOS_DIR / "GDBTEST.COM"),
                 "--gdb-server", "0", "--keys", keys, "--timeout", str(RUN_TIMEOUT),
                 "--out", d],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            try:
                line = read_line_until(run.stderr, "gdb server on 127.0.0.1:", FIND_TIMEOUT)
                self.assertIsNotNone(line, "./run named no port")
                port = int(re.match(r"gdb server on 127\.0\.0\.1:(\d+):", line).group(1))
                p = subprocess.run(
                    ["gdb", "-batch", "-nx", str(DOS_DIR / "GDBTEST.elf"),
                     "-ex", f"target remote 127.0.0.1:{port}",
                     "-ex", f"break gdbtest.cpp:{line_of('callback')}", "-ex", "continue",
                     "-ex", "print/x kb_byte", "-ex", "delete", "-ex", "continue"],
                    capture_output=True, text=True, timeout=RUN_TIMEOUT)
                out, err = run.communicate(timeout=RUN_TIMEOUT)
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()
        log = f"gdb:\n{p.stdout}{p.stderr}\n./run:\n{out}{err}"
        self.assertRegex(p.stdout, r"\$1 = 0x1e\n", log)
        self.assertIn("exited with code 03]", p.stdout, log)
        self.assertEqual(run.returncode, 0, log)
        self.assertIn("exit status: 3\n", out, log)


if __name__ == "__main__":
    unittest.main()
