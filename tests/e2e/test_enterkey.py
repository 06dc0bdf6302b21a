"""ENTERKEY.COM (extended variant) in DOSBox: which ENTER key ended the typed
line, which ENTER keys are down while the program has the keyboard to itself,
the hard abort in either phase, and console breaks in the first phase.

Messages go to standard output (unbuffered on the console, so on the screen
at the cursor); the echo of typed characters goes through direct console
output, at the same cursor."""

import itertools
import unittest

from common import DOSBREAK, KEYBUF, PC, VEC9, lines, only_on, require_built, run, screen_text, vec9

HEAD = ["Installing the low level keyboard handler with BIOS support.",
        "Type anything and press ENTER.", ""]
PREFIX = "You are pressing "
VERDICT = {
    "main": PREFIX + "the ENTER key on the standard keyboard.",
    "keypad": PREFIX + "the ENTER key on the numeric keypad.",
    "both": PREFIX + "both ENTER keys.",
}
SWITCH = ["Taking exclusive control of the keyboard.",
          "Press one of the ENTER keys.  Press ESC to finish.", ""]
MAIN = "The ENTER key on the standard keyboard is pressed."
KEYPAD = "The ENTER key on the numeric keypad is pressed."
BOTH = "Both ENTER keys are pressed."
REMOVAL = ["", "Removing the low level keyboard handler twice.", "...and one more for the road."]
# The most phase-two lines a short tap may write, by machine. Every pass of
# phase two while the key is down (or its press latched) writes a line, so the
# count is the time from the key's make to its break, as the program sees
# them, over the time of a pass. In DOSBox a pass takes about 0.55 ms (about
# 550 lines in a 300 ms hold). A tap's keydown and keyup are sent by one
# xdotool process; when both are waiting at one of DOSBox's event passes (one
# per emulated ms) the bytes follow 0.3 ms apart and the keypad ENTER writes 2
# lines, the main one 1 (measured unloaded, every time). Under load xdotool or
# Xvfb may be descheduled between the two events: the keyup then comes one
# event pass or more later, and each ms it is late adds about 2 lines (with
# eight busy loops beside four runs, about 1 tap in 8 came 1 or 2 ms late: the
# keypad's 4 lines, the main one's 2 or 4; the keypad's 6 once under the full
# parallel suite). How late is the host's doing and has no bound of its own,
# so no tighter limit holds under load: this one allows the release 8 ms late,
# as on QEMU: 2 + 8 / 0.55 lines in DOSBox. On QEMU (0.14 ms a pass) a tap
# writes 5 or 6 lines unloaded, and 60 allows the host 8 ms late with the
# release; on Bochs (0.128 ms a pass: about 2350 lines in a 300 ms hold) 5 or
# 6, and 70 allows the same. A break the handler missed writes a line on
# every pass until ESC, hundreds.
TAP_LINES_MOST = {"dosbox": 17, "qemu": 60, "bochs": 70}

# Phase two begins a few emulated ms after the ENTER that ends phase one
# (verdict, prompts, drain, switch); keys meant for it come 300 ms later,
# which also covers the host's scheduling. A key script has no way to wait
# for the program's output.
PHASE_TWO = "wait 300"

# Longer than every verdict line, so that its end stays visible after one.
TYPED = "pack my box with five dozen liquor jugs, then pack it all again twice"



def up_to_phase_two(verdict):
    """The lines up to phase two for a phase-one verdict key (None: r was 0)."""
    said = [VERDICT[verdict], ""] if verdict else [PREFIX]
    return HEAD + said + SWITCH


def crlf_only(test, data):
    test.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
    test.assertEqual(data.count(b"\r"), data.count(b"\r\n"))


def phase_two_runs(test, r, verdict):
    """Checks the redirected output around phase two: the lines before it for
    `verdict`, and after it the removal lines if the program got there.
    Returns ([(line, times), ...] of phase two, removal reached)."""
    out = lines(r.stdout)
    crlf_only(test, r.stdout)
    before = up_to_phase_two(verdict)
    test.assertEqual(out[:len(before)], before)
    test.assertEqual(out[-1], "")  # every line ended with CR LF
    body = out[len(before):-1]
    removed = body[-len(REMOVAL):] == REMOVAL
    if removed:
        body = body[:-len(REMOVAL)]
    return [(line, len(list(g))) for line, g in itertools.groupby(body)], removed


