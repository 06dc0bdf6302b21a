"""A gdb remote-protocol proxy between a debugger (stock gdb, an editor's)
and QEMU's gdb server, for a DOS .COM program on FreeDOS (pc_qemu.py).

In real mode QEMU's server reports EIP, the offset, as the program counter,
but reads memory and sets breakpoints and watchpoints at linear addresses
(segment x 16 + offset). A .COM's code, data and stack share one segment,
whose ELF link addresses are those offsets. The proxy finds that segment
when DOS loads the program and translates, so that the debugger works with
the ELF's addresses:

- addresses 0 to FFFFh are the program's segment: memory (m, M),
  breakpoints and watchpoints (Z0 to Z4) at segment x 16 + address;
- addresses from OUTSIDE (10000000h) on are linear: OUTSIDE + 24h is the
  vector of interrupt 9; anything else between is no memory (an error);
- the program counter is EIP while CS is the program's segment, else
  OUTSIDE + CS x 16 + EIP: code of the BIOS or DOS shows as an address with
  no symbol, e.g. 0x100f8a2c in ?? ().

QEMU's register layout and target description are i386's: GCC's -m16 code
is i386 code with operand and address size prefixes, whose frames gdb finds
through the ELF's DWARF call frame information as on i386. Only the
disassembler needs i8086, to decode that code as the processor does in real
mode: the proxy's target description names i8086 instead of i386, and gdb
also needs `set architecture i8086` after the connection (neither alone
changes its disassembly).

Finding the program: the run's batch starts it through QEMUCTL g, which
writes "gate SEG OFF PSP SDASEG SDAOFF" on the debug console and waits until
its byte SEG:OFF is set. The proxy stops the machine, watches DOS's current
PSP (the word at 10h of its swappable data area, SDASEG:SDAOFF), opens the
gate and lets it run. Each new current PSP other than QEMUCTL's gets a
breakpoint at its offset 100h; the first one reached with CS = that PSP
whose memory block DOS has named after the program is the program at its
first instruction (TEE.COM, which runs the program when its output is also
kept, is passed by). The machine stays stopped there, and
only then does the proxy listen for the debugger (on 127.0.0.1 only): a
client that connects earlier is refused, and gdb tries again (for 15 s, its
`tcp connect-timeout`).

When QEMUCTL writes "end TYPE STATUS" while the program runs, the program has
ended: the proxy takes every breakpoint out (detach), lets the machine run on
to its end and tells the debugger that the program exited with STATUS.

Standard library only.
"""

import re
import select
import socket
import threading
import time

OUTSIDE = 0x10000000   # the debugger's address of linear address 0
SEGMENT = 0x10000      # bytes of the program's segment
POLL = 0.02            # seconds between looks at the debug console while running
REPLY_TIMEOUT = 10     # seconds QEMU's server has to answer a command
# QEMU's i386 register packet: 4 bytes each, EIP the 9th, CS the 11th.
EIP, CS = 8, 10


class ProxyError(RuntimeError):
    pass


def _checksum(data):
    return b"%02x" % (sum(data) & 0xFF)


class Link:
    """One end of the remote protocol on a socket: packets out (with their
    checksum) and in (acknowledged), the interrupt byte 03h in."""

    def __init__(self, sock, name):
        self.sock = sock
        self.name = name
        self.buf = b""

    def fileno(self):
        return self.sock.fileno()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(b"$" + data + b"#" + _checksum(data))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return False
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError(f"{self.name}: connection closed")
        self.buf += chunk
        return True

    def take(self):
        """The next packet's payload (bytes), b"\\x03" for an interrupt, or
        None when nothing complete has arrived yet."""
        while self.buf:
            c = self.buf[:1]
            if c in (b"+", b"-"):
                self.buf = self.buf[1:]
                continue
            if c == b"\x03":
                self.buf = self.buf[1:]
                return c
            if c != b"$":
                # Noise between packets.
                self.buf = self.buf[1:]
                continue
            end = self.buf.find(b"#")
            if end < 0 or len(self.buf) < end + 3:
                return None
            data = self.buf[1:end]
            self.buf = self.buf[end + 3:]
            self.sock.sendall(b"+")
            return data
        return None

    def receive(self, timeout=None, idle=None):
        """The next packet (as take); timeout: seconds in all (None: no limit),
        ProxyError when they pass; idle() is called between looks and may
        raise to end the wait."""
        end = None if timeout is None else time.monotonic() + timeout
        while True:
            p = self.take()
            if p is not None:
                return p
            left = POLL if end is None else min(POLL, end - time.monotonic())
            if left <= 0:
                raise ProxyError(f"{self.name}: no answer within {timeout} s")
            if not self._fill(left) and idle is not None:
                idle()


