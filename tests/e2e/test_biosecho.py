"""BIOSECHO.COM in DOSBox: what is typed comes back through DOS console input
while the handler passes every key on to the BIOS; a hard abort ends it in
order; console breaks are ignored and never leave interrupt 9 hooked.

The banner and the echo go through direct console output, so they are read
from the screen; only the closing message goes to standard output."""

import unittest

from common import (DOSBREAK, KEYBUF, PC, VEC9, lines, only_on, require_built, run, screen_text,
                    vec9)

BANNER = [
    "Keyboard ISR with BIOS handler enabled example.",
    "",
    "Type something, anything...",
    "Press CTRL-Z when finished...",
    "    ...or hard abort with CTRL-ALT-DEL or CTRL-ALT-ESC.",
    "",
]
ECHO_ROW = len(BANNER)  # the echo starts on the row after the banner
EOF_LINE = "EOF character encountered, exiting...."
ABORT_LINE = "Exiting due to a hard abort."
CTRL_Z = "\x1a"  # the CTRL-Z character is echoed as its glyph



def check_screen(test, r, echo, after):
    """The banner, then the echo rows, then `after` rows, then blank rows,
    with the cursor at the start of the first blank row."""
    rows = screen_text(r)
    test.assertEqual(rows[:ECHO_ROW], BANNER)
    body = echo + after
    test.assertEqual(rows[ECHO_ROW:ECHO_ROW + len(body)], body)
    test.assertEqual(rows[ECHO_ROW + len(body):], [""] * (25 - ECHO_ROW - len(body)))
    test.assertEqual(r.cursor, (ECHO_ROW + len(body), 0))


class Echo(unittest.TestCase):
    def test_text_enter_and_ctrl_z(self):
        keys = "type Hello, BIOS\ntap Return\ntype again\nchord ctrl+z\n"
        # ENTER is echoed as CR LF: "again" starts the next row. The closing
        # message follows the CR LF after CTRL-Z; redirected, only it leaves
        # the screen.
        for redirect, on_screen, stdout in (
                (False, [EOF_LINE], b""),
                (True, [], (EOF_LINE + "\r\n").encode())):
            with self.subTest(redirect=redirect):
                r = run("BIOSECHO", keys=keys, redirect=redirect)
                self.assertEqual(r.status, 0)
                check_screen(self, r, ["Hello, BIOS", "again" + CTRL_Z], on_screen)
                self.assertEqual(r.stdout, stdout)

    def test_type_ahead_is_echoed_after_the_banner(self):
        require_built("KEYBUF.COM")
        # "a", "b" and ENTER wait in the BIOS buffer before the program starts
        # (nothing drains it); "c" and CTRL-Z are typed while it runs.
        r = run("BIOSECHO", keys="type c\nchord ctrl+z\n", redirect=False,
                pre=[f"{KEYBUF} s 1E61 3062 1C0D"])
        self.assertEqual(r.pre[0], b"stored 3\r\n")
        self.assertEqual(r.status, 0)
        check_screen(self, r, ["ab", "c" + CTRL_Z], [EOF_LINE])

    def test_keys_that_give_two_characters(self):
        # DOS console input gives a 0 first (shown blank), then the code:
        # F1 3Bh, Up 48h (the E0h of the cursor key becomes 0). ALT+[ gives 0
        # then 1Ah, and that second character ends the loop as CTRL-Z does
        # (not on Bochs: its BIOS gives no character at all for ALT+[).
        rows = [("F1", "tap F1\nchord ctrl+z\n", " ;" + CTRL_Z),
                ("Up", "tap Up\nchord ctrl+z\n", " H" + CTRL_Z)]
        if PC != "bochs":
            rows.append(("alt+[", "chord alt+bracketleft\n", " " + CTRL_Z))
        for name, keys, echo in rows:
            with self.subTest(name):
                r = run("BIOSECHO", keys=keys, redirect=False)
                self.assertEqual(r.status, 0)
                check_screen(self, r, [echo], [EOF_LINE])

    def test_hard_abort_while_waiting(self):
        require_built("KEYBUF.COM")
        for last in ("Delete", "Escape"):
            with self.subTest(chord=f"ctrl+alt+{last}"):
                # No key after the chord: the program ends on the abort alone.
                r = run("BIOSECHO", keys=f"type ab\nchord ctrl+alt+{last}\n",
                        pre=[VEC9], post=[VEC9, f"{KEYBUF} p"])
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stdout, (ABORT_LINE + "\r\n").encode())
                # The echo, then the CR LF before the message (which went to
                # the file).
                check_screen(self, r, ["ab"], [])
                # The completing key never reached DOS: console input is empty.
                # Passed on, DOSBox's BIOS would have stored it with CTRL and
                # ALT down, and DOS would give 00 A3 (Delete) or 00 01 (Escape).
                self.assertEqual(r.post[1], b"pending:\r\n")
                self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))


