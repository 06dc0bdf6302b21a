"""Interrupts 9 and 15h hooked by the library (kb_install) and by the program
(hook_interrupt), and taken out (kb_remove, unhook_interrupt), in every order,
through HOOKTEST.COM: after each step each vector is the newest hook still
in, after the program both are as before it, and a key reaches DOS while the
program waits and after it has ended."""

import re
import unittest

from common import KEYBUF, VEC9, lines, run

VECTORS = VEC9 + " 15"
# A key typed once the steps are done (the program waits up to 5 s for one),
# one typed after the program has ended.
KEYS = "wait 1500\ntap b\nwaitexit\ntap a\n"
VECTOR_LINE = re.compile(r"(\w+) 9=(\S+) 15=(\S+)$")


def vectors_of(output):
    """VEC9.COM's lines as {9: ..., 15: ...}."""
    text = output.decode("ascii")
    return {9: re.search(r"VEC9 (\S+)", text).group(1), 15: re.search(r"VEC 15 (\S+)", text).group(1)}


class HookOrders(unittest.TestCase):
    def test_every_order_gives_each_vector_back(self):
        # i kb_install, h hook_interrupt, r kb_remove, u unhook_interrupt: the
        # library's hooks under the program's and above them, each taken out
        # first or left to the way out.
        for order in ("ir", "ihru", "ihur", "hiru", "hiur", "ihr", "hiu", "ih", "hi"):
            with self.subTest(order=order):
                r = run("HOOKTEST", args=order, keys=KEYS, pre=[VECTORS], post=[VECTORS, f"{KEYBUF} w"])
                self.assertEqual(r.status, 0)
                out = lines(r.stdout)
                steps = [VECTOR_LINE.match(line).groups() for line in out if VECTOR_LINE.match(line)]
                names = [s[0] for s in steps]
                self.assertEqual(names, ["prog", "before"] + list(order), out)
                before = vectors_of(r.pre[0])
                self.assertEqual(steps[1][1:], (before[9], before[15]))
                # Who is on top after each step: the newest hook still in.
                address = {"h": steps[0][1:], None: steps[1][1:]}
                chain = []
                for (step, v9, v15) in steps[2:]:
                    if step in "ih":
                        chain.append(step)
                    else:
                        chain.remove("i" if step == "r" else "h")
                    if step == "i":
                        address["i"] = (v9, v15)  # kb_install's hooks are the newest
                        self.assertNotIn((v9, v15), (address["h"], address[None]))
                    top = chain[-1] if chain else None
                    self.assertEqual((v9, v15), address[top], f"after {step}: {out}")
                # The key typed after the steps reached DOS, through the
                # program's handlers when they are still in.
                self.assertIn("dos: 62", out)
                seen = next(line for line in out if line.startswith("seen ")).split()
                if "h" in chain:
                    self.assertGreater(int(seen[1]), 0, out)
                    self.assertGreater(int(seen[2]), 0, out)
                else:
                    self.assertEqual(seen[1:], ["0", "0"], out)
                # After the program: both vectors as before, and DOS gets keys.
                self.assertEqual(vectors_of(r.post[0]), before)
                self.assertEqual(r.post[1], b"pending: 61\r\n")


if __name__ == "__main__":
    unittest.main()
