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
        # i kb_install, h hook_interrupt, r kb_remove, u unhook_interrupt, c
        # the chord: the library's hooks under the program's and above them,
        # each taken out first or left to the way out.
        for order in ("ir", "ihru", "ihur", "hiru", "hiur", "ihr", "hiu", "ih", "hi", "ihcru", "hicur"):
            with self.subTest(order=order):
                keys = ("wait 1500\nchord ctrl+alt+Delete\n" if "c" in order else "") + KEYS
                r = run("HOOKTEST", args=order, keys=keys, pre=[VECTORS], post=[VECTORS, f"{KEYBUF} w"])
                self.assertEqual(r.status, 0)
                out = lines(r.stdout)
                steps = [VECTOR_LINE.match(line).groups() for line in out if VECTOR_LINE.match(line)]
                self.assertEqual([s[0] for s in steps], ["prog", "before"] + list(order), out)
                before = vectors_of(r.pre[0])
                self.assertEqual(steps[1][1:], (before[9], before[15]))
                # Each vector's chain, oldest first: after each step the
                # vector is the newest hook still in.
                address = {"h": steps[0][1:], None: steps[1][1:]}
                chains = {9: [], 15: []}
                for (step, *got) in steps[2:]:
                    if step == "i":
                        address["i"] = tuple(got)  # kb_install's hooks are the newest
                        self.assertNotIn(tuple(got), (address["h"], address[None]))
                    want = {}
                    for k, (n, chain) in enumerate(chains.items()):
                        if step in "ih":
                            chain.append(step)
                        elif step in "ru" and ("i" if step == "r" else "h") in chain:
                            chain.remove("i" if step == "r" else "h")
                        if step == "c" and n == 9:
                            # The chord writes back what was there before
                            # kb_install: the program's handler hooked since
                            # is out until the next hook operation puts it
                            # back on top.
                            below = chain[:chain.index("i")]
                            chain.remove("i")
                            want[n] = address[below[-1] if below else None][k]
                        else:
                            want[n] = address[chain[-1] if chain else None][k]
                    self.assertEqual(tuple(got), (want[9], want[15]), f"after {step}: {out}")
                # The key typed after the steps reached DOS, through the
                # program's handlers when they are still in.
                self.assertIn("dos: 62", out)
                seen = next(line for line in out if line.startswith("seen ")).split()
                if "h" in chains[9]:
                    self.assertGreater(int(seen[1]), 0, out)
                    self.assertGreater(int(seen[2]), 0, out)
                else:
                    self.assertEqual(seen[1:], ["0", "0"], out)
                # After the program: both vectors as before, and DOS gets keys.
                self.assertEqual(vectors_of(r.post[0]), before)
                self.assertEqual(r.post[1], b"pending: 61\r\n")


if __name__ == "__main__":
    unittest.main()
