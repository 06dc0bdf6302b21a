"""Where a hung program stands, from what QEMU's monitor and guest memory say
at a timeout (pc_qemu.Machine.where): CS:IP and the place it is in (the
program, with its function and source line from the program's ELF; the BIOS;
DOS or another program, with the program's return address found on its
stack), the interrupt flag, the 8259's mask and in-service registers and the
owner of vector 9.

The program's segment is its PSP's: DOS's memory blocks are walked from the
first (found as the lowest paragraph from which a whole chain of blocks runs
to the top of conventional memory), and the program's is the last one whose
owner is the PSP right above it and whose name (bytes 8 to 15 of the block's
header, as DOS 4 and later write it) is the program's.

Standard library and binutils' addr2line only.
"""

import os
import re
import subprocess

CONVENTIONAL = 0xA0000   # bytes of conventional memory read at once
STACK_SCAN = 512         # bytes of the program's stack searched for its return address


def registers(text):
    """`info registers` of QEMU's monitor as a dict: EIP, EFL, ESP ... and the
    segment selectors CS, SS ... (ints), HLT (0 or 1)."""
    regs = {}
    for name, value in re.findall(r"\b([A-Z]{2,3}|[A-Z]{2} )\s*=\s*([0-9a-f]+)", text):
        regs.setdefault(name.strip(), int(value, 16))
    m = re.search(r"\bHLT=(\d)", text)
    if m:
        regs["HLT"] = int(m.group(1))
    return regs


def pic(text):
    """`info pic`: the master 8259's (irr, imr, isr), or None."""
    m = re.search(r"pic0: irr=([0-9a-f]+) imr=([0-9a-f]+) isr=([0-9a-f]+)", text)
    return None if m is None else tuple(int(g, 16) for g in m.groups())


def _word(mem, at):
    return mem[at] | mem[at + 1] << 8 if at + 1 < len(mem) else None


def _block(mem, seg):
    """The memory block header at paragraph seg: (kind, owner, size, name) or None."""
    at = seg * 16
    if at + 16 > len(mem) or mem[at] not in (0x4D, 0x5A):
        return None
    name = bytes(mem[at + 8:at + 16]).split(b"\0")[0].decode("ascii", "replace").strip()
    return chr(mem[at]), _word(mem, at + 1), _word(mem, at + 3), name


def chain(mem):
    """DOS's memory blocks as (segment of the header, owner, size, name) each,
    from the first; [] when no chain is found."""
    top = len(mem) // 16
    for start in range(0x40, top):
        if mem[start * 16] != 0x4D:
            continue
        blocks, seg = [], start
        while True:
            b = _block(mem, seg)
            if b is None:
                break
            blocks.append((seg, b[1], b[2], b[3]))
            seg += b[2] + 1
            if b[0] == "Z":
                # The last block ends at (or near: an extended BIOS data area
                # takes the top KB) the top of conventional memory.
                if len(blocks) >= 3 and seg >= top - 0x1000:
                    return blocks
                break
    return []


def program_segment(blocks, name):
    """The PSP of the program of this DOS name (NAME.COM) among the blocks, or None."""
    stem = os.path.splitext(name)[0].upper()
    found = None
    for seg, owner, _, bname in blocks:
        if owner == seg + 1 and bname.upper() == stem:
            found = owner
    return found


def owner_of(blocks, linear):
    """What holds this address: "DOS", or "NAME (PSP XXXXh)", or None."""
    if blocks and linear < blocks[0][0] * 16:
        return "DOS"           # the kernel and its data, below the first block
    if linear >= 0x100000:
        return "DOS"           # the high memory area
    for seg, owner, size, _ in blocks:
        if seg * 16 <= linear < (seg + 1 + size) * 16:
            if owner == 8:
                return "DOS"   # DOS's own blocks (owner 8)
            b = next((x for x in blocks if x[0] == owner - 1), None)
            return f"{b[3] or '?'} (PSP {owner:04X}h)" if b else f"PSP {owner:04X}h's memory"
    return None


