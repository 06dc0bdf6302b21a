// The C library's pure part (platform/common/c*.cpp, built here as kb_NAME)
// against the host's own C library, case by case; rand against the formula
// it promises; qsort and bsearch against std::sort.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "platform/include/ctype.h"
#include "platform/include/errno.h"
#include "platform/include/stdlib.h"
#include "platform/include/string.h"

namespace {

// Feeds the same input to a kb_ function and to the host's counterpart, then compares return
// values, whole buffers, end pointers and errno. Constants, a model generator and std::sort serve
// where the host's answer is not fixed. Comparison functions promise only the sign of their
// result, so both sides pass through sign first: 5 and 1 both become 1. Some state outlives a call
// (kb_errno, errno, the position in strtok, the rand state, the comparisons counter), so tests set
// it just before use; only the first rand check relies on finding it untouched.
int sign(int v) { return (v > 0) - (v < 0); }

// ---- memory blocks ----

TEST(Memory, CopySetAndMoveEveryPlacementInABuffer)
{
    // Every source, destination and length inside 24 bytes, overlapping or
    // not: memmove as the host's; memcpy where the blocks are apart.
    constexpr int N = 24;
    // The bytes A0h to B7h are all different, so a byte taken from a wrong place shows up in the
    // comparison.
    unsigned char init[N];
    for (int i = 0; i < N; ++i)
        init[i] = static_cast<unsigned char>(0xA0 + i);
    // The larger offset limits len, so neither block leaves the buffer: src 20 and dst 4 allow
    // lengths 0 to 4.
    for (int src = 0; src < N; ++src)
        for (int dst = 0; dst < N; ++dst)
            for (int len = 0; len <= N - std::max(src, dst); ++len) {
                unsigned char got[N], want[N];
                std::memcpy(got, init, N);
                std::memcpy(want, init, N);
                // Both directions of overlap occur. With dst = src + 1, a plain forward copy would
                // read bytes it has just overwritten and spread the first one; with dst below src,
                // a backward copy has the same trouble.
                void *r = kb_memmove(got + dst, got + src, len);
                std::memmove(want + dst, want + src, len);
                ASSERT_EQ(r, got + dst);
                ASSERT_EQ(0, std::memcmp(got, want, N)) << "memmove dst " << dst << " src " << src << " len " << len;
                // Blocks that only touch count as apart: dst 0, src 4, len 4 passes. want can stay
                // as memmove left it, because for separate blocks both functions give the same
                // bytes; only got has to start afresh.
                if (dst + len <= src || src + len <= dst) {
                    std::memcpy(got, init, N);
                    ASSERT_EQ(kb_memcpy(got + dst, got + src, len), got + dst);
                    ASSERT_EQ(0, std::memcmp(got, want, N)) << "memcpy dst " << dst << " src " << src << " len " << len;
                }
            }
    // The fill value is reduced to an unsigned char: 0x141 writes 41h and -1 writes FFh. Comparing
    // all 24 bytes also catches a write before at or beyond at + len.
    for (int at = 0; at < N; ++at)
        for (int len = 0; len <= N - at; ++len)
            for (int c : {0, 0x41, 0xFF, 0x141, -1}) {
                unsigned char got[N], want[N];
                std::memcpy(got, init, N);
                std::memcpy(want, init, N);
                ASSERT_EQ(kb_memset(got + at, c, len), got + at);
                std::memset(want + at, c, len);
                ASSERT_EQ(0, std::memcmp(got, want, N)) << "memset at " << at << " len " << len << " c " << c;
            }
}

TEST(Memory, CompareAndSearch)
{
    // The pairs with a zero inside show that memcmp goes by n and doesn't stop at a zero: "x\0a"
    // and "x\0b" are equal for 2 bytes and differ for 3.
    struct {
        const char *a, *b;
        size_t n;
    } cmp[] = {
        {"abc", "abc", 3}, {"abc", "abd", 3}, {"abd", "abc", 3}, {"abc", "abd", 2}, {"", "", 0},
        {"a\x80", "a\x7f", 2},  // unsigned: 80h is greater
        {"\xff", "\x01", 1},     {"x\0a", "x\0b", 3}, {"x\0a", "x\0b", 2},
    };
    for (const auto &c : cmp)
        EXPECT_EQ(sign(kb_memcmp(c.a, c.b, c.n)), sign(std::memcmp(c.a, c.b, c.n))) << c.a << " " << c.b << " " << c.n;

    // The array is 14 bytes long, counting the zero inside and the one at the end. With len 5
    // neither 0 (index 5) nor 'w' (index 6) may be found; with len 8 both are.
    const char s[] = "hello\0world\xe9!";
    const size_t n = sizeof s;
    // The value sought is reduced to an unsigned char too: -23 and 0xE9 are the same byte, and
    // 0x100 + 'o' finds 'o'.
    for (int c : std::initializer_list<int>{'h', 'o', 'w', 0, '!', 0xE9, -23, 'z', 0x100 + 'o', 'd'})
        for (size_t len : {size_t(0), size_t(1), size_t(5), size_t(8), n})
            EXPECT_EQ(kb_memchr(s, c, len), std::memchr(s, c, len)) << c << " " << len;
}

// ---- strings ----

TEST(Strings, LengthAndComparison)
{
    for (const char *s : {"", "a", "hello", "tab\there", "\xff\x80"})
        EXPECT_EQ(kb_strlen(s), std::strlen(s)) << s;
    const char *words[] = {"", "a", "b", "ab", "abc", "abd", "ABC", "a\x80", "a\x7f", "\xff", "abcdef"};
    // Words are paired in both orders and with themselves, so a wrong sign can't hide. "abc" and
    // "abcdef" are equal for n up to 3 and differ from 4 on, where the zero meets 'd'. Bytes
    // compare as unsigned, which puts "a\x80" after "a\x7f".
    for (const char *a : words)
        for (const char *b : words) {
            EXPECT_EQ(sign(kb_strcmp(a, b)), sign(std::strcmp(a, b))) << a << " / " << b;
            for (size_t n = 0; n < 8; ++n)
                EXPECT_EQ(sign(kb_strncmp(a, b, n)), sign(std::strncmp(a, b, n))) << a << " / " << b << " " << n;
        }
}

// Runs a string copy both ways into buffers pre-filled with '#' and compares
// the whole buffers and the returned pointers.
template <class Mine, class Host>
void same_buffer(const char *init, Mine mine, Host host, const std::string &what)
{
    // 32 bytes leave room to spare: the longest result, "xyz12" with ten digits appended, takes 16
    // with its zero. The '#' beyond it must survive, which exposes writes past the end.
    char got[32], want[32];
    std::memset(got, '#', sizeof got);
    std::memset(want, '#', sizeof want);
    std::strcpy(got, init);
    std::strcpy(want, init);
    // The two results point into different buffers, so their offsets are compared. This line also
    // makes the copies, so it must come before the buffers are compared.
    EXPECT_EQ(mine(got) - got, host(want) - want) << what;
    // The explicit size keeps zeros and what follows them in the strings; built from the pointer
    // alone, they would end at the first zero.
    EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want)) << what;
}

