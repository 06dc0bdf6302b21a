"""LIBCTEST.COM (tests/dos/libctest.c): the C library's headers and functions
from a C program on the real target, where int, long and size_t are 32 bits.
Every expected value below is what the C standard (C locale) gives for that
width, written out; rand's against the formula it promises."""

import unittest

from common import lines, run


def rand_values(seed, n):
    """next = next * 1103515245 + 12345 (32 bits), next / 65536 % 32768."""
    out, state = [], seed
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state // 65536 % 32768)
    return out


def sign(text):
    v = int(text)
    return (v > 0) - (v < 0)


# The bytes each class holds in the C locale.
CLASSES = {
    "isalnum": "30-39 41-5A 61-7A",
    "isalpha": "41-5A 61-7A",
    "isblank": "09-09 20-20",
    "iscntrl": "00-1F 7F-7F",
    "isdigit": "30-39",
    "isgraph": "21-7E",
    "islower": "61-7A",
    "isprint": "20-7E",
    "ispunct": "21-2F 3A-40 5B-60 7B-7E",
    "isspace": "09-0D 20-20",
    "isupper": "41-5A",
    "isxdigit": "30-39 41-46 61-66",
}

ERANGE, EINVAL = 34, 22
LMAX, LMIN, UMAX = 2147483647, -2147483648, 4294967295
# (text as printed, base): strtol's value, end offset, errno | strtoul's.
CONVERSIONS = [
    ("0", 10, (0, 1, 0), (0, 1, 0)),
    ("-123", 10, (-123, 4, 0), (UMAX - 122, 4, 0)),        # strtoul negates in unsigned long
    ("...+42xyz", 10, (42, 6, 0), (42, 6, 0)),              # " \t\n" skipped
    ("", 10, (0, 0, 0), (0, 0, 0)),                         # no digits: the end is the start
    ("-", 10, (0, 0, 0), (0, 0, 0)),
    ("0x", 0, (0, 1, 0), (0, 1, 0)),                        # the "0" alone, the end at "x"
    ("0xg", 16, (0, 1, 0), (0, 1, 0)),
    ("0x1F", 0, (31, 4, 0), (31, 4, 0)),
    (".-0X1a", 0, (-26, 6, 0), (UMAX - 25, 6, 0)),
    ("010", 0, (8, 3, 0), (8, 3, 0)),                       # octal
    ("08", 0, (0, 1, 0), (0, 1, 0)),                        # 8 is no octal digit
    ("101", 2, (5, 3, 0), (5, 3, 0)),
    ("zzzzzz", 36, (LMAX, 6, ERANGE), (36 ** 6 - 1, 6, 0)),
    ("zzzzzzz", 36, (LMAX, 7, ERANGE), (UMAX, 7, ERANGE)),
    ("2147483647", 10, (LMAX, 10, 0), (LMAX, 10, 0)),
    ("2147483648", 10, (LMAX, 10, ERANGE), (LMAX + 1, 10, 0)),
    ("-2147483648", 10, (LMIN, 11, 0), (LMAX + 1, 11, 0)),
    ("-2147483649", 10, (LMIN, 11, ERANGE), (LMAX, 11, 0)),
    ("4294967295", 10, (LMAX, 10, ERANGE), (UMAX, 10, 0)),
    ("4294967296", 10, (LMAX, 10, ERANGE), (UMAX, 10, ERANGE)),
    ("-1", 10, (-1, 2, 0), (UMAX, 2, 0)),
    ("-4294967295", 10, (LMIN, 11, ERANGE), (1, 11, 0)),
    ("0x7fffffff", 0, (LMAX, 10, 0), (LMAX, 10, 0)),
    ("0x80000000", 0, (LMAX, 10, ERANGE), (LMAX + 1, 10, 0)),
    ("0xFFFFFFFF", 16, (LMAX, 10, ERANGE), (UMAX, 10, 0)),
    ("99999999999", 10, (LMAX, 11, ERANGE), (UMAX, 11, ERANGE)),
    ("10", 1, (0, 0, EINVAL), (0, 0, EINVAL)),              # bases outside 0 and 2..36
    ("10", 37, (0, 0, EINVAL), (0, 0, EINVAL)),
]


