"""What a program must leave as it found it, compared before and after its run.

SCRDUMP.COM's `p` mode writes the state (tests/dos/scrdump.cpp says the
format) right before the program and right after it: every interrupt vector
(22h-24h as DOS puts them back at a program's end), channel 0's divisor as its
highest count, the 8259s' masks and the first one's in-service register, the
BIOS's keyboard flags (40:17h, 40:18h, 40:96h, 40:97h) and port 61h's speaker
bits. changes() says in words what differs."""

PIT_CLOCK = 1193182  # Hz

# The bits of the BIOS's keyboard flags, by offset, as a user reads them.
BDA_BITS = {
    0x17: ("right SHIFT held", "left SHIFT held", "CTRL held", "ALT held",
           "SCROLL LOCK on", "NUM LOCK on", "CAPS LOCK on", "insert on"),
    0x18: ("left CTRL held", "left ALT held", "SysRq held", "paused",
           "SCROLL LOCK held", "NUM LOCK held", "CAPS LOCK held", "INSERT held"),
    0x96: ("E1h prefix pending", "E0h prefix pending", "right CTRL held", "right ALT held",
           "enhanced keyboard", "NUM LOCK forced", "first ID byte read", "reading the ID"),
    0x97: ("SCROLL LOCK light", "NUM LOCK light", "CAPS LOCK light", "bit 3",
           "acknowledge received", "resend received", "light update under way",
           "keyboard error"),
}
BDA_OFFSETS = (0x17, 0x18, 0x96, 0x97)
# Vectors named as well as numbered.
VECTOR_NAMES = {0x08: "the timer's IRQ 0", 0x09: "the keyboard's IRQ 1", 0x15: "the BIOS's "
                "system services (the keyboard intercept)", 0x16: "the BIOS's keyboard",
                0x1B: "CTRL+BREAK", 0x1C: "the timer tick", 0x21: "DOS",
                0x23: "CTRL+C", 0x24: "critical error"}


class StateError(ValueError):
    pass


def parse(text):
    """The state from SCRDUMP p's text: {"vectors": [256 (seg, off)],
    "pit": (top, step) or None, "pic": (mask, slave mask, in service),
    "bda": {offset: byte}, "speaker": byte}. StateError for anything else."""
    if isinstance(text, bytes):
        text = text.decode("ascii", "replace")
    vectors = [None] * 256
    state = {"vectors": vectors}
    try:
        for line in text.splitlines():
            words = line.split()
            if not words:
                continue
            head = words[0]
            if head.startswith("VEC"):
                base = int(head[3:], 16)
                for i, w in enumerate(words[1:]):
                    seg, off = w.split(":")
                    vectors[base + i] = (int(seg, 16), int(off, 16))
            elif head == "PIT":
                state["pit"] = None if words[1] == "none" else (int(words[1], 16),
                                                                int(words[2], 16))
            elif head == "PIC":
                state["pic"] = tuple(int(w, 16) for w in words[1:4])
            elif head == "BDA":
                state["bda"] = dict(zip(BDA_OFFSETS, (int(w, 16) for w in words[1:5])))
            elif head == "SPK":
                state["speaker"] = int(words[1], 16)
    except (ValueError, IndexError) as e:
        raise StateError(f"not a PC state: {e}") from None
    missing = [k for k in ("pit", "pic", "bda", "speaker") if k not in state]
    if None in vectors or missing or len(state["pic"]) != 3 or len(state["bda"]) != 4:
        raise StateError("not a whole PC state (SCRDUMP p cut short?)")
    return state


def pit_divisor(pit):
    """Channel 0's divisor from its highest count read right after a reload
    (a step below the divisor at most); a top in the last step below 65536 is
    65536 (a divisor of 0, the BIOS's)."""
    top, step = pit
    return 65536 if top + max(step, 2) >= 0xFFFF else top


def _hz(divisor):
    hz = PIT_CLOCK / divisor
    return f"{hz:.1f} Hz" if hz < 100 else f"{hz:.0f} Hz"


def _bits(off, old, new):
    names = BDA_BITS[off]
    said = [("+" if new >> b & 1 else "-") + names[b] for b in range(8) if (old ^ new) >> b & 1]
    return ", ".join(said)


def changes(before, after):
    """What differs, one phrase each, in a stable order ([]: left as found)."""
    out = []
    for n in range(256):
        a, b = before["vectors"][n], after["vectors"][n]
        if a != b:
            name = f" ({VECTOR_NAMES[n]})" if n in VECTOR_NAMES else ""
            out.append(f"vector {n:02X}h{name} {a[0]:04X}:{a[1]:04X} -> {b[0]:04X}:{b[1]:04X}")
    pa, pb = before["pit"], after["pit"]
    if (pa is None) != (pb is None):
        out.append(f"timer {'counting' if pa else 'stopped'} -> {'counting' if pb else 'stopped'}")
    elif pa is not None:
        da, db = pit_divisor(pa), pit_divisor(pb)
        # Two readings of one divisor differ by at most the readings' steps
        # (how far apart two latches are), plus the mode's step of 2.
        if abs(da - db) > pa[1] + pb[1] + 2:
            out.append(f"timer rate {_hz(da)} -> {_hz(db)} (divisor about {da} -> {db})")
    ma, mb = before["pic"], after["pic"]
    for i, what in enumerate(("8259 mask (port 21h)", "second 8259's mask (port A1h)",
                              "IRQs in service")):
        if ma[i] != mb[i]:
            out.append(f"{what} {ma[i]:02X}h -> {mb[i]:02X}h")
    for off in BDA_OFFSETS:
        a, b = before["bda"][off], after["bda"][off]
        if a != b:
            out.append(f"40:{off:02X}h {a:02X}h -> {b:02X}h ({_bits(off, a, b)})")
    sa, sb = before["speaker"] & 3, after["speaker"] & 3
    if sa != sb:
        word = {0: "off", 3: "on"}
        out.append(f"speaker {word.get(sa, f'bits {sa:02b}b')} -> {word.get(sb, f'bits {sb:02b}b')}"
                   f" (port 61h {before['speaker']:02X}h -> {after['speaker']:02X}h)")
    return out


def line(found):
    """The one line a run prints: found is changes() or None (not known)."""
    if found is None:
        return None
    if not found:
        return "PC left as found"
    return "PC left changed: " + "; ".join(found)