TEST(Strings, CopyAndAppend)
{
    for (const char *init : {"", "ab", "xyz12"})
        for (const char *s : {"", "q", "hello", "0123456789"}) {
            same_buffer(init, [&](char *d) { return kb_strcpy(d, s); }, [&](char *d) { return std::strcpy(d, s); },
                        std::string("strcpy ") + s);
            same_buffer(init, [&](char *d) { return kb_strcat(d, s); }, [&](char *d) { return std::strcat(d, s); },
                        std::string("strcat ") + init + "+" + s);
            // The counts fall below, on and above the source lengths. For "hello", 3 cuts it
            // short, 5 fits the letters but no zero, and 10 leaves room over.
            for (size_t n : {0, 1, 3, 5, 10, 12}) {
                const std::string what = std::string(init) + "+" + s + " n=" + std::to_string(n);
                // strncpy pads with zeros up to n, and leaves no zero when s
                // is n characters or longer.
                same_buffer(init, [&](char *d) { return kb_strncpy(d, s, n); },
                            [&](char *d) { return std::strncpy(d, s, n); }, "strncpy " + what);
                // Unlike strncpy, strncat adds a zero after the n characters at most that it
                // appends, and doesn't pad: "ab" + "hello" with n = 3 gives "abhel" and one zero.
                same_buffer(init, [&](char *d) { return kb_strncat(d, s, n); },
                            [&](char *d) { return std::strncat(d, s, n); }, "strncat " + what);
            }
        }
}

