"""The program's end called inside an interrupt (IRQEXIT): exit or abort in
the keyboard callback, exit in a timer handler of the program's, alone or
inside the keyboard callback, while main runs its own code, writes through
DOS or waits in the BIOS. The program ends with its status, its exit
handlers and streams as exit promises, every vector as before; the next
program gets the keys typed after it. And a timer handler that calls printf
is refused whether it ends its interrupt at the 8259 before or after, and
named with its count at the end."""

import unittest

from common import DRIVE, KEYBUF, lines, run, screen_text

VECTORS = f"{DRIVE}\\VEC9.COM 1 8 15"
# A types the key that ends the program (k, a, n) or lets the timer handler
# end it (t); z, typed once it has ended, must reach DOS.
KEYS = "type a\nwaitexit\ntap z\n"


class EndInsideAnInterrupt(unittest.TestCase):
    def test_exit_and_abort_inside_the_callback_and_a_timer_handler(self):
        for where, status in (("k", 5), ("a", 3), ("t", 6), ("n", 6)):
            for main in ("o", "d", "w"):
                with self.subTest(where=where, main=main):
                    r = run("IRQEXIT", keys=KEYS, args=f"{where} {main}", pre=[VECTORS],
                            post=[VECTORS, f"{KEYBUF} w"])
                    self.assertEqual(r.status, status, r.stdout)
                    out = [line for line in lines(r.stdout) if line]
                    if where == "a":
                        # No exit handler, the buffered "started" never written.
                        self.assertEqual(out, [])
                        # After main's dots when it was writing, maybe
                        # across the end of a row.
                        self.assertIn("Abnormalprogramtermination",
                                      "".join(screen_text(r)).replace(" ", ""))
                    else:
                        self.assertEqual(out[:2], ["started", "exit handler"])
                        self.assertIn(out[2], ("end at once", "end later"))
                        # Main in its own code: the end runs where exit was
                        # called. Main in the BIOS (or just at its int
                        # instruction, where a key held back by the BIOS
                        # comes after its iret): the end mostly runs once the
                        # BIOS has returned.
                        if main == "o" or (main == "w" and out[3] == "outside the BIOS"):
                            self.assertEqual(out[2:], ["end at once", "outside the BIOS"])
                    self.assertEqual(r.post[0], r.pre[0])
                    # The keyboard works after the program: no interrupt
                    # left in service at the 8259.
                    self.assertEqual(r.post[1], b"pending: 7A\r\n")


class RefusedInsideATimerHandler(unittest.TestCase):
    def test_printf_refused_before_and_after_the_end_of_interrupt(self):
        # e: the handler ends its interrupt first, then calls printf; l: it
        # calls printf first. Main writes through DOS all the while.
        for where in ("e", "l"):
            for n in (1, 25):
                with self.subTest(where=where, n=n):
                    r = run("IRQEXIT", args=f"{where} d {n}", pre=[VECTORS], post=[VECTORS])
                    self.assertEqual(r.status, 0, r.stdout)
                    # Nothing from the handler's printf ("x") in standard output.
                    self.assertEqual(lines(r.stdout),
                                     ["started", f"printf accepted 0 refused {n}", "exit handler", ""])
                    word = "time" if n == 1 else "times"
                    self.assertIn(f"kbisr: refused inside an interrupt: printf {n} {word}", screen_text(r))
                    self.assertIn("kbisr: in an interrupt, set a volatile flag and make the call in main "
                                  "instead", screen_text(r))
                    self.assertEqual(r.post[0], r.pre[0])

    def test_printf_in_a_software_interrupt_of_main_accepted(self):
        # Main raises int 60h itself, three times: its handler may use DOS.
        r = run("IRQEXIT", args="s o 3")
        self.assertEqual(r.status, 0, r.stdout)
        self.assertEqual(lines(r.stdout), ["started", "xxxprintf accepted 3 refused 0", "exit handler", ""])
        self.assertNotIn("kbisr: refused", "".join(screen_text(r)))


if __name__ == "__main__":
    unittest.main()
