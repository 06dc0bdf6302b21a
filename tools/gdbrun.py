"""./run PROGRAM --gdb and --gdb-server PORT: the program on FreeDOS in QEMU
through the debugger's proxy (gdbproxy.py), gdb attached (--gdb) or the
proxy serving a debugger of the user's (--gdb-server).

run() takes runner.run's arguments and returns its Result: the run goes on
in a thread of its own while gdb (or the user's debugger) has the terminal.
"""

import os
import shutil
import signal
import subprocess
import threading

import gdbproxy
import runner

# A boot reaches the program in about a second, a few under load; two boots
# (pc_qemu's BOOT_TRIES) at most.
FIND_LIMIT = 60


class DebugError(RuntimeError):
    pass


def given(argv, option):
    """Whether option is on the command line (as OPTION VALUE or OPTION=VALUE)."""
    return any(arg == option or arg.startswith(option + "=") for arg in argv)


def elf_of(com):
    """The ELF image beside a .COM (NAME.elf, as kbisr_com_link makes it), or None."""
    stem = os.path.splitext(com)[0]
    for ext in (".elf", ".ELF"):
        if os.path.isfile(stem + ext):
            return stem + ext
    return None


def gdb_commands(elf, port):
    """gdb's command line for the proxy on port: the program's symbols, the
    connection, real-mode disassembly."""
    cmd = ["gdb", "-q"]
    if elf:
        cmd.append(elf)
    return cmd + ["-ex", f"target remote 127.0.0.1:{port}", "-ex", "set architecture i8086"]


def run(com, port=None, say=print, **kw):
    """runner.run on QEMU under the proxy. port None: gdb is started with
    the program's ELF, stopped at main, and the run ends when it does; else
    the proxy serves 127.0.0.1:port and the run goes on until the program
    and the machine end."""
    if shutil.which("gdb") is None and port is None:
        raise DebugError("gdb: not installed, needed for --gdb: apt-get install gdb")
    try:
        srv = gdbproxy.Server(port or 0)
    except gdbproxy.ProxyError as e:
        raise DebugError(f"--gdb-server: {e}") from None
    done = {}

    def go():
        try:
            done["r"] = runner.run(com, pc="qemu", gdb=srv, **kw)
        except BaseException as e:  # noqa: BLE001 - handed to the caller
            done["error"] = e

    t = threading.Thread(target=go, name="run", daemon=True)
    # The terminal's CTRL+C goes to gdb, which stops the program with it.
    old = signal.signal(signal.SIGINT, signal.SIG_IGN) if port is None else None
    t.start()
    try:
        _debug(srv, t, done, com, port, say)
    except KeyboardInterrupt:
        srv.abort()
        t.join()
        raise
    finally:
        if old is not None:
            signal.signal(signal.SIGINT, old)
    if "error" in done:
        raise done["error"]
    return done["r"]


def _debug(srv, t, done, com, port, say):
    """Wait for the program, then serve it (port) or debug it with gdb."""
    if not srv.wait_found(FIND_LIMIT):
        srv.abort()
        t.join()
        if "error" in done:
            raise done["error"]
        raise DebugError(f"the program was not found at its start "
                         f"({srv.error or 'no sign of it'}); log:\n{done['r'].log}")
    elf = elf_of(com)
    if port is not None:
        say(f"gdb server on 127.0.0.1:{srv.port}: the program is stopped at its first "
            f"instruction (segment {srv.seg:04X}); connect with\n  "
            + " ".join(f"'{c}'" if " " in c else c for c in gdb_commands(elf, srv.port)))
        if elf is None:
            say(f"no ELF beside {com}: the debugger has no symbols")
        t.join()
    else:
        if elf is None:
            say(f"no ELF beside {com}: gdb has no symbols")
        cmd = gdb_commands(elf, srv.port)
        if elf:
            cmd += ["-ex", "tbreak main", "-ex", "continue"]
        subprocess.run(cmd, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        # gdb's end is the run's: once the program has ended, the machine
        # ends by itself (QEMUCTL); before, it is stopped.
        if not srv.ended.is_set():
            srv.abort()
        t.join()
        if not srv.ended.is_set():
            raise DebugError("gdb ended before the program did: the machine was stopped, "
                             "no exit status")