TEST(Strings, CharacterAndSubstringSearch)
{
    // Searching for 0 finds the terminator, not null, even in the empty text. The doubled letters
    // and the doubled E9h make strchr and strrchr give different answers.
    const char *texts[] = {"", "a", "abcabc", "hello world", "x\xe9y\xe9"};
    for (const char *s : texts)
        for (int c : std::initializer_list<int>{'a', 'c', 'o', ' ', 'z', 0, 0xE9, -23, 'a' + 256}) {
            EXPECT_EQ(kb_strchr(s, c), std::strchr(s, c)) << s << " " << c;
            EXPECT_EQ(kb_strrchr(s, c), std::strrchr(s, c)) << s << " " << c;
        }
    // Several pairs fail part of the way and must resume inside the partial match: "ababc" in
    // "ababababc" is found at index 4, after false starts at 0 and 2. An empty needle matches at
    // the start, and one longer than the text gives null.
    const char *hay[] = {"", "a", "aaab", "aaaab", "abcabd", "hello world", "ababababc"};
    const char *needles[] = {"", "a", "b", "aab", "aaab", "abd", "world", "worlds", "ababc", "abababababc", "x"};
    for (const char *h : hay)
        for (const char *f : needles)
            EXPECT_EQ(kb_strstr(h, f), std::strstr(h, f)) << h << " / " << f;
}

TEST(Strings, SpanAndComplement)
{
    // The order within a set has no effect: "abc" and "cba" give the same spans. With the empty
    // set strspn gives 0 and strcspn the whole length.
    const char *texts[] = {"", "abc", "  \tword", "123abc", "aaaa", "xyz"};
    const char *sets[] = {"", "a", "abc", " \t", "0123456789", "zyx", "cba"};
    for (const char *s : texts)
        for (const char *set : sets) {
            EXPECT_EQ(kb_strspn(s, set), std::strspn(s, set)) << "[" << s << "] [" << set << "]";
            EXPECT_EQ(kb_strcspn(s, set), std::strcspn(s, set)) << "[" << s << "] [" << set << "]";
        }
}

// The tokens of one strtok sequence (delimiters may change between calls),
// then two calls more after the last.
std::vector<std::string> tokens(char *(*tok)(char *, const char *), const char *text,
                                const std::vector<const char *> &delims, std::string *left)
{
    // strtok writes into its text, so it works on a copy, not on the literal. Texts must be
    // shorter than 64 characters.
    char buf[64];
    std::strcpy(buf, text);
    std::vector<std::string> out;
    char *s = buf;
    for (size_t i = 0;; ++i) {
        // The last delimiter set serves all further calls, so a list of one set covers a whole
        // sequence. delims must not be empty, or size() - 1 would wrap around.
        char *t = tok(s, delims[std::min(i, delims.size() - 1)]);
        // Null makes the following calls continue from the position strtok keeps for itself. That
        // position points into buf, so the whole sequence has to finish before this function
        // returns.
        s = nullptr;
        if (!t)
            break;
        out.emplace_back(t);
    }
    // A finished sequence must keep giving null, not start over or run past the text.
    out.push_back(tok(nullptr, delims.back()) ? "more" : "end");
    out.push_back(tok(nullptr, delims.back()) ? "more" : "end");
    *left = std::string(buf, std::strlen(text) + 1);  // the zeros strtok wrote
    return out;
}