def source(elf, offset):
    """(function, file:line) of an offset in the program, from its ELF; None
    when addr2line knows none."""
    if elf is None or not os.path.isfile(elf):
        return None
    try:
        p = subprocess.run(["addr2line", "-f", "-C", "-e", elf, f"0x{offset:x}"],
                           capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    out = p.stdout.split("\n")
    if p.returncode != 0 or len(out) < 2 or out[0] == "??":
        return None
    line = out[1].split(" (discriminator")[0]
    return out[0], line


def return_address(mem, seg, sps):
    """The program's last call of an interrupt (int NN) still on its stack:
    (offset of the int instruction, NN, the FLAGS it had), or None. sps: stack offsets in the
    program's segment to search upwards from (its SS:SP, the SS:SP DOS keeps
    in the PSP at 2Eh), each a frame of IP, CS = seg, FLAGS right after an
    `int NN` of the program."""
    base = seg * 16
    for sp in sps:
        for off in range(sp, min(sp + STACK_SCAN, 0x10000 - 4), 2):
            ip, cs = _word(mem, base + off), _word(mem, base + off + 2)
            if cs == seg and 2 <= ip and mem[base + ip - 2] == 0xCD:
                return ip - 2, mem[base + ip - 1], _word(mem, base + off + 4)
    return None


def _place(what, elf, offset):
    """what, and the function and source line of the offset when the ELF names them."""
    src = source(elf, offset)
    return f"{what}, in {src[0]} ({src[1]})" if src else what


def report(regs, pic0, mem, name, elf):
    """The lines that say where the CPU stands. regs: registers(); pic0:
    pic() or None; mem: guest memory from 0 (conventional memory at least);
    name: the program's DOS name; elf: its ELF's path (or None)."""
    cs, ip = regs.get("CS"), regs.get("EIP")
    if cs is None or ip is None:
        return ["where: the CPU's registers could not be read"]
    blocks = chain(mem)
    seg = program_segment(blocks, name)
    linear = cs * 16 + ip
    lines = []
    if seg is not None and cs == seg:
        place = _place("in the program", elf, ip)
    elif 0xF0000 <= linear < 0x100000:
        place = "in the BIOS"
    elif 0xC0000 <= linear < 0xD0000:
        place = "in the video BIOS"
    else:
        who = owner_of(blocks, linear)
        place = f"in {who}" if who == "DOS" else \
            f"in DOS or another program ({who})" if who else "in DOS or another program"
    halted = ", halted (hlt)" if regs.get("HLT") else ""
    lines.append(f"where: CS:IP {cs:04X}:{ip:04X} {place}{halted}")
    called = None
    if seg is not None and cs != seg:
        sps = []
        if regs.get("SS") == seg:
            sps.append(regs.get("ESP", 0) & 0xFFFF)
        saved_sp, saved_ss = _word(mem, seg * 16 + 0x2E), _word(mem, seg * 16 + 0x30)
        if saved_ss == seg:
            sps.append(saved_sp)
        ret = return_address(mem, seg, sps)
        if ret is not None:
            called = ret
            what = {0x21: " (DOS)", 0x16: " (the BIOS's keyboard)", 0x10: " (the BIOS's video)"}
            lines.append(_place(f"where: the program is in its call of int {ret[1]:02X}h"
                                f"{what.get(ret[1], '')} at {seg:04X}:{ret[0]:04X}",
                                elf, ret[0]))
        else:
            lines.append("where: no call of the program's found on its stack")
    flags = regs.get("EFL")
    if flags is not None:
        line = (f"where: interrupts {'enabled' if flags & 0x200 else 'disabled'} "
                f"(IF={flags >> 9 & 1}, FLAGS {flags & 0xFFFF:04X})")
        if called is not None:
            # The BIOS and DOS turn them off and on as they wait: the
            # program's own state is the one its call left on the stack.
            on = called[2] & 0x200
            line += (f"; the program called int {called[1]:02X}h with interrupts "
                     f"{'enabled' if on else 'disabled'} (IF={on >> 9}, FLAGS {called[2]:04X})")
        lines.append(line)
    if pic0 is not None:
        _, imr, isr = pic0
        lines.append(f"where: 8259 mask (port 21h) {imr:02X}h, in service {isr:02X}h"
                     + (f" (IRQ {', '.join(str(i) for i in range(8) if isr >> i & 1)})"
                        if isr else ""))
    v_off, v_seg = _word(mem, 0x24), _word(mem, 0x26)
    if v_seg is not None:
        v = v_seg * 16 + v_off
        who = "the BIOS's" if 0xF0000 <= v < 0x100000 else \
            "the program's" if seg is not None and v_seg == seg else \
            f"{owner_of(blocks, v) or 'unknown'}'s, not the program's"
        lines.append(f"where: vector 9 {v_seg:04X}:{v_off:04X}, {who}")
    if seg is None:
        lines.append(f"where: {name}'s memory block not found: not running, or DOS's "
                     "memory blocks are damaged")
    else:
        lines.append(f"where: {name}'s segment (PSP) {seg:04X}h")
    return lines