class PhaseOne(unittest.TestCase):
    def test_verdict_over_the_typed_text(self):
        # The echo of the ENTER that ends the line is a bare CR, so the verdict
        # is written over the typed text and the text's end stays visible.
        # "both": the main ENTER pressed with CTRL held gives LF (10), which
        # moves down a row and does not end the line; the keypad ENTER then
        # does, and the query finds the latched main press as well.
        # CTRL+M gives 13 from no ENTER key: only the prefix, and the next
        # text on the very next row.
        tail = REMOVAL[1:]
        for name, end, rows in (
                ("main", "tap Return",
                 [VERDICT["main"] + TYPED[len(VERDICT["main"]):], ""] + SWITCH + [""] + tail),
                ("keypad", "tap KP_Enter",
                 [VERDICT["keypad"] + TYPED[len(VERDICT["keypad"]):], ""] + SWITCH + [""] + tail),
                ("both", "chord ctrl+Return\ntap KP_Enter",
                 [TYPED, VERDICT["both"], ""] + SWITCH + [""] + tail),
                ("ctrl+m", "chord ctrl+m",
                 [PREFIX + TYPED[len(PREFIX):]] + SWITCH + [""] + tail)):
            with self.subTest(name):
                keys = f"type {TYPED}\n{end}\n{PHASE_TWO}\ntap Escape\n"
                r = run("ENTERKEY", keys=keys, redirect=False)
                self.assertEqual(r.status, 0)
                want = HEAD + rows
                self.assertEqual(screen_text(r), want + [""] * (25 - len(want)))

    def test_redirected_output_in_order(self):
        # A few letters, the main ENTER, a press and release of the keypad
        # ENTER, ESC; and the same ended by CTRL+M, whose line is the prefix
        # alone (blank included) with no empty line after it.
        for verdict, end in (("main", "tap Return"), (None, "chord ctrl+m")):
            with self.subTest(end):
                keys = f"type abc\n{end}\n{PHASE_TWO}\ntap KP_Enter\nwait 200\ntap Escape\n"
                r = run("ENTERKEY", keys=keys)
                self.assertEqual(r.status, 0)
                runs, removed = phase_two_runs(self, r, verdict)
                self.assertEqual([line for line, _ in runs], [KEYPAD])
                self.assertTrue(removed)


class PhaseTwo(unittest.TestCase):
    def test_enter_keys_down(self):
        # Each row: the phase-two keys, the lines in order (each repeated on
        # consecutive passes), and the bounds on how often the first is written.
        # A tap is written at least once and at most TAP_LINES_MOST times
        # (its reason above); a 300 ms hold at least 20 times even if the
        # machine fell behind real time twentyfold.
        tap_most = TAP_LINES_MOST[PC]
        for name, keys, want, least, most in (
                ("keypad tap", "tap KP_Enter", [KEYPAD], 1, tap_most),
                ("main tap", "tap Return", [MAIN], 1, tap_most),
                # A line each pass while held: on QEMU thousands (written to
                # the floppy), so the hold is short.
                ("keypad held", "hold KP_Enter 150", [KEYPAD], 20, None),
                ("both held", "down Return\ndown KP_Enter\nwait 100\nup KP_Enter\nup Return",
                 [MAIN, BOTH, MAIN], 1, None)):
            with self.subTest(name):
                r = run("ENTERKEY", keys=f"type abc\ntap Return\n{PHASE_TWO}\n{keys}\n"
                                         "wait 200\ntap Escape\n")
                self.assertEqual(r.status, 0)
                runs, removed = phase_two_runs(self, r, "main")
                self.assertEqual([line for line, _ in runs], want)
                self.assertGreaterEqual(runs[0][1], least)
                if most is not None:
                    self.assertLessEqual(runs[0][1], most)
                self.assertTrue(removed)

    def test_escape_with_enter_held(self):
        # ESC pressed while the main ENTER is down: the ENTER lines stop and
        # the removal lines follow at once. (That the pass which sees ESC
        # writes no ENTER line cannot be told apart from outside.)
        keys = f"type abc\ntap Return\n{PHASE_TWO}\ndown Return\nwait 100\ndown Escape\nwait 100\n" \
               "up Escape\nup Return\n"
        r = run("ENTERKEY", keys=keys)
        self.assertEqual(r.status, 0)
        runs, removed = phase_two_runs(self, r, "main")
        self.assertEqual([line for line, _ in runs], [MAIN])
        self.assertTrue(removed)