TEST(Strings, TokenSequences)
{
    // A run of delimiters makes no empty token: "x,y;;z" gives x, y and z. An empty delimiter set
    // gives the whole text as one token, and a text of blanks alone gives none.
    struct {
        const char *text;
        std::vector<const char *> delims;
    } cases[] = {
        {"a b c", {" "}},
        {"  lead  and trail  ", {" "}},
        {"", {" "}},
        {"   ", {" "}},
        {"one", {" "}},
        {"x,y;;z", {",;"}},
        {"key=value;next", {"=", ";", "="}},  // delimiters change on the way
        {"abc", {""}},
        {"a\tb\nc", {" \t\n"}},
    };
    // The zeros written are compared as well as the tokens, since equal tokens don't prove that
    // the text was cut in the same places.
    for (const auto &c : cases) {
        std::string got_left, want_left;
        EXPECT_EQ(tokens(kb_strtok, c.text, c.delims, &got_left), tokens(strtok, c.text, c.delims, &want_left))
            << c.text;
        EXPECT_EQ(got_left, want_left) << c.text;
    }
}

// ---- ctype ----

TEST(Ctype, EveryByteAndEof)
{
    // Pairs each kb_ function with the host's so that one loop can check them all; the name serves
    // the failure messages.
    struct {
        const char *name;
        int (*mine)(int), (*host)(int);
    } classes[] = {
        {"isalnum", kb_isalnum, isalnum}, {"isalpha", kb_isalpha, isalpha}, {"isblank", kb_isblank, isblank},
        {"iscntrl", kb_iscntrl, iscntrl}, {"isdigit", kb_isdigit, isdigit}, {"isgraph", kb_isgraph, isgraph},
        {"islower", kb_islower, islower}, {"isprint", kb_isprint, isprint}, {"ispunct", kb_ispunct, ispunct},
        {"isspace", kb_isspace, isspace}, {"isupper", kb_isupper, isupper}, {"isxdigit", kb_isxdigit, isxdigit},
    };
    // The range is what ctype functions accept: EOF, taken as -1, and the values of an unsigned
    // char. The host may answer any nonzero value for true, so only its truth is compared, while
    // the kb_ functions are held to exactly 0 or 1.
    for (int c = -1; c <= 255; ++c) {
        for (const auto &k : classes) {
            const int got = k.mine(c);
            EXPECT_TRUE(got == 0 || got == 1) << k.name << "(" << c << ") = " << got;
            EXPECT_EQ(got != 0, k.host(c) != 0) << k.name << "(" << c << ")";
        }
        EXPECT_EQ(kb_toupper(c), toupper(c)) << c;
        EXPECT_EQ(kb_tolower(c), tolower(c)) << c;
    }
}

// ---- text to numbers ----

struct conversion {
    const char *s;
    int base;
};

