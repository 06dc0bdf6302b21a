#!/usr/bin/env python3
"""webfolder.py PROGRAM.COM DIR [--title T] [--hint H] [--args A] [--files F ...] [--engine DIR]:
a folder of static files that plays a DOS .COM program in a browser.

DIR gets index.html with its script and style (web/page), the engine's files
(engine/: DOSBox built for the browser, the npm package "emulators" installed
by `npm ci` in web/, its licence beside them), the program and the files
beside it with 8.3 names (c/, its drive C:), the batch that runs it (d/RUN.BAT
on drive D:), dosbox.conf and kbisr.json (what the page loads). Any static
file server serves it (python3 -m http.server); the page loads nothing from
anywhere else. Standard library only: the installed SDK runs it as it is.
"""

import argparse
import html
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# In the source tree: tools/ beside web/; installed: share/kbisr/web/ beside this file.
PAGE_DIRS = [os.path.join(HERE, "..", "web", "page"), os.path.join(HERE, "page")]
ENGINE_DIRS = [os.path.join(HERE, "..", "web", "node_modules", "emulators"),
               os.path.join(HERE, "engine")]
# The engine's files a page needs: its API, DOSBox's loader and WebAssembly.
ENGINE_FILES = ("emulators.js", "wdosbox.js", "wdosbox.wasm")
PAGE_FILES = ("kbisr-web.js", "kbisr-web.css")
PROGRAM_MAX = 65280  # a .COM and its 256-byte PSP in one 64 KB segment


class FolderError(Exception):
    """A folder that cannot be made: the message says what to do."""


def _first_dir(dirs, what):
    for d in dirs:
        if os.path.isdir(d):
            return os.path.normpath(d)
    raise FolderError(f"{what} not found (looked in {', '.join(os.path.normpath(d) for d in dirs)})")


def engine_dir(given=None):
    """The installed engine package (its package.json and dist/, or the
    flat copy an SDK installs); FolderError when missing."""
    if given or os.environ.get("KBISR_WEB_ENGINE"):
        d = given or os.environ["KBISR_WEB_ENGINE"]
        if not os.path.isdir(d):
            raise FolderError(f"engine directory {d} not found")
        return d
    try:
        return _first_dir(ENGINE_DIRS, "the web engine (npm package emulators)")
    except FolderError as e:
        raise FolderError(f"{e}: install it with `npm ci --prefix web` in the source tree "
                          "(./test does)") from None


def _engine_file(edir, name):
    for p in (os.path.join(edir, "dist", name), os.path.join(edir, name)):
        if os.path.isfile(p):
            return p
    raise FolderError(f"{name} missing from the web engine in {edir}: reinstall it "
                      "(npm ci --prefix web)")


def engine_version(edir):
    with open(os.path.join(edir, "package.json"), encoding="utf-8") as f:
        meta = json.load(f)
    return meta["name"], meta["version"], meta.get("license", "")


def dos_name(path):
    """The 8.3 upper-case DOS name of a file, or None."""
    name = os.path.basename(path).upper()
    stem, _, ext = name.partition(".")
    if not stem or len(stem) > 8 or len(ext) > 3 or "." in ext or " " in name:
        return None
    return name


def user_batch(program, args=""):
    """The page's own batch: the program from its drive, its exact exit status
    (the first hit of an `if errorlevel` ladder from 255 down) into
    D:\\STATUS.TXT, markers before and after for the page; then it waits
    for keys that it drops, so that the screen stays as the program left it
    (no prompt drawn over it)."""
    b = ["@echo off", "C:", "cd \\", "cls", "echo x > D:\\STARTED.TXT",
         f"C:\\{program} {args}".rstrip()]
    b += [f"if errorlevel {n} goto st{n}" for n in range(255, -1, -1)]
    for n in range(255, -1, -1):
        b += [f":st{n}", f"echo {n} > D:\\STATUS.TXT", "goto ended"]
    b += [":ended", "echo x > D:\\DONE.TXT", ":hold", "pause > nul", "goto hold"]
    return b


