"""The filter, the Windows and Menu keys and the layouts on the real
interrupt path, through KBMORE.COM (tests/dos/kbmore.cpp)."""

import unittest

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


class Layouts(unittest.TestCase):
    def test_german_dead_keys_type_accented_letters(self):
        # ^ e, ´ e, SHIFT+´ (grave) a, ^ SPACE, ^ x, and z on the Y key.
        keys = ("tap grave\ntap e\ntap equal\ntap e\ndown shift\ntap equal\nup shift\ntap a\n"
                "tap grave\ntap space\ntap grave\ntap x\ntap y\ntap Escape\nwaitexit\n")
        r = run("KBMORE", args="g", keys=keys)
        d = report(r)
        self.assertEqual(d["layout"], "DE")
        self.assertEqual(d["end"], "esc")
        # code page 850: e-circumflex, e-acute, a-grave, ^, ^ x, z
        self.assertEqual(d["text"], "88 82 85 5E 5E 78 7A")

    def test_french_dead_keys_and_azerty(self):
        # ^ e, SHIFT+^ (diaeresis) u, the é and à keys, a on the Q key.
        keys = ("tap bracketleft\ntap e\ndown shift\ntap bracketleft\nup shift\ntap u\n"
                "tap 2\ntap 0\ntap q\ntap Escape\nwaitexit\n")
        r = run("KBMORE", args="r", keys=keys)
        d = report(r)
        self.assertEqual(d["layout"], "FR")
        self.assertEqual(d["text"], "88 81 82 85 61")

    def test_uk_pound_and_hash(self):
        keys = "down shift\ntap 3\nup shift\ntap backslash\ndown shift\ntap apostrophe\nup shift\ntap Escape\nwaitexit\n"
        r = run("KBMORE", args="u", keys=keys)
        d = report(r)
        self.assertEqual(d["layout"], "UK")
        self.assertEqual(d["text"], "9C 23 40")

    @only_on("qemu", "bochs")
    def test_german_altgr(self):
        # The right ALT with Q and with 7; DOSBox sends a left ALT make ahead
        # of the right one, which the host tests cover instead.
        keys = "down Alt_R\ntap q\ntap 7\nup Alt_R\ntap q\ntap Escape\nwaitexit\n"
        r = run("KBMORE", args="g", keys=keys)
        d = report(r)
        self.assertEqual(d["text"], "40 7B 71")


if __name__ == "__main__":
    unittest.main()