// Each text goes through both strtol and strtoul, and the edges differ: 9223372036854775808
// overflows the first and fits the second. A minus sign is no error for strtoul, which negates
// modulo 2^64: "-18446744073709551615" gives 1. "az" in base 35 gives 10 and stops at z, whose
// value 35 is no digit there. The literal "\xb1" "5" is split so that the 5 doesn't join the hex
// escape.
const conversion conversions[] = {
    {"0", 10}, {"123", 10}, {"-123", 10}, {"+7", 10}, {" \t\n\v\f\r42", 10}, {"42abc", 10}, {"", 10},
    {"   ", 10}, {"-", 10}, {"+", 10}, {"+-1", 10}, {"- 1", 10}, {"1 2", 10}, {"\xb1" "5", 10},
    // Base 0 chooses by the prefix; "0x" counts only with a hex digit after it.
    {"0x1F", 0}, {"0X1f", 0}, {"-0x10", 0}, {"010", 0}, {"08", 0}, {"0", 0}, {"0x", 0}, {"0X", 0},
    {"0xg", 0}, {"0x 1", 0}, {" +0x7", 0}, {"9", 0}, {"x1", 0},
    {"0x1F", 16}, {"1F", 16}, {"0x", 16}, {"0xg", 16}, {"-ff", 16}, {"0x10", 10}, {"0x10", 8}, {"0x10", 36},
    {"101", 2}, {"2", 2}, {"-11", 2}, {"777", 8}, {"8", 8}, {"z", 36}, {"Zz", 36}, {"zZ{", 36}, {"az", 35},
    // At the edges of 64 bits (the host's long) and past them.
    {"9223372036854775807", 10}, {"9223372036854775808", 10}, {"-9223372036854775808", 10},
    {"-9223372036854775809", 10}, {"18446744073709551615", 10}, {"18446744073709551616", 10},
    {"-18446744073709551615", 10}, {"-18446744073709551616", 10}, {"99999999999999999999999xyz", 10},
    {"0x7fffffffffffffff", 0}, {"0x8000000000000000", 0}, {"0xffffffffffffffff", 16},
    {"0x10000000000000000", 16}, {"1111111111111111111111111111111111111111111111111111111111111111", 2},
    {"11111111111111111111111111111111111111111111111111111111111111111", 2},
    {"3w5e11264sgsf", 36}, {"3w5e11264sgsg", 36}, {"-1", 10}, {"-0", 10},
};

TEST(Numbers, StrtolAndStrtoulAgainstTheHost)
{
    for (const auto &c : conversions) {
        char *got_end = nullptr, *want_end = nullptr;
        // Success leaves errno as it was, so both are cleared first; otherwise an ERANGE from the
        // previous text would still be there.
        kb_errno = 0;
        errno = 0;
        const long got = kb_strtol(c.s, &got_end, c.base);
        const long want = std::strtol(c.s, &want_end, c.base);
        // Saved at once, because the checks that follow may run library code that changes errno.
        const int want_errno = errno;
        EXPECT_EQ(got, want) << "strtol(\"" << c.s << "\", " << c.base << ")";
        // The distance from the start is the number of characters consumed: 0 for "-", and 1 for
        // "0x" in base 16, where only the zero counts.
        EXPECT_EQ(got_end - c.s, want_end - c.s) << "strtol end (\"" << c.s << "\", " << c.base << ")";
        EXPECT_EQ(kb_errno, want_errno) << "strtol errno (\"" << c.s << "\", " << c.base << ")";

        kb_errno = 0;
        errno = 0;
        const unsigned long ugot = kb_strtoul(c.s, &got_end, c.base);
        const unsigned long uwant = std::strtoul(c.s, &want_end, c.base);
        const int uwant_errno = errno;
        EXPECT_EQ(ugot, uwant) << "strtoul(\"" << c.s << "\", " << c.base << ")";
        EXPECT_EQ(got_end - c.s, want_end - c.s) << "strtoul end (\"" << c.s << "\", " << c.base << ")";
        EXPECT_EQ(kb_errno, uwant_errno) << "strtoul errno (\"" << c.s << "\", " << c.base << ")";

        // No end pointer wanted: the same value.
        EXPECT_EQ(kb_strtol(c.s, nullptr, c.base), want) << c.s;
    }
}

TEST(Numbers, BasesOutsideTheRange)
{
    // 0 and EINVAL, as the host gives; the end is the start, as for a text
    // without digits (the host leaves it as it was).
    for (int base : {1, 37, -1, 100}) {
        const char s[] = "10";
        // Starts as null, so that the check on end proves the call stored the start pointer.
        char *end = nullptr;
        kb_errno = 0;
        errno = 0;
        EXPECT_EQ(kb_strtol(s, &end, base), std::strtol(s, nullptr, base)) << base;
        EXPECT_EQ(kb_errno, errno) << base;
        EXPECT_EQ(kb_errno, EINVAL) << base;
        EXPECT_EQ(end, s) << base;
        end = nullptr;
        kb_errno = 0;
        EXPECT_EQ(kb_strtoul(s, &end, base), 0u) << base;
        EXPECT_EQ(kb_errno, EINVAL) << base;
        EXPECT_EQ(end, s) << base;
    }
}

