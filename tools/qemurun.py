#!/usr/bin/env python3
"""Run one DOS .COM program on FreeDOS (SeaBIOS, QEMU) and collect what it
did: the entry point the tests have always imported, over runner.py and the
machine module pc_qemu.py.

Importable (``run``, ``qemu_steps``, and ``parse_script``, ``ScriptError``,
``Result`` as in dosrun) and a command:

    tools/qemurun.py COM [--keys FILE] [--timeout S] [--no-redirect]
                         [--pre CMD]... [--post CMD]... [--outdir DIR]
                         [--out DIR] [--stdout FILE] [--display]
"""

import os
import subprocess  # noqa: F401  (tests stop processes from starting through it)
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner  # noqa: E402
from pc_qemu import (BOOT_LIMIT, BOOT_TRIES, EXIT_STATUS, FLOPPY, QCODES, QEMUCTL,  # noqa: E402,F401
                     _boot, _floppy)
from pc_qemu import (BYTE_GAP, CHORD_GAP, CONFIG_SYS, QMP_TIMEOUT, STATUS_LADDER,  # noqa: E402,F401
                     TEXT_MODES, TYPEMATIC_DELAY, TYPEMATIC_RATE, QMPError)
from runner import POLL, SCRDUMP, Result, ScriptError, parse_script, script_lines  # noqa: E402,F401


def qemu_steps(keys):
    """Check a key script as run() does for QEMU and return its steps with
    every key turned into its QEMU key code (an upper-case letter into the
    pair ("shift", letter)); a ScriptError lists every bad line, a key QEMU
    cannot send among them (naming the QEMU key meant, where one is close)."""
    def q(name):
        p = runner.presses(name)
        return QCODES[p[0]] if len(p) == 1 else tuple(QCODES[k] for k in p)

    return [(lineno, op, runner.step_keys_mapped(op, args, q))
            for lineno, op, args in runner.check_script(keys, "qemu").steps]


def run(com, keys=None, timeout=60, redirect=True, pre=(), post=(), args="",
        extra_files=(), outdir=None, settle_ms=500, progress=None, last_shot=False,
        dos_dir=None, usb_keyboard=False, files_to=None, tee=False, display=False):
    """Run `com` on FreeDOS in QEMU; returns a Result (as dosrun.run's, with
    `restarted` set when the guest restarted instead of ending its run).

    usb_keyboard: the keys come from a USB keyboard, which SeaBIOS reads
    itself (no IRQ 1), instead of the PS/2 one. display: a QEMU window on
    $DISPLAY. The rest as in runner.run; last_shot also reads the text screen
    at the timeout from the guest's memory (QMP pmemsave)."""
    return runner.run(com, keys=keys, timeout=timeout, redirect=redirect, pre=pre, post=post,
                      args=args, extra_files=extra_files, outdir=outdir, settle_ms=settle_ms,
                      pc="qemu", progress=progress, last_shot=last_shot, dos_dir=dos_dir,
                      files_to=files_to, tee=tee, usb_keyboard=usb_keyboard, display=display)


if __name__ == "__main__":
    sys.exit(runner.main(pc="qemu"))
