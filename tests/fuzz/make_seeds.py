#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into tests/fuzz/corpus/.

Each seed is a short session in the target's input encoding (see decode()
in kbisr_fuzz.cpp): an opcode byte whose low nibble is the kind and whose
high nibble a parameter, some followed by one argument byte.
"""
import os

MODES = {0: 0, 1: 1, 0x8000: 2, 0x100: 3}
CALLBACKS = {None: 0, 'A': 1, 'B': 2}


def key(b): return [0x00, b]
def install(mode, cb=None): return [((CALLBACKS[cb] << 2 | MODES[mode]) << 4) | 6]
def pressed(code): return [((code >> 12) & 15) << 4 | 7, code & 0xFF]
def down(code): return [((code >> 12) & 15) << 4 | 8, code & 0xFF]
def aborted(): return [0x09]
def remove(): return [0x0A]
def late(op, b): return [(op - 1) << 4 | 0x0B, b]  # b arrives inside the next step
def event(): return [0x19]
def flush(): return [0x89]
def mods(): return [0x99]
def dropped(): return [0xA9]
def latched(code): return [0xB9, code]
def common1(i): return [i << 4 | 4]  # one input byte per key: see common1 in decode()


def keys(*bs): return [x for b in bs for x in key(b)]


SEEDS = {
    'chord_exclusive': install(0) + keys(0x1D, 0x38, 0x53) + aborted() + remove()
        + install(0) + aborted() + keys(0xD3, 0xB8, 0x9D) + remove(),
    'chord_right_keys_chained': install(1, 'A') + keys(0xE0, 0x1D, 0xE0, 0x38, 0xE0, 0x53)
        + aborted() + pressed(0x1D) + remove(),
    'enter_keys': install(1) + install(0, 'B') + keys(0x1C, 0xE0, 0x1C) + pressed(0x1C)
        + keys(0xE0, 0x9C) + pressed(0x1C) + keys(0x9C) + pressed(0x1C) + down(0x1C)
        + remove() + remove() + remove(),
    'abort_inside_remove': install(0) + keys(0x1D, 0x38) + late(2, 0x53) + remove()
        + keys(0xD3) + remove(),
    'byte_inside_query': install(0, 'A') + keys(0x1E, 0x9E) + pressed(0x1E) + late(1, 0x1E)
        + pressed(0x1E) + late(2, 0x9E) + down(0x1E) + pressed(0x1E),
    'reinstall_race': install(1, 'A') + keys(0x1D, 0x38) + late(2, 0x53) + install(0, 'B')
        + aborted() + remove() + late(4, 0x01) + install(0x100) + remove(),
    'pause_and_noise': install(0x8000, 'A') + keys(0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5)
        + keys(0xFA, 0xAA, 0x00, 0x60, 0xE0, 0xE0, 0x1C) + pressed(0xF01D) + pressed(0x81)
        + down(0x45) + remove(),
    'nested_byte': install(0, 'A') + late(7, 0x01) + keys(0x1E) + pressed(0x1E)
        + pressed(0x01) + remove(),
    'events_pause_shifts_locks': install(0) + keys(0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5)
        + keys(0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA, 0x3A, 0xBA, 0x2A, 0x1E, 0x1E, 0x9E, 0xAA)
        + event() * 12 + mods() + latched(0x1E) + flush() + event() + remove(),
    # 300 bytes unread (ESC makes and breaks, one input byte each), then read.
    'full_queue': install(1) + [b for _ in range(150) for b in common1(4) + common1(8)]
        + dropped() + event() * 4 + keys(0x1E) + event() * 2 + mods() + remove(),
    'reply_inside_prefix': install(0) + keys(0xE0, 0xFA, 0x48, 0xE1, 0x1D, 0xFE, 0x45, 0xEE, 0x00, 0xFF)
        + event() * 4 + remove(),
    # The lights: sent at CAPS LOCK's release, resent, given up; answered with
    # a key between; a key held through a toggle; a command under way at
    # kb_remove, its answer inside it.
    'lights_exchanges': install(0) + keys(0x3A, 0xBA, 0xFE, 0xFE, 0xFE, 0x45, 0xC5, 0x1E, 0xFA, 0x9E, 0xFA)
        + keys(0x1E, 0x46, 0xC6, 0x9E, 0xFE, 0xFA, 0xFA) + event() * 8 + keys(0x3A, 0xBA) + late(3, 0xFA)
        + remove() + install(1) + keys(0x3A, 0xBA) + install(0) + keys(0x1E, 0x9E, 0xFA, 0xFA) + remove(),
    # Chaining mode with filter B: locks toggled, then F1 and Pause kept (the
    # commands stay idle); CAPS LOCK's release landing inside the switch to
    # chaining mode before the mode changes (its lights go out), then a kept
    # F1 and a key before the answers.
    'kept_in_chaining_mode': install(0) + keys(0x3A, 0xBA) + install(1, 'B') + keys(0x45, 0xC5, 0x3B, 0xBB)
        + keys(0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5) + install(0) + keys(0x1E, 0x9E, 0xFA, 0xFA)
        + keys(0x3A) + late(7, 0xBA) + install(1, 'B') + keys(0x3B, 0x1E, 0xFA, 0xFA, 0x9E, 0xBB) + remove(),
}

if __name__ == '__main__':
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(bytes(data))