TEST(Numbers, ErrnoIsLeftAloneWithoutAnError)
{
    // None of these is an error, not even a text without digits, so a marker value put in kb_errno
    // beforehand must survive both calls.
    for (const char *s : {"12", "", "x", "-0x"}) {
        kb_errno = 1234;
        kb_strtol(s, nullptr, 0);
        kb_strtoul(s, nullptr, 0);
        EXPECT_EQ(kb_errno, 1234) << s;
    }
    // Twenty nines exceed even the unsigned 64-bit range, so both functions clamp to their maximum
    // and set ERANGE.
    kb_errno = 0;
    EXPECT_EQ(kb_strtol("99999999999999999999", nullptr, 10), LONG_MAX);
    EXPECT_EQ(kb_errno, ERANGE);
    kb_errno = 0;
    EXPECT_EQ(kb_strtoul("99999999999999999999", nullptr, 10), ULONG_MAX);
    EXPECT_EQ(kb_errno, ERANGE);
}

// The base is fixed at 10, so "0x10" gives 0 and "010" gives 10. Space may come before the sign
// but not after it: "- 5" gives 0.
TEST(Numbers, AtoiAndAtol)
{
    // In range (out of range the standard leaves open); errno never touched.
    for (const char *s : {"0", "42", "-42", "  +17xyz", "", "abc", "2147483647", "-2147483648", "0x10", "010",
                          "\n-9", "- 5"}) {
        kb_errno = 77;
        EXPECT_EQ(kb_atoi(s), std::atoi(s)) << s;
        EXPECT_EQ(kb_atol(s), std::atol(s)) << s;
        EXPECT_EQ(kb_errno, 77) << s;
    }
    // atol clamps as strtol does but must leave kb_errno at 77, where strtol would set ERANGE.
    kb_errno = 77;
    EXPECT_EQ(kb_atol("99999999999999999999"), LONG_MAX);
    EXPECT_EQ(kb_errno, 77);
}

// ---- rand ----

// The generator it promises, written out.
struct model {
    // Exactly 32 bits, since the formula relies on wrapping modulo 2^32.
    uint32_t next = 1;
    int rand()
    {
        next = next * 1103515245u + 12345u;
        // Takes bits 16 to 30 of the state. From seed 1 the state becomes 1103527590, and divided
        // by 65536 that gives 16838, the first value expected below.
        return static_cast<int>(next / 65536 % 32768);
    }
};

