"""The filter, the Windows and Menu keys and the layouts on the real
interrupt path, through KBMORE.COM (tests/dos/kbmore.cpp)."""

import re
import unittest
from pathlib import Path

from common import PC, lines, only_on, run

CHORD = "down ctrl\ndown alt\ntap Delete\nup alt\nup ctrl\n"


def report(r):
    """KBMORE's report lines as a dict: "hot", "dos", "end", "post", "mods",
    "events", "layout", "text"."""
    d = {}
    for line in lines(r.stdout):
        key, sep, rest = line.partition(":")
        if sep and key in ("hot", "dos", "post", "events", "text"):
            d[key] = rest.strip()
        elif line.startswith(("end ", "mods ", "layout ")):
            k, _, v = line.partition(" ")
            d[k] = v
    return d


class Filter(unittest.TestCase):
    def test_hot_keys_are_kept_from_dos_and_the_rest_reaches_it(self):
        # F1, F2 and F10 are the program's hot keys: its callback sees them
        # and DOS never does (no 00h 3Bh in its input); the letters, ENTER
        # and ESC reach DOS as ever.
        keys = "type ab\ntap F1\ntap F2\ntype c\nhold F10 100\ntap Return\ntap Escape\nwaitexit\n"
        r = run("KBMORE", args="f", keys=keys)
        d = report(r)
        self.assertEqual(r.status, 0)
        self.assertEqual(d["end"], "esc")
        self.assertEqual(d["hot"], "3B 3C 44")
        self.assertEqual(d["dos"], "61 62 63 0D 1B")

    def test_keys_beside_a_held_hot_key_reach_dos(self):
        # F5 held (its repeats kept too) while letters are typed.
        keys = "down F5\nwait 700\ntype xy\nup F5\ntap Escape\nwaitexit\n"
        r = run("KBMORE", args="f", keys=keys)
        d = report(r)
        self.assertEqual(d["end"], "esc")
        self.assertTrue(d["hot"].startswith("3F"), d["hot"])
        self.assertEqual(set(d["hot"].split()), {"3F"})
        self.assertEqual(d["dos"], "78 79 1B")

    def test_the_chord_aborts_a_filter_that_keeps_everything(self):
        # Every byte is kept from the BIOS (DOS sees nothing of "ab"), yet the
        # chord still ends the program without restarting the machine, and a
        # key typed afterwards reaches DOS.
        r = run("KBMORE", args="k", keys="type ab\n" + CHORD + "wait 500\ntap z\nwaitexit\n")
        d = report(r)
        self.assertEqual(r.status, 0)
        self.assertEqual(d["end"], "abort")
        self.assertEqual(d["dos"], "")
        self.assertEqual(d["post"], "7A")


@only_on("qemu")
class FilterWithUsbKeyboard(unittest.TestCase):
    # SeaBIOS reads a USB keyboard itself and passes each byte through its
    # keyboard intercept: a kept byte is one the intercept tells it to ignore.
    def test_hot_keys_are_kept_from_dos(self):
        keys = "type ab\ntap F1\ntap F2\ntype c\ntap Return\ntap Escape\nwaitexit\n"
        r = run("KBMORE", args="f", keys=keys, usb_keyboard=True)
        d = report(r)
        self.assertEqual(d["end"], "esc")
        self.assertEqual(d["hot"], "3B 3C")
        self.assertEqual(d["dos"], "61 62 63 0D 1B")

    def test_the_chord_aborts_a_filter_that_keeps_everything(self):
        r = run("KBMORE", args="k", keys="type ab\n" + CHORD + "wait 500\ntap z\nwaitexit\n",
                usb_keyboard=True)
        d = report(r)
        self.assertEqual(d["end"], "abort")
        self.assertEqual(d["dos"], "")
        self.assertEqual(d["post"], "7A")


@only_on("qemu", "bochs")
class WindowsKeys(unittest.TestCase):
    # DOSBox 0.74 sends nothing for the Windows and Menu keys.
    def test_windows_and_menu_keys_are_modifiers_by_side(self):
        keys = ("down Super_L\nwait 300\ntap a\nup Super_L\ndown Super_R\nwait 300\nup Super_R\n"
                "down Menu\nwait 300\nup Menu\nwait 200\ntap Escape\nwaitexit\n")
        r = run("KBMORE", args="w", keys=keys)
        d = report(r)
        self.assertEqual(d["end"], "esc")
        # KB_WIN | KB_MENU | KB_LWIN | KB_RWIN, each seen while its key was held.
        self.assertEqual(d["mods"], "C088")
        self.assertEqual(d["events"], "LWIN+ A+ A- LWIN- RWIN+ RWIN- MENU+ MENU-")
        self.assertEqual(d["text"], "61")  # the Windows and Menu keys type nothing

    def test_left_windows_key_alone(self):
        r = run("KBMORE", args="w", keys="down Super_L\nwait 300\nup Super_L\nwait 200\ntap Escape\nwaitexit\n")
        d = report(r)
        self.assertEqual(d["mods"], "4008")