def dosbox_pc(machine="svga_s3", dosbox_extra=()):
    """The emulated PC as DOSBox settings, one place for the runner's DOSBox
    (pc_dosbox.py) and the page's engine: the machine, 16 MB, 3000 cycles a
    ms, no sound, no serial ports, no host keyboard layout. dosbox_extra:
    more lines of the [dosbox] section."""
    return [
        "[dosbox]", f"machine={machine}", *dosbox_extra, "memsize=16",
        "[render]", "frameskip=0", "aspect=false", "scaler=none",
        # Real-mode programs get 3000 cycles/ms under cycles=auto anyway; fixing
        # the number keeps every run at the same emulated speed, and it is low
        # enough that several runs in parallel on two cores keep real time, so
        # key timing in real milliseconds matches emulated milliseconds.
        "[cpu]", "core=normal", "cputype=auto", "cycles=fixed 3000",
        "[mixer]", "nosound=true",
        "[midi]", "mpu401=none", "mididevice=none",
        "[sblaster]", "sbtype=none", "oplmode=none",
        "[gus]", "gus=false",
        "[speaker]", "pcspeaker=false", "tandy=off", "disney=false",
        "[joystick]", "joysticktype=none",
        "[serial]", "serial1=disabled", "serial2=disabled",
        # No host-locale keyboard layout: keys arrive as on a US keyboard.
        "[dos]", "xms=true", "ems=true", "umb=true", "keyboardlayout=none",
    ]


def dosbox_conf():
    """The engine's DOSBox settings: the same emulated PC as the runner's
    DOSBox, drives C: and D: from the page's c/ and d/."""
    return "\n".join([
        "[sdl]", "autolock=false", "fullscreen=false", "output=surface", "usescancodes=true",
        *dosbox_pc(),
        "[ipx]", "ipx=false",
        "[autoexec]", "@echo off", "mount c c", "mount d d", "call D:\\RUN.BAT", ""])


def _write_dos(path, lines):
    with open(path, "w", newline="", encoding="ascii") as f:
        f.write("".join(line + "\r\n" for line in lines))