TEST(Rand, SequencesFromSeedOneAndFromSrand)
{
    // Before any srand the seed is 1: the first values, as the C standard's
    // example generator gives them.
    const int first[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    // Holds only while nothing else in the process has called kb_rand or kb_srand, so a new test
    // that uses them must not run before this one.
    for (int want : first)
        EXPECT_EQ(kb_rand(), want);
    // Seeding with 1 must bring back the same ten values after the state has moved on.
    kb_srand(1);
    for (int want : first)
        EXPECT_EQ(kb_rand(), want);
    for (unsigned seed : {0u, 2u, 42u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
        kb_srand(seed);
        model m;
        m.next = seed;
        int lo = 32767, hi = 0;
        for (int i = 0; i < 5000; ++i) {
            const int v = kb_rand();
            ASSERT_EQ(v, m.rand()) << "seed " << seed << " call " << i;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // 0..RAND_MAX (32767) is covered, nearly end to end.
        EXPECT_LT(lo, 50) << seed;
        // 5000 draws from 32768 values lie about 7 apart on average, so a margin of 50 at each end
        // is wide. The seeds are fixed, so the outcome is the same on each run.
        EXPECT_GT(hi, 32767 - 50) << seed;
    }
}

// ---- qsort, bsearch ----

struct record {
    int key;
    int tag;      // where it started: not part of the order
    char pad[4];  // a 12-byte element
};

// Counts comparator calls. It has to be cleared before a sort and read before any kb_bsearch,
// which calls by_key as well.
long comparisons;

int by_key(const void *a, const void *b)
{
    ++comparisons;
    const int x = static_cast<const record *>(a)->key, y = static_cast<const record *>(b)->key;
    // Compares instead of subtracting, because the probes include INT_MIN and INT_MAX, and a
    // difference with those could overflow.
    return (x > y) - (x < y);
}

int by_byte(const void *a, const void *b)
{
    ++comparisons;
    // Subtraction can't overflow here: two bytes differ by 255 at most.
    return *static_cast<const unsigned char *>(a) - *static_cast<const unsigned char *>(b);
}

// Arrays of n records in several orders, keys from 0 to range - 1.
std::vector<std::vector<record>> inputs(size_t n, int range, std::mt19937 &rng)
{
    // equal has key 7 throughout, whatever the range. reversed is taken from sorted, so both hold
    // the same records as random.
    std::vector<record> random(n), sorted, reversed, equal(n);
    for (size_t i = 0; i < n; ++i) {
        random[i] = {static_cast<int>(rng() % static_cast<unsigned>(range)), static_cast<int>(i), {}};
        equal[i] = {7, static_cast<int>(i), {}};
    }
    sorted = random;
    std::sort(sorted.begin(), sorted.end(), [](const record &a, const record &b) { return a.key < b.key; });
    reversed.assign(sorted.rbegin(), sorted.rend());
    return {random, sorted, reversed, equal};
}

TEST(Sort, QsortAgainstStdSortAndBsearch)
{
    // A fixed seed gives the same arrays on each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    // A range of 2 forces many equal keys, while 1 << 30 gives almost none. The sizes include the
    // empty array and both 16 and 17, on either side of where log2n steps from 4 to 5.
    for (size_t n : {0, 1, 2, 3, 5, 16, 17, 100, 1000, 4099})
        for (int range : {2, 10, 1 << 30})
            for (auto v : inputs(n, range, rng)) {
                const std::vector<record> before = v;
                std::vector<record> want = v;
                std::sort(want.begin(), want.end(), [](const record &a, const record &b) { return a.key < b.key; });
                comparisons = 0;
                // An empty array is passed as null, so kb_qsort has to accept null when n is 0.
                kb_qsort(v.empty() ? nullptr : v.data(), n, sizeof(record), by_key);
                // Keys in order, and the same records (tags with their keys)
                // as before: a permutation, whatever order equal keys take.
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(v[i].key, want[i].key) << "n " << n << " at " << i;
                // Tags are unique, so sorting by them restores the starting order. Keys 5, 3 with
                // tags 0, 1 sort to 3, 5 with tags 1, 0, and by tag they are 5, 3 again; a key
                // parted from its tag would end up elsewhere.
                auto by_tag = [](std::vector<record> r) {
                    std::sort(r.begin(), r.end(), [](const record &a, const record &b) { return a.tag < b.tag; });
                    return r;
                };
                const auto a = by_tag(v), b = by_tag(before);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(a[i].key, b[i].key) << "n " << n << ": a record changed";
                // n log n at worst, whatever the order of the input.
                size_t log2n = 0;
                // Rounds the logarithm up: 16 gives 4 and 17 gives 5, while 0 and 1 give 0.
                while ((size_t(1) << log2n) < n)
                    ++log2n;
                // For 4099 records the limit is 110673 comparisons; a sort that compared all pairs
                // would need over 8 million.
                EXPECT_LE(comparisons, static_cast<long>(2 * n * log2n + n)) << "n " << n;

                // Every key present is found (some record with it); keys
                // beside them, below and beyond, only if present.
                const record *data = v.empty() ? nullptr : v.data();
                // Keys run below range, so -1 and range lie just outside them, and the int limits
                // far outside.
                std::vector<int> keys = {-1, range, INT_MAX, INT_MIN};
                for (size_t i = 0; i < n; ++i) {
                    // The tag of -1 belongs to no record, which is harmless because by_key looks
                    // at the key alone.
                    const record probe = {v[i].key, -1, {}};
                    const auto *hit = static_cast<const record *>(kb_bsearch(&probe, data, n, sizeof(record), by_key));
                    ASSERT_NE(hit, nullptr) << "key " << probe.key;
                    ASSERT_EQ(hit->key, probe.key);
                    // Measured in bytes, since subtracting record pointers would assume what is
                    // being checked: that hit lies a multiple of 12 from the start.
                    const auto bytes = reinterpret_cast<uintptr_t>(hit) - reinterpret_cast<uintptr_t>(data);
                    ASSERT_EQ(bytes % sizeof(record), 0u);  // an element's start
                    // Each added key costs a scan of the whole array below, so only the first 64
                    // records contribute, two keys each.
                    if (i < 64) {
                        keys.push_back(v[i].key - 1);
                        keys.push_back(v[i].key + 1);
                    }
                }
                for (int key : keys) {
                    const record probe = {key, -1, {}};
                    // A neighbouring key may itself be in the array, so a plain scan decides
                    // whether kb_bsearch should find it.
                    const bool present = std::any_of(v.begin(), v.end(), [&](const record &r) { return r.key == key; });
                    const void *hit = kb_bsearch(&probe, data, n, sizeof(record), by_key);
                    EXPECT_EQ(hit != nullptr, present) << "key " << key << " n " << n;
                }
            }
}

// Elements of size 1 make the byte offset equal the index. Equal bytes can't be told apart, so
// comparing with the std::sort result is enough and no tags are needed. At 3000 elements
// duplicates are certain, with only 256 values to go round.
TEST(Sort, OneByteElements)
{
    std::mt19937 rng(7);
    for (size_t n : {0, 1, 2, 255, 256, 3000}) {
        std::vector<unsigned char> v(n);
        for (auto &b : v)
            b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> want = v;
        std::sort(want.begin(), want.end());
        kb_qsort(v.empty() ? nullptr : v.data(), n, 1, by_byte);
        EXPECT_EQ(v, want) << n;
    }
}

// ---- integer arithmetic ----

TEST(Arithmetic, AbsAndDivisionTowardsZero)
{
    // INT_MIN itself is left out, as is LONG_MIN below: their positive counterparts don't fit the
    // type, so the result is undefined.
    for (int j : {0, 1, -1, 7, -7, INT_MAX, INT_MIN + 1})
        EXPECT_EQ(kb_abs(j), std::abs(j)) << j;
    for (long j : {0L, 5L, -5L, LONG_MAX, LONG_MIN + 1})
        EXPECT_EQ(kb_labs(j), std::labs(j)) << j;
    // The quotient drops its fraction and the remainder takes the sign of the dividend: -7 / 2
    // gives -3 and -1, 7 / -2 gives -3 and 1. INT_MIN is not paired with -1, because that quotient
    // doesn't fit an int.
    const int pairs[][2] = {{7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {0, 3}, {6, 3}, {-6, 3}, {1, 5}, {INT_MAX, -1},
                            {INT_MIN, 1}, {INT_MIN, 2}};
    for (const auto &p : pairs) {
        const kb_div_t got = kb_div(p[0], p[1]);
        const div_t want = std::div(p[0], p[1]);
        EXPECT_EQ(got.quot, want.quot) << p[0] << " / " << p[1];
        EXPECT_EQ(got.rem, want.rem) << p[0] << " % " << p[1];
        // The factor takes the larger dividends beyond 32 bits, so a kb_ldiv that worked in int
        // would be caught. It needs the host's long to have 64 bits: INT_MIN times 1000003 is
        // about -2.1e15.
        const kb_ldiv_t lgot = kb_ldiv(p[0] * 1000003L, p[1]);
        const ldiv_t lwant = std::ldiv(p[0] * 1000003L, p[1]);
        EXPECT_EQ(lgot.quot, lwant.quot) << p[0] << " / " << p[1];
        EXPECT_EQ(lgot.rem, lwant.rem) << p[0] << " % " << p[1];
    }
}

}  // namespace