def _hex_le(text, index):
    return int.from_bytes(bytes.fromhex(text[index * 8:index * 8 + 8]), "little")


def _le_hex(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "little").hex()


def _unescape(data):
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == 0x7D and i + 1 < len(data):
            out.append(data[i + 1] ^ 0x20)
            i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def _escape(data):
    out = bytearray()
    for b in data:
        if b in b"$#}*":
            out += bytes((0x7D, b ^ 0x20))
        else:
            out.append(b)
    return bytes(out)


class Ended(Exception):
    pass


class Server:
    """The proxy: Server(port) binds 127.0.0.1:port (0: a free port, then
    in .port); attach() starts it on a run's machine. Events: found (the
    program is stopped at its first instruction and the debugger may
    connect), ended (the program ended; .status is its exit status)."""

    def __init__(self, port=0):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind(("127.0.0.1", port))
        except OSError as e:
            self.listener.close()
            raise ProxyError(f"127.0.0.1:{port}: cannot serve there: {e.strerror}") from None
        self.port = self.listener.getsockname()[1]
        self.found = threading.Event()
        self.ended = threading.Event()
        self.over = threading.Event()    # the proxy's thread has ended
        self.seg = None
        self.status = None
        self.error = None
        self.clients = 0
        self.killed = False     # the debugger ended the machine (kill)
        self._lock = threading.Lock()
        self._since = None      # when the program was last resumed, while it runs
        self._total = 0.0       # seconds it ran before that
        self._closed = False
        self._thread = None
        self._qemu = None
        self._log = lambda m: None
        self._annexes = {}      # target description files, as served

    # ------------------------------------------------------------ the run's view

    def running(self):
        """True while the debugger has the program running."""
        return self._since is not None

    def run_time(self):
        """Seconds the program has run (host time) since it was found."""
        with self._lock:
            return self._total + (time.monotonic() - self._since if self._since else 0.0)

    def _resumed(self):
        with self._lock:
            if self._since is None:
                self._since = time.monotonic()

    def _stopped(self):
        with self._lock:
            if self._since is not None:
                self._total += time.monotonic() - self._since
                self._since = None

    def attach(self, qemu_socket, debugcon, alive, log=None, stop=None, program=None):
        """Start on a machine: QEMU's gdb server on the unix socket
        qemu_socket, its debug console in the file debugcon; alive() says
        whether QEMU still runs, stop() ends it (abort). program: its DOS
        file name (NAME.COM), when another program (TEE.COM) may start it."""
        self._program = program.upper().rpartition(".")[0] or program.upper() \
            if program else None
        if log is not None:
            self._log = log
        self._stop_machine = stop
        self._qsock_path = qemu_socket
        self._debugcon = debugcon
        self._alive = alive
        self._con_pos = 0
        self._con_text = ""
        self._thread = threading.Thread(target=self._main, name="gdbproxy", daemon=True)
        self._thread.start()

    def abort(self):
        """End the machine (the debugger is gone before the program ended)."""
        if getattr(self, "_stop_machine", None) is not None:
            self._stop_machine()
        self.close()

    def close(self):
        self._closed = True
        for s in (self.listener, getattr(self._qemu, "sock", None)):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join(timeout=5)

    # ------------------------------------------------------------ the debug console

    def _console_lines(self):
        """New complete lines of the debug console."""
        try:
            with open(self._debugcon, "rb") as f:
                f.seek(self._con_pos)
                data = f.read()
        except FileNotFoundError:
            return []
        self._con_pos += len(data)
        self._con_text += data.decode("ascii", "replace")
        *lines, self._con_text = self._con_text.split("\n")
        return lines

    def _watch_console(self):
        """Raises Ended when QEMUCTL has said that the program ended."""
        for line in self._console_lines():
            m = re.match(r"end (\d+) (\d+)", line)
            if m:
                self.status = int(m.group(2))
                raise Ended()

    def _check(self):
        if self._closed:
            raise EOFError("proxy closed")
        if not self._alive():
            raise EOFError("QEMU ended")

    # ------------------------------------------------------------ talking to QEMU

    def _ask(self, packet):
        """One command to QEMU's server, its reply as text."""
        self._qemu.send(packet)
        reply = self._qemu.receive(REPLY_TIMEOUT, self._check)
        return reply.decode("latin-1")

    def _stop_reply(self):
        """Wait (as long as QEMU runs) for the machine to stop."""
        while True:
            reply = self._qemu.receive(None, self._check).decode("latin-1")
            if reply[:1] in "TSWX":
                return reply

    def _detach(self):
        """QEMU takes every breakpoint out and runs on (D;1 where the
        debugger asked for its multiprocess form)."""
        if self._ask("D") != "OK":
            self._ask("D;1")

    def _owner(self, psp):
        """The program name DOS keeps in the memory block of a PSP (bytes 8
        to 15 of the block's header, the paragraph below)."""
        raw = bytes.fromhex(self._ask(f"m{(psp - 1) * 16 + 8:x},8"))
        return raw.split(b"\0")[0].decode("ascii", "replace").strip().upper()

    def _regs(self):
        regs = self._ask("g")
        return _hex_le(regs, CS), _hex_le(regs, EIP)

    def _connect_qemu(self):
        while True:
            self._check()
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self._qsock_path)
                self._qemu = Link(s, "QEMU's gdb server")
                return
            except OSError:
                s.close()
                time.sleep(POLL)

    def _find_program(self):
        """Wait for QEMUCTL's gate, then for the program's first instruction
        (see the module's description). Leaves the machine stopped there."""
        gate = None
        while gate is None:
            self._check()
            for line in self._console_lines():
                m = re.match(r"gate (\d+) (\d+) (\d+) (\d+) (\d+)$", line.strip())
                if m:
                    gate = [int(g) for g in m.groups()]
            if gate is None:
                time.sleep(POLL)
        seg, off, parent, sda_seg, sda_off = gate
        current_psp = sda_seg * 16 + sda_off + 0x10
        self._log(f"gdb proxy: gate at {seg:04X}:{off:04X}, current PSP at "
                  f"{sda_seg:04X}:{sda_off + 0x10:04X}")
        self._qemu.send_raw(b"\x03")
        self._stop_reply()
        watch = f"2,{current_psp:x},2"
        for cmd in (f"Z{watch}", f"M{seg * 16 + off:x},1:01"):
            if self._ask(cmd) != "OK":
                raise ProxyError(f"QEMU's gdb server refused {cmd}")
        tried, passed = set(), set()
        while True:
            self._qemu.send("c")
            reply = self._stop_reply()
            if reply[:1] in "WX":
                raise EOFError("the machine ended before the program started")
            if "watch:" in reply:
                # One step: the write is done whether the stop came before or
                # after it.
                self._qemu.send("s")
                self._stop_reply()
                psp = int.from_bytes(bytes.fromhex(self._ask(f"m{current_psp:x},2")), "little")
                if psp != parent and psp not in tried:
                    tried.add(psp)
                    self._ask(f"Z0,{psp * 16 + 0x100:x},1")
                    self._log(f"gdb proxy: current PSP {psp:04X}")
                continue
            cs, eip = self._regs()
            if cs in tried and eip == 0x100:
                name = self._owner(cs)
                if self._program is None or name == self._program:
                    break
                self._log(f"gdb proxy: PSP {cs:04X} is {name}'s, not {self._program}'s")
                # Out before going on: QEMU would stop at it again at once.
                self._ask(f"z0,{cs * 16 + 0x100:x},1")
                passed.add(cs)
        self._ask(f"z{watch}")
        for psp in tried - passed:
            self._ask(f"z0,{psp * 16 + 0x100:x},1")
        self.seg = cs
        self._log(f"gdb proxy: the program's segment is {cs:04X}, stopped at {cs:04X}:0100")

    # ------------------------------------------------------------ translation

    def _linear(self, addr):
        """The linear address of a debugger's address, or None."""
        if addr >= OUTSIDE:
            return addr - OUTSIDE
        if addr < 2 * SEGMENT:
            # Past FFFFh too: what gdb reads beyond the stack's top.
            return self.seg * 16 + addr
        return None

    def _address(self, linear):
        """The debugger's address of a linear address."""
        base = self.seg * 16
        if base <= linear < base + SEGMENT:
            return linear - base
        return OUTSIDE + linear

    def _pc(self, cs, eip):
        return eip if cs == self.seg else OUTSIDE + cs * 16 + (eip & 0xFFFF)

    def _eip(self, cs, pc):
        """EIP for a program counter the debugger writes."""
        if pc >= OUTSIDE:
            return (pc - OUTSIDE - cs * 16) & 0xFFFF
        return pc

    def _fix_regs(self, regs):
        cs, eip = _hex_le(regs, CS), _hex_le(regs, EIP)
        return regs[:EIP * 8] + _le_hex(self._pc(cs, eip)) + regs[EIP * 8 + 8:]

    def _fix_stop(self, reply):
        def watch(m):
            return f"{m.group(1)}:{self._address(int(m.group(2), 16)):x};"
        return re.sub(r"((?:r|a)?watch):([0-9a-fA-F]+);", watch, reply)

    def _translate(self, p):
        """A debugger's packet (text): the reply to send it, or None when the
        packet goes to QEMU as it is (or as rewritten into self._out)."""
        self._out = p
        if p == "QStartNoAckMode":
            return ""          # acknowledgements stay on
        if p[:1] == "X":
            return ""          # binary writes: gdb falls back to M
        m = re.match(r"([mM])([0-9a-fA-F]+),([0-9a-fA-F]+)(:.*)?$", p, re.S)
        if m:
            lin = self._linear(int(m.group(2), 16))
            if lin is None:
                return "E14"
            self._out = f"{m.group(1)}{lin:x},{m.group(3)}{m.group(4) or ''}"
            return None
        m = re.match(r"([zZ])([0-4]),([0-9a-fA-F]+),(.*)$", p)
        if m:
            lin = self._linear(int(m.group(3), 16))
            if lin is None:
                return "E22"
            self._out = f"{m.group(1)}{m.group(2)},{lin:x},{m.group(4)}"
            return None
        m = re.match(r"qXfer:features:read:([^:]+):([0-9a-fA-F]+),([0-9a-fA-F]+)$", p)
        if m:
            return self._features(m.group(1), int(m.group(2), 16), int(m.group(3), 16))
        if p == "g":
            return self._fix_regs(self._ask("g"))
        if p[:1] == "G":
            regs = p[1:]
            cs = _hex_le(regs, CS)
            self._out = "G" + regs[:EIP * 8] + _le_hex(self._eip(cs, _hex_le(regs, EIP))) \
                + regs[EIP * 8 + 8:]
            return None
        if p == f"p{EIP:x}":
            return _le_hex(self._pc(*self._regs()))
        m = re.match(rf"P{EIP:x}=([0-9a-fA-F]+)$", p)
        if m:
            cs, _ = self._regs()
            pc = int.from_bytes(bytes.fromhex(m.group(1)), "little")
            self._out = f"P{EIP:x}={_le_hex(self._eip(cs, pc))}"
            return None
        return None

    def _features(self, annex, offset, length):
        """QEMU's target description, for architecture i8086 (see the
        module's description)."""
        if annex not in self._annexes:
            data, at = b"", 0
            while True:
                reply = self._ask(f"qXfer:features:read:{annex}:{at:x},fff")
                if reply[:1] not in ("l", "m"):
                    return reply
                chunk = _unescape(reply[1:].encode("latin-1"))
                data += chunk
                at += len(chunk)
                if reply[:1] == "l" or not chunk:
                    break
            if annex == "target.xml":
                data = data.replace(b"<architecture>i386</architecture>",
                                    b"<architecture>i8086</architecture>")
            self._annexes[annex] = data
        data = self._annexes[annex]
        more = "m" if offset + length < len(data) else "l"
        return more + _escape(data[offset:offset + length]).decode("latin-1")

    # ------------------------------------------------------------ serving a debugger

    def _resume(self, client, packet):
        """Forward a resume command; the stop reply once the machine stops
        (the debugger's interrupt forwarded meanwhile), or the program's end."""
        self._qemu.send(packet)
        self._resumed()
        try:
            while True:
                p = self._qemu.take()
                if p is not None and p[:1] in b"TSWX":
                    return self._fix_stop(p.decode("latin-1"))
                r, _, _ = select.select([client, self._qemu], [], [], POLL)
                if client in r:
                    if not client._fill(0):
                        continue
                    while client.buf[:1] == b"\x03":
                        client.buf = client.buf[1:]
                        self._qemu.send_raw(b"\x03")
                if self._qemu in r:
                    self._qemu._fill(0)
                self._check()
                self._watch_console()
        finally:
            self._stopped()

    def _program_ended(self):
        """The program ended while running: every breakpoint out and the
        machine on, its exit status for the debugger."""
        self.ended.set()
        self._log(f"gdb proxy: the program ended, exit status {self.status}")
        try:
            self._qemu.send_raw(b"\x03")
            self._stop_reply()
            self._detach()
        except (OSError, EOFError, ProxyError) as e:
            self._log(f"gdb proxy: detach: {e}")
        return f"W{self.status & 0xFF:02x}"

    def _session(self, client):
        while True:
            raw = client.receive(None, self._idle)
            if raw == b"\x03":
                continue       # the machine is stopped already
            p = raw.decode("latin-1")
            if self.ended.is_set():
                reply = f"W{self.status & 0xFF:02x}" if p in ("?", "c", "s") or \
                    p.startswith("vCont;") else ("OK" if p[:1] == "D" else "E01")
                client.send(reply)
                if p == "D" or p.startswith("D;"):
                    return
                continue
            if p[:1] in ("c", "C", "s", "S") or p.startswith("vCont;"):
                try:
                    reply = self._resume(client, p)
                except Ended:
                    reply = self._program_ended()
                client.send(reply)
                continue
            if p == "k" or p.startswith("vKill"):
                self.killed = True
            reply = self._translate(p)
            if reply is None:
                reply = self._ask(self._out)
                if p.startswith("qSupported"):
                    reply = ";".join(f for f in reply.split(";") if not f.startswith("QStartNoAck"))
                elif p == "?":
                    reply = self._fix_stop(reply)
            client.send(reply)
            if p == "D" or p.startswith("D;"):
                return

    def _idle(self):
        self._check()

    def _main(self):
        try:
            self._connect_qemu()
            self._find_program()
            self.listener.listen(1)
            self.listener.settimeout(POLL * 5)
            self.found.set()
            # One debugger: once it has detached or gone, the program runs
            # on to its end without one (QEMU's server, detached, takes no
            # second one), and a later connection is refused.
            conn = None
            while conn is None and not self._closed:
                try:
                    conn, _ = self.listener.accept()
                except socket.timeout:
                    self._check()
            if conn is not None:
                self.listener.close()
                conn.settimeout(None)
                self.clients += 1
                self._log("gdb proxy: a debugger connected")
                client = Link(conn, "the debugger")
                try:
                    self._session(client)
                except EOFError as e:
                    self._log(f"gdb proxy: {e}")
                    self._check()
                    if not self.ended.is_set() and not self.killed:
                        # Gone without detaching: detached for it, so the
                        # program runs on without its breakpoints.
                        if self._since is not None:
                            self._qemu.send_raw(b"\x03")
                            self._stop_reply()
                        self._detach()
                finally:
                    conn.close()
                    self._log("gdb proxy: the debugger left")
                if not self.ended.is_set():
                    self._resumed()
        except (EOFError, OSError) as e:
            if not self._closed and not self.found.is_set():
                self.error = str(e)
                self._log(f"gdb proxy: {e}")
        except ProxyError as e:
            self.error = str(e)
            self._log(f"gdb proxy: {e}")
        finally:
            self.over.set()

    def wait_found(self, timeout):
        """True once the program is found; False when the proxy gave up (its
        reason in .error) or `timeout` seconds passed."""
        end = time.monotonic() + timeout
        while not self.found.is_set():
            if self.over.is_set() or time.monotonic() >= end:
                return self.found.is_set()
            self.over.wait(min(POLL * 5, max(0.0, end - time.monotonic())))
        return True
