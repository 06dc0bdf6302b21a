#!/usr/bin/env python3
"""Run one DOS .COM program in DOSBox (or, with pc="qemu" or "bochs", on
FreeDOS in QEMU or Bochs) and collect what it did: the entry point the tests
and ./run have always imported, over runner.py (what knows no machine) and
the machine modules pc_dosbox.py, pc_qemu.py and pc_bochs.py.

Importable (``run``, ``parse_script``, ``check_script``, ``ScriptError``,
``Result``) and a command:

    tools/dosrun.py COM [--keys FILE] [--timeout S] [--no-redirect] [--machine M]
                        [--pre CMD]... [--post CMD]... [--display] [--outdir DIR]
                        [--out DIR] [--stdout FILE] [--pc dosbox|qemu|bochs]

The key script language is in tools/README.md.
"""

import os
import subprocess  # noqa: F401  (tests stop processes from starting through it)
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner  # noqa: E402
from runner import (ALIASES, BAD_INPUT, BAD_SCRIPT, ENDED, FAILED, KEYS, PCS,  # noqa: E402,F401
                    POLL, RESTARTED, ROOT, SCRDUMP, TIMEOUT, Result, Script, ScriptError,
                    check_script, default_dos_dir, find_helper, key_hint, keysym_names,
                    parse_script, script_lines)
from runner import (_dos_name, _free_name, _parse_screen, _parse_status,  # noqa: E402,F401
                    _png_done, _read, _stop, _write_dos)
from pc_dosbox import (EXIT_GRACE, REPRESS_GAP, SHOT_TIMEOUT, WINDOW_TIMEOUT,  # noqa: E402,F401
                       XDO_TIMEOUT)


def run(com, keys=None, timeout=60, redirect=True, machine="svga_s3", pre=(), post=(), args="",
        extra_files=(), display=False, outdir=None, settle_ms=500, pc="dosbox",
        progress=None, last_shot=False, dos_dir=None, usb_keyboard=False, files_to=None, tee=False):
    """Run `com` in DOSBox, or with pc="qemu" on FreeDOS in QEMU, with
    pc="bochs" on FreeDOS in Bochs; returns a Result (runner.run has the
    arguments' meaning).

    machine: DOSBox's machine type. display: the window on $DISPLAY (an
    interactive one on QEMU). usb_keyboard: QEMU only: keys from a USB
    keyboard (SeaBIOS reads it itself). files_to: where the files the program
    wrote on its drive are copied (default beside it; False: nowhere)."""
    if pc not in PCS:
        raise ValueError(f"no such machine: {pc!r} (one of {', '.join(PCS)})")
    settings = {}
    if pc != "dosbox":
        if machine != "svga_s3":
            raise ValueError(f"machine is a DOSBox setting, not {runner.machine(pc).title}'s")
    else:
        settings["machine"] = machine
    if pc != "qemu":
        if usb_keyboard:
            raise ValueError(f"usb_keyboard is a QEMU setting: {runner.machine(pc).title} "
                             "has no USB keyboard")
    elif usb_keyboard:
        settings["usb_keyboard"] = True
    if display:
        settings["display"] = True
    return runner.run(com, keys=keys, timeout=timeout, redirect=redirect, pre=pre, post=post,
                      args=args, extra_files=extra_files, outdir=outdir, settle_ms=settle_ms,
                      pc=pc, progress=progress, last_shot=last_shot, dos_dir=dos_dir,
                      files_to=files_to, tee=tee, **settings)


main = runner.main

if __name__ == "__main__":
    sys.exit(main())