class HardAbort(unittest.TestCase):
    def test_every_end_gives_the_keyboard_back(self):
        require_built("KEYBUF.COM")
        typed_ahead = "type abc\ntap Return\n" + PHASE_TWO
        # name, keys, the possible (status, lines after HEAD) ends, the echo row
        # (phase one only), what DOS console input holds afterwards.
        for name, keys, ends, echo, pending in (
                # Phase one ends at once, status 1 and no message: no key is
                # needed after the chord.
                ("phase one, ctrl+alt+Delete", "type abc\nchord ctrl+alt+Delete\n",
                 [(1, [""])], "abc", ""),
                ("phase one, ctrl+alt+Escape", "type abc\nchord ctrl+alt+Escape\n",
                 [(1, [""])], "abc", ""),
                # An ENTER typed after the chord no longer takes the program on
                # into phase two: it has ended, and the ENTER waits for DOS.
                ("phase one, ctrl+alt+Escape, ENTER",
                 "type abc\nchord ctrl+alt+Escape\nwait 300\ntap Return\n",
                 [(1, [""])], "abc", " 0D"),
                ("phase two, ctrl+alt+Delete", f"{typed_ahead}\ntype q\nchord ctrl+alt+Delete\n",
                 [(1, [VERDICT["main"], ""] + SWITCH + [""])], None, ""),
                # The ESC press is recorded before the handler removes itself:
                # the ESC test or the abort test ends the program, whichever
                # comes first.
                ("phase two, ctrl+alt+Escape", f"{typed_ahead}\ntype q\nchord ctrl+alt+Escape\n",
                 [(0, [VERDICT["main"], ""] + SWITCH + REMOVAL + [""]),
                  (1, [VERDICT["main"], ""] + SWITCH + [""])], None, "")):
            with self.subTest(name):
                # "w" waits up to 3 s for a key typed after the end.
                r = run("ENTERKEY", keys=keys, pre=[VEC9],
                        post=[VEC9, f"{KEYBUF} {'w' if pending else 'p'}"])
                got = (r.status, lines(r.stdout)[len(HEAD):])
                self.assertEqual(lines(r.stdout)[:len(HEAD)], HEAD)
                self.assertIn(got, ends)
                crlf_only(self, r.stdout)
                if echo is not None:
                    self.assertEqual(screen_text(r)[0], echo)
                self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))
                # Nothing typed while the handler had the keyboard, and no
                # completing key, is left in DOS console input.
                self.assertEqual(r.post[1], f"pending:{pending}\r\n".encode())


class ConsoleBreak(unittest.TestCase):
    @only_on("dosbox")  # DOSBREAK raises the breaks DOSBox's DOS never does
    def test_break_in_phase_one_is_ignored(self):
        require_built("KEYBUF.COM", "DOSBREAK.COM")
        # With DOSBREAK resident, DOS raises the break at an input-status call
        # while the handler is hooked with pass-through on: a CTRL-C typed
        # ahead at the first drain, a CTRL+BREAK typed in phase one at the
        # input-status poll of phase one. DOS echoes ^C; the program's handler ignores the break and
        # the run goes on as if there had been none.
        for name, ahead, keys, ctrlbreak in (
                ("CTRL-C typed ahead", [f"{KEYBUF} s 2E03"], "type abc\ntap Return", 0),
                ("CTRL+BREAK in phase one", [], "type abc\nchord ctrl+Pause\ntype de\ntap Return", 1)):
            with self.subTest(name):
                r = run("ENTERKEY", keys=f"{keys}\n{PHASE_TWO}\ntap Escape\n",
                        pre=[DOSBREAK, VEC9] + ahead, post=[VEC9, f"{DOSBREAK} r"])
                self.assertEqual(r.status, 0)
                runs, removed = phase_two_runs(self, r, "main")
                self.assertEqual(runs, [])
                self.assertTrue(removed)
                # Where the break was raised: after the echo of the typed
                # text (phase one), or at the start of a row (the first drain).
                self.assertTrue(any("^C" in row for row in screen_text(r)), screen_text(r))
                self.assertEqual(lines(r.post[1])[0],
                                 f"breaks 1 hooked 1 returned 1 ctrlbreak {ctrlbreak}")
                # Interrupt 9 is DOSBREAK's hook again, as before the program.
                self.assertEqual(vec9(r.post[0]), vec9(r.pre[1]))

    @only_on("qemu", "bochs")  # FreeDOS raises the break itself
    def test_real_break_in_phase_one_is_ignored(self):
        # FreeDOS acts on CTRL+C and CTRL+BREAK at phase one's input-status
        # poll: ^C echoed, interrupt 23h ignored, the run goes on. Bochs's
        # keyboard sends CTRL+Pause as Pause (CTRL_BREAK_BYTES): no break.
        for chord in ("ctrl+c", "ctrl+Pause") if PC == "qemu" else ("ctrl+c",):
            with self.subTest(chord):
                r = run("ENTERKEY", keys=f"type abc\nchord {chord}\ntype de\ntap Return\n{PHASE_TWO}\n"
                                         "tap Escape\n", pre=[VEC9], post=[VEC9])
                self.assertEqual(r.status, 0)
                runs, removed = phase_two_runs(self, r, "main")
                self.assertEqual(runs, [])
                self.assertTrue(removed)
                self.assertTrue(any("^C" in row for row in screen_text(r)), screen_text(r))
                self.assertEqual(vec9(r.post[0]), vec9(r.pre[0]))


if __name__ == "__main__":
    unittest.main()