# The layouts the tests know (tests/layouts.h) and the keys of its rows of
# legends by their keysyms; the key beside the left SHIFT (None) is one the
# runner cannot send.
LAYOUTS_H = Path(__file__).resolve().parents[1] / "layouts.h"
KEY_ROWS = (
    ["grave"] + list("1234567890") + ["minus", "equal"],
    list("qwertyuiop") + ["bracketleft", "bracketright"],
    list("asdfghjkl") + ["semicolon", "apostrophe", "backslash"],
    [None] + list("zxcvbnm") + ["comma", "period", "slash"],
)
NOTHING = "\u2022"  # the legends' "types nothing"


def test_layouts():
    """(name, legends[row][plane]) of each layout of tests/layouts.h."""
    out = []
    for chunk in LAYOUTS_H.read_text(encoding="utf-8").split("{&kb_layout_")[1:]:
        strings = [re.sub(r"\\(.)", r"\1", t) for t in re.findall(r'"((?:[^"\\]|\\.)*)"', chunk)]
        name, legends = strings[0], strings[1:17]
        out.append((name, [legends[r * 4:r * 4 + 4] for r in range(4)]))
    assert out, LAYOUTS_H
    return out


def typing(legends, plane, hold):
    """A key script that types every key of a plane with the keys of hold
    held, and the text it types (the keys that type something)."""
    script, text = "".join(f"down {h}\n" for h in hold), ""
    for keys, row in zip(KEY_ROWS, legends):
        assert len(keys) == len(row[plane]), row[plane]
        for key, ch in zip(keys, row[plane]):
            if key is not None and ch != NOTHING:
                script += f"tap {key}\n"
                text += ch
    return script + "".join(f"up {h}\n" for h in reversed(hold)), text


def hex_text(text):
    return " ".join(f"{b:02X}" for b in text.encode("cp850"))


class Layouts(unittest.TestCase):
    def type_planes(self, planes):
        # Per layout, one run that types the planes given (plane, keys held).
        for name, legends in test_layouts():
            with self.subTest(layout=name):
                script, want = "", ""
                for plane, hold in planes:
                    s, t = typing(legends, plane, hold)
                    script, want = script + s, want + t
                r = run("KBMORE", args=f"l {name}", keys=script + "tap Escape\nwaitexit\n", timeout=120)
                d = report(r)
                self.assertEqual(d["layout"], name)
                self.assertEqual(d["end"], "esc")
                self.assertEqual(d["text"], hex_text(want))

    def test_every_layout_types_its_legends(self):
        # Every character key plain and with SHIFT, on the real path.
        self.type_planes([(0, ()), (1, ("Shift_L",))])

    @only_on("qemu", "bochs")
    def test_every_layout_types_its_altgr_legends(self):
        # AltGr, with SHIFT and without. DOSBox sends a left ALT make ahead
        # of the right one, which the host tests cover instead.
        self.type_planes([(2, ("Alt_R",)), (3, ("Alt_R", "Shift_L"))])

    # Dead keys (the legends type none): the keys, and what they type.
    DEAD = [
        # ^ e, ´ e, SHIFT+´ (grave) a, ^ SPACE, ^ x, and z on the Y key:
        # e-circumflex, e-acute, a-grave, ^, ^ x, z.
        ("DE", "tap grave\ntap e\ntap equal\ntap e\ndown shift\ntap equal\nup shift\ntap a\n"
               "tap grave\ntap space\ntap grave\ntap x\ntap y\n", "88 82 85 5E 5E 78 7A"),
        # ^ e, SHIFT+^ (diaeresis) u, the é and à keys, a on the Q key.
        ("FR", "tap bracketleft\ntap e\ndown shift\ntap bracketleft\nup shift\ntap u\n"
               "tap 2\ntap 0\ntap q\n", "88 81 82 85 61"),
        # ´ a, SHIFT+´ (diaeresis) u, ` e, SHIFT+` (^) o, ´ SPACE, ´ ñ:
        # a-acute, u-diaeresis, e-grave, o-circumflex, ´, ´ ñ.
        ("ES", "tap apostrophe\ntap a\ndown shift\ntap apostrophe\nup shift\ntap u\n"
               "tap bracketleft\ntap e\ndown shift\ntap bracketleft\nup shift\ntap o\n"
               "tap apostrophe\ntap space\ntap apostrophe\ntap semicolon\n", "A0 81 8A 93 EF EF A4"),
    ]

    def test_dead_keys_type_accented_letters(self):
        for name, keys, want in self.DEAD:
            with self.subTest(layout=name):
                r = run("KBMORE", args=f"l {name}", keys=keys + "tap Escape\nwaitexit\n")
                d = report(r)
                self.assertEqual(d["layout"], name)
                self.assertEqual(d["end"], "esc")
                self.assertEqual(d["text"], want)

    @only_on("qemu", "bochs")
    def test_altgr_ends_with_the_right_alt(self):
        # The right ALT with Q and with 7, then Q without it.
        keys = "down Alt_R\ntap q\ntap 7\nup Alt_R\ntap q\ntap Escape\nwaitexit\n"
        r = run("KBMORE", args="l DE", keys=keys)
        self.assertEqual(report(r)["text"], "40 7B 71")


if __name__ == "__main__":
    unittest.main()