class ConsoleBreak(unittest.TestCase):
    @only_on("dosbox")  # DOSBox's DOS raises no break; DOSBREAK raises them as DOS does
    def test_ctrl_c_and_ctrl_break_while_running(self):
        require_built("KEYBUF.COM", "DOSBREAK.COM")
        # DOSBox's own DOS never raises a break: CTRL+C reaches the program as
        # character 03h (echoed as its glyph) and CTRL+BREAK gives nothing.
        # With DOSBREAK resident a break is raised as DOS does it, at the
        # program's next input-status call, while the handler is hooked: DOS
        # echoes ^C and CR LF and calls interrupt 23h; the program's handler
        # ignores it and the echo goes on, on the next row.
        for dos_breaks, chord, echo, report in (
                (False, "ctrl+c", ["ab\x03cd" + CTRL_Z], None),
                (False, "ctrl+Pause", ["abcd" + CTRL_Z], None),
                (True, "ctrl+c", ["ab^C", "cd" + CTRL_Z],
                 "breaks 1 hooked 1 returned 1 ctrlbreak 0"),
                (True, "ctrl+Pause", ["ab^C", "cd" + CTRL_Z],
                 "breaks 1 hooked 1 returned 1 ctrlbreak 1")):
            with self.subTest(dos_breaks=dos_breaks, chord=chord):
                # A key typed once the program has ended must reach DOS.
                keys = f"type ab\nchord {chord}\ntype cd\nchord ctrl+z\nwaitexit\ntap z\n"
                pre = ([DOSBREAK] if dos_breaks else []) + [VEC9]
                post = [VEC9, f"{KEYBUF} w"] + ([f"{DOSBREAK} r"] if dos_breaks else [])
                r = run("BIOSECHO", keys=keys, redirect=False, pre=pre, post=post)
                self.assertEqual(r.status, 0)
                check_screen(self, r, echo, [EOF_LINE])
                # Interrupt 9 holds what it held before the program started
                # (DOSBREAK's own hook when it is resident).
                self.assertEqual(vec9(r.post[0]), vec9(r.pre[-1]))
                self.assertEqual(r.post[1], b"pending: 7A\r\n")
                if dos_breaks:
                    self.assertEqual(lines(r.post[2])[0], report)

    @only_on("qemu", "bochs")  # FreeDOS raises the break itself
    def test_real_break_while_hooked_is_ignored(self):
        require_built("KEYBUF.COM")
        # FreeDOS acts on CTRL+C and CTRL+BREAK at the program's input-status
        # call: it echoes ^C and CR LF and calls interrupt 23h, whose handler
        # ignores the break; the echo goes on, on the next row, and the
        # program ends on CTRL-Z with interrupt 9 given back. Bochs's
        # keyboard sends CTRL+Pause as Pause (CTRL_BREAK_BYTES): no break.
        for chord in ("ctrl+c", "ctrl+Pause") if PC == "qemu" else ("ctrl+c",):
            with self.subTest(chord):
                keys = f"type ab\nchord {chord}\ntype cd\nchord ctrl+z\nwaitexit\ntap z\n"
                r = run("BIOSECHO", keys=keys, redirect=False, pre=[VEC9], post=[VEC9, f"{KEYBUF} w"])
                self.assertEqual(r.status, 0)
                check_screen(self, r, ["ab^C", "cd" + CTRL_Z], [EOF_LINE])
                self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))
                self.assertEqual(r.post[1], b"pending: 7A\r\n")


if __name__ == "__main__":
    unittest.main()