class LibC(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        r = run("LIBCTEST")
        cls.status = r.status
        cls.out = [line for line in lines(r.stdout) if line]

    def rest(self, key):
        """The one line that starts with KEY and a space, without them."""
        found = [line[len(key) + 1:] for line in self.out if line.startswith(key + " ")]
        self.assertEqual(len(found), 1, f"lines '{key} ...' in {self.out}")
        return found[0]

    def test_ends_with_exit_success(self):
        self.assertEqual(self.status, 0)

    def test_rand_starts_at_seed_one_and_follows_srand(self):
        # The C standard's example generator: these are its first ten from 1.
        self.assertEqual(self.rest("rand"), "16838 5758 10113 17515 31051 5627 23010 7419 16212 4086")
        self.assertEqual(self.rest("srand 1"), " ".join(map(str, rand_values(1, 5))))
        self.assertEqual(self.rest("srand 42"), " ".join(map(str, rand_values(42, 5))))
        self.assertEqual(self.rest("RAND_MAX"), "32767")

    def test_widths_limits_and_error_codes(self):
        self.assertEqual(self.rest("sizes"), "int=4 long=4 size_t=4 ptr=4")
        self.assertEqual(self.rest("limits"), "-2147483648 2147483647 4294967295 -2147483648 2147483647 "
                                              "4294967295 -32768 32767 65535 -128 127 255")
        self.assertEqual(self.rest("errno"), "0 EDOM 33 ERANGE 34 EINVAL 22 ENOENT 2 ENOMEM 12 EACCES 13 "
                                             "EBADF 9 EEXIST 17 ENOSPC 28 EMFILE 24 EIO 5")

    def test_string_functions(self):
        cases = {
            "strlen": "0 1 12",
            "memmove up": "0101234789",       # overlapping, destination above: copied from the end
            "memmove down": "3456756789",     # overlapping, destination below
            "memset": "memcpy xxxABC6789",
            "memchr": "4 -1 7",               # within 4 bytes none; 0x177 taken as 'w'
            "strncpy pad": "61 62 63 00 00 00 23 23",  # padded with zeros to n, no further
            "strncpy short": "abc#",          # n reached: no zero written
            "strcat": "key=value 9",
            "strchr": "4 -1 12 7",            # the terminator found for 0; 'w' + 256 is 'w'
            "strrchr": "8 0 -1",
            "strstr": "7 0 -1 1 -1",          # "" found at the start; "aaab" in "aaaab" at 1
            "strspn": "3 0 3 strcspn 5 3 0",
            "strtok": "[one] [two] [three] [four] end",
        }
        for key, want in cases.items():
            with self.subTest(key):
                self.assertEqual(self.rest(key), want)
        # Comparisons: only the sign is promised; bytes compare unsigned.
        self.assertEqual([sign(v) for v in self.rest("memcmp").split()], [-1, 0, 1, 1])
        self.assertEqual([sign(v) for v in self.rest("strcmp").split()], [0, -1, 1, -1, 1])
        self.assertEqual([sign(v) for v in self.rest("strncmp").split()], [0, -1, 0])

    def test_character_classes_of_every_byte_and_eof(self):
        for name, ranges in CLASSES.items():
            with self.subTest(name):
                self.assertEqual(self.rest("class " + name), ranges + " eof=0")
        self.assertEqual(self.rest("case"), "up=26 down=26 wrong=0 eof=-1 -1")

    def test_strtol_and_strtoul_at_32_bits(self):
        for i, (text, base, sl, ul) in enumerate(CONVERSIONS):
            with self.subTest(text=text, base=base):
                want = f"[{text}] {base}: {sl[0]} {sl[1]} {sl[2]} | {ul[0]} {ul[1]} {ul[2]}"
                self.assertEqual(self.rest(f"conv {i}"), want)
        self.assertFalse([line for line in self.out if line.startswith(f"conv {len(CONVERSIONS)} ")])
        # atoi and atol leave errno (5) alone.
        self.assertEqual(self.rest("atoi"), "-77 2147483647 -2147483648 0 errno 5")
        # Quotients towards zero, remainders with the dividend's sign.
        self.assertEqual(self.rest("div"), "-3 -1 -14285 5 abs 5 100000")

    def test_qsort_and_bsearch(self):
        for n in (0, 1, 2, 3, 30, 300):
            with self.subTest(n=n):
                values = sorted(v % 1000 for v in rand_values(7, n))
                first, last = (values[0], values[-1]) if values else (-1, -1)
                self.assertEqual(self.rest(f"qsort {n}"),
                                 f"ordered=1 sum={sum(values)} first={first} last={last} found={n} missed=10")
        text = "the quick brown fox jumps over the lazy dog"
        self.assertEqual(self.rest("qsort bytes"), "[" + "".join(sorted(text)) + "]")


if __name__ == "__main__":
    unittest.main()