def make(com, outdir, title=None, hint="", args="", batch=None, d_files=None, engine=None,
         c_files=None):
    """Make the folder outdir (emptied first when it holds an earlier one)
    that plays com. batch: RUN.BAT's lines (default user_batch); d_files:
    {DOS name: host path} besides it on D:; c_files: the drive C:'s files
    (default: those of com's directory). Returns outdir."""
    com = os.path.abspath(com)
    name = dos_name(com)
    if not os.path.isfile(com):
        raise FolderError(f"{com}: no such file")
    if name is None or not name.endswith(".COM"):
        raise FolderError(f"{com}: not a DOS .COM name (8.3, ending in .COM)")
    size = os.path.getsize(com)
    if not 0 < size <= PROGRAM_MAX:
        raise FolderError(f"{com}: {size} bytes; a .COM holds 1 to {PROGRAM_MAX}")
    page = _first_dir(PAGE_DIRS, "the page's files (web/page)")
    edir = engine_dir(engine)
    ename, eversion, elicense = engine_version(edir)
    engine_files = [_engine_file(edir, f) for f in ENGINE_FILES]
    licence = next((os.path.join(edir, f) for f in ("LICENSE", "LICENSE.txt")
                    if os.path.isfile(os.path.join(edir, f))), None)
    if licence is None:
        raise FolderError(f"the web engine in {edir} has no LICENSE file: reinstall it")

    outdir = os.path.abspath(outdir)
    if os.path.exists(outdir):
        if not os.path.isdir(outdir):
            raise FolderError(f"{outdir} is not a directory")
        if os.listdir(outdir) and not os.path.isfile(os.path.join(outdir, "kbisr.json")):
            raise FolderError(f"{outdir} is not empty and holds no earlier web folder: "
                              "give a new or empty directory")
        shutil.rmtree(outdir)
    for sub in ("engine", "c", "d"):
        os.makedirs(os.path.join(outdir, sub))

    title = title or os.path.splitext(name)[0]
    with open(os.path.join(page, "index.html"), encoding="utf-8") as f:
        text = f.read()
    for key, value in (("@TITLE@", title), ("@HINT@", hint), ("@PROGRAM@", name),
                       ("@ENGINE_VERSION@", eversion)):
        text = text.replace(key, html.escape(value))
    with open(os.path.join(outdir, "index.html"), "w", encoding="utf-8") as f:
        f.write(text)
    for f in PAGE_FILES:
        shutil.copyfile(os.path.join(page, f), os.path.join(outdir, f))
    for src in engine_files:
        shutil.copyfile(src, os.path.join(outdir, "engine", os.path.basename(src)))
    shutil.copyfile(licence, os.path.join(outdir, "engine", "LICENSE"))
    with open(os.path.join(outdir, "engine", "README.txt"), "w", encoding="utf-8") as f:
        f.write(f"The engine of this page: the npm package {ename} {eversion} "
                f"(licence {elicense}, the text in LICENSE beside this file),\n"
                "DOSBox built for the browser as WebAssembly. Its source: "
                "https://github.com/js-dos/emulators\n"
                f"Files: {', '.join(ENGINE_FILES)}, unchanged from the package.\n")

    # Drive C: the program and the files beside it (8.3 names only: DOS could
    # open no other).
    if c_files is None:
        c_files = {}
        cdir = os.path.dirname(com)
        for f in sorted(os.listdir(cdir)):
            n = dos_name(f)
            if n is not None and os.path.isfile(os.path.join(cdir, f)):
                c_files.setdefault(n, os.path.join(cdir, f))
    c_names = sorted(c_files)
    for n in c_names:
        shutil.copyfile(c_files[n], os.path.join(outdir, "c", n))
    d_names = ["RUN.BAT"]
    _write_dos(os.path.join(outdir, "d", "RUN.BAT"),
               batch if batch is not None else user_batch(name, args))
    for n, src in (d_files or {}).items():
        shutil.copyfile(src, os.path.join(outdir, "d", n))
        d_names.append(n)
    with open(os.path.join(outdir, "dosbox.conf"), "w", encoding="ascii") as f:
        f.write(dosbox_conf())
    with open(os.path.join(outdir, "kbisr.json"), "w", encoding="utf-8") as f:
        json.dump({"program": name, "title": title, "hint": hint, "c": c_names, "d": d_names,
                   "engine": {"name": ename, "version": eversion, "license": elicense}},
                  f, indent=1)
    return outdir


def main(argv=None):
    ap = argparse.ArgumentParser(description="Make a folder of static files that plays a "
                                             "DOS .COM program in a browser.")
    ap.add_argument("com", help="the program (its directory's files go with it)")
    ap.add_argument("dir", help="the folder to make (emptied when it holds an earlier one)")
    ap.add_argument("--title", help="the page's title (default the program's name)")
    ap.add_argument("--hint", default="", help="one line saying the program's keys")
    ap.add_argument("--args", default="", help="the program's command line")
    ap.add_argument("--files", nargs="+", metavar="FILE",
                    help="the files of its drive C: besides it (default: its directory's)")
    ap.add_argument("--engine", help="the engine package's directory (default web/node_modules/"
                                     "emulators, or the SDK's copy)")
    a = ap.parse_args(argv)
    try:
        c_files = None
        if a.files is not None:
            c_files = {dos_name(a.com): a.com}
            for f in a.files:
                if dos_name(f) is None or not os.path.isfile(f):
                    raise FolderError(f"{f}: no such file, or not an 8.3 name DOS could open")
                c_files.setdefault(dos_name(f), f)
        out = make(a.com, a.dir, a.title, a.hint, a.args, engine=a.engine, c_files=c_files)
    except FolderError as e:
        print(f"webfolder: {e}", file=sys.stderr)
        return 2
    print(f"web folder: {out} (serve it: python3 -m http.server -d {out})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
