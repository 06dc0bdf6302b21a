// The platform's pure pieces: formatting, stream line ends and buffering,
// console cursor rules, exit-time handler order, 64-bit division.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "platform/common/cursor.h"
#include "platform/common/div64.h"
#include "platform/common/exitlist.h"
#include "platform/common/format.h"
#include "platform/common/stream.h"

namespace {

// ---- format ----

void to_string(void *ctx, char c) { static_cast<std::string *>(ctx)->push_back(c); }

// Gathers what format sends through to_string, one character at a time, and checks that the
// returned count equals the characters delivered. The check does not stop the test: a wrong count
// is reported with its format string and the text still goes back to the caller to be compared.
std::string fmt(const char *f, ...)
{
    std::string s;
    va_list ap;
    va_start(ap, f);
    const int n = format(to_string, &s, f, ap);
    va_end(ap);
    EXPECT_EQ(n, (int)s.size()) << f;
    return s;
}

TEST(Format, Conversions)
{
    // fmt runs while this table is being built, so a wrong count in any row is reported before the
    // first comparison of texts.
    struct {
        std::string got, want;
    } cases[] = {
        {fmt("Low level keyboard handler was called %ld times.", 1234567L), "Low level keyboard handler was called 1234567 times."},
        {fmt("%ld", -2147483647L - 1), "-2147483648"},
        {fmt("%ld|%lu|%lX", 0L, 4294967295UL, 0xDEADBEEFUL), "0|4294967295|DEADBEEF"},
        {fmt("0x%X ", 0xE0u), "0xE0 "},
        {fmt("0x%X ", 0u), "0x0 "},
        {fmt("0x%X ", 1u), "0x1 "},
        {fmt("%X", 0x1FFFFu), "1FFFF"},  // an int is 32 bits, as under -m16
        {fmt("%d %d %u", -1, 40000, 65535u), "-1 40000 65535"},
        {fmt("%x|%X", 0xabcu, 0xabcu), "abc|ABC"},
        {fmt("[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42), "[   42][42   ][00042][-0042]"},
        {fmt("[%3s][%-3s][%s]", "a", "b", "long"), "[  a][b  ][long]"},
        {fmt("%c%c%%", 'o', 'k'), "ok%"},
        {fmt("%s", (const char *)nullptr), "(null)"},
        {fmt("%08lX", 0xBEEFUL), "0000BEEF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, UnknownConversionsStandAsTheyAre)
{
    // From an unknown conversion on, the format is copied and no argument read.
    EXPECT_EQ(fmt("a%qb"), "a%qb");
    // The width 5 is understood but the '.' is not, so the conversion is copied from its '%' on
    // and the double stays unread.
    EXPECT_EQ(fmt("%5.2f", 1.0), "%5.2f");
    // The %d is valid by itself, but after an unknown conversion it is copied too and the 7 is not
    // read: which argument belongs to it can no longer be known.
    EXPECT_EQ(fmt("%-08z|%d", 7), "%-08z|%d");
    EXPECT_EQ(fmt("end%"), "end%");
    // The format ends right after the length letter, so the copying has to stop at the terminator.
    EXPECT_EQ(fmt("%l"), "%l");
}

// ---- streams ----

struct handle_log {
    std::vector<std::string> writes;
};
// Indexed by the stream's handle number. It outlives a single test, so SetUp has to empty it.
handle_log handles[3];

// Keeps each call as a separate entry, so that tests can see how the bytes were grouped as well as
// what they were. The text is built from len because the stream's buffer has no terminator;
// returning len reports that everything was taken.
int32_t write_handle(stream *s, const char *data, uint16_t len)
{
    handles[s->handle].writes.emplace_back(data, len);
    return len;
}

struct StreamTest : ::testing::Test {
    char buf[512];
    // Handle 1 with an empty 512-byte buffer, unbuffered until a test sets s.buffered.
    stream s{write_handle, 1, 0, 0, 0, sizeof buf, buf};
    void SetUp() override
    {
        for (auto &h : handles)
            h.writes.clear();
    }
    // Joins the writes to handle 1, for checks that should not depend on where the stream divided
    // them.
    std::string all() const
    {
        std::string r;
        for (const auto &w : handles[1].writes)
            r += w;
        return r;
    }
};

TEST_F(StreamTest, LineFeedBecomesCrLf)
{
    // An LF gets its CR whatever stands before it, so the "\r\n" at the end comes out as "\r\r\n".
    stream_puts(&s, "\nab\n\ncd\r\n");
    // Marks the end of one library call; by then an unbuffered stream has written what the call
    // gathered.
    stream_end_call(&s);
    EXPECT_EQ(all(), "\r\nab\r\n\r\ncd\r\r\n");
}

TEST_F(StreamTest, UnbufferedWritesEachCallBeforeItReturns)
{
    stream_puts(&s, "one");
    stream_end_call(&s);
    // One write for three characters: even an unbuffered stream gathers a call's text first.
    ASSERT_EQ(handles[1].writes.size(), 1u);
    stream_put(&s, '\n');
    stream_end_call(&s);
    EXPECT_EQ(handles[1].writes, (std::vector<std::string>{"one", "\r\n"}));
}

TEST_F(StreamTest, BufferedWritesOnlyFullBuffersAndTheRestAtExit)
{
    // From here the end of a call leaves the bytes in buf.
    s.buffered = 1;
    // 255 * 3 = 765 = 512 + 253. As 512 is not a multiple of 3, the boundary cuts a group: 170
    // groups fill bytes 0 to 509, then 'x' is byte 510, CR 511 and LF 512, the first byte of the
    // second write.
    for (int i = 0; i < 255; ++i) {
        stream_puts(&s, "x\n");  // 3 bytes each after CR LF
        stream_end_call(&s);
    }
    // 765 bytes: one full buffer written, 253 held.
    ASSERT_EQ(handles[1].writes.size(), 1u);
    EXPECT_EQ(handles[1].writes[0].size(), 512u);
    EXPECT_EQ(s.len, 253u);
    stream_flush(&s);  // at exit
    EXPECT_EQ(handles[1].writes.size(), 2u);
    EXPECT_EQ(all().size(), 765u);
    EXPECT_EQ(handles[1].writes[0].back(), '\r');  // CR LF split across the boundary intact
    EXPECT_EQ(all().substr(511, 3), "\r\nx");
    stream_flush(&s);
    EXPECT_EQ(handles[1].writes.size(), 2u);  // nothing left, nothing written
}

// ---- console cursor rules ----

struct fake_screen {
    enum { ROWS = 4, COLS = 5 };
    char cells[ROWS][COLS];
    int bells = 0, scrolls = 0;
    // '.' marks a cell nothing has touched. The scroll fills with ' ', so the expected rows tell
    // the two apart.
    fake_screen() { memset(cells, '.', sizeof cells); }
    // Takes the length explicitly: a row has no terminator, and one case puts a NUL in a cell.
    std::string row(int r) const { return std::string(cells[r], COLS); }
};

// A failed ASSERT returns from this function before the store, so a position off the screen fails
// the test without writing outside cells.
void glyph(void *ctx, uint16_t r, uint16_t c, uint8_t ch)
{
    auto *f = static_cast<fake_screen *>(ctx);
    ASSERT_LT(r, fake_screen::ROWS);
    ASSERT_LT(c, fake_screen::COLS);
    f->cells[r][c] = (char)ch;
}
// Moves rows 1 to 3 up by one, 20 - 5 = 15 bytes, with memmove because source and destination
// overlap. The cursor is not its concern: console_char has to keep that on the last row.
void scroll(void *ctx)
{
    auto *f = static_cast<fake_screen *>(ctx);
    memmove(f->cells[0], f->cells[1], sizeof f->cells - fake_screen::COLS);
    memset(f->cells[fake_screen::ROWS - 1], ' ', fake_screen::COLS);
    ++f->scrolls;
}
void bell(void *ctx) { ++static_cast<fake_screen *>(ctx)->bells; }

// The start position, the text, and what must be left afterwards. The text is a std::string so
// that it can hold a NUL.
struct cursor_case {
    const char *name;
    uint16_t row, col;
    std::string text;
    uint16_t end_row, end_col;
    std::vector<std::string> rows;
    int bells, scrolls;
};

TEST(Cursor, Rules)
{
    // The wrap comes as soon as the last column is filled, without waiting for another glyph. In
    // "last cell scrolls" the 'z' is stored at row 3, column 4, then the screen scrolls at once,
    // so it shows in row 2 and the cursor stands at row 3, column 0.
    const cursor_case cases[] = {
        {"glyphs advance", 0, 0, "ab", 0, 2, {"ab...", ".....", ".....", "....."}, 0, 0},
        {"bare LF keeps the column", 0, 0, "a\nb", 1, 2, {"a....", ".b...", ".....", "....."}, 0, 0},
        {"CR LF starts a line", 0, 2, "a\r\nb", 1, 1, {"..a..", "b....", ".....", "....."}, 0, 0},
        {"CR alone returns", 1, 3, "x\ry", 1, 1, {".....", "y..x.", ".....", "....."}, 0, 0},
        {"BS moves left, erases nothing", 0, 2, "\b\bz", 0, 1, {"z....", ".....", ".....", "....."}, 0, 0},
        {"BS in column 0 does nothing", 2, 0, "\b", 2, 0, {".....", ".....", ".....", "....."}, 0, 0},
        {"BEL rings, cursor stays", 0, 1, "\a", 0, 1, {".....", ".....", ".....", "....."}, 1, 0},
        {"other controls are glyphs", 0, 0, std::string("\t\x1a\0\x0c", 4), 0, 4,
         {std::string("\t\x1a\0\x0c.", 5), ".....", ".....", "....."}, 0, 0},
        {"wrap at the last column", 0, 3, "abc", 1, 1, {"...ab", "c....", ".....", "....."}, 0, 0},
        {"last cell scrolls", 3, 4, "z", 3, 0, {".....", ".....", "....z", "     "}, 0, 1},
        {"LF on the last row scrolls", 3, 2, "\n", 3, 2, {".....", ".....", ".....", "     "}, 0, 1},
        {"two scrolls", 3, 0, "\r\n\r\nq", 3, 1, {".....", ".....", "     ", "q    "}, 0, 2},
    };
    for (const auto &c : cases) {
        fake_screen f;
        // The last member is the ctx handed back to glyph, scroll and bell, which is how they
        // reach this case's own screen.
        text_screen scr{fake_screen::ROWS, fake_screen::COLS, glyph, scroll, bell, &f};
        text_cursor cur{c.row, c.col};
        for (char ch : c.text)
            console_char(&scr, &cur, (uint8_t)ch);
        EXPECT_EQ(cur.row, c.end_row) << c.name;
        EXPECT_EQ(cur.col, c.end_col) << c.name;
        for (int r = 0; r < fake_screen::ROWS; ++r)
            EXPECT_EQ(f.row(r), c.rows[r]) << c.name << " row " << r;
        EXPECT_EQ(f.bells, c.bells) << c.name;
        EXPECT_EQ(f.scrolls, c.scrolls) << c.name;
    }
}

// ---- exit-time handlers ----

std::string ran;
// Global because plain handlers take no argument, and h_exits_again must reach the list that is
// being run.
exit_list list;
void h1() { ran += '1'; }
void h2() { ran += '2'; }
void h3() { ran += '3'; }
void h_exits_again()
{
    ran += 'x';
    // Works only if a handler leaves the list before it is called; otherwise this inner run would
    // call h_exits_again again without end.
    exit_list_run(&list);  // exit called from a handler: the rest run once
}

TEST(ExitList, LastRegisteredFirstEachOnce)
{
    // The list and the record are shared by the tests, so each test starts by clearing them.
    list = exit_list{};
    ran.clear();
    EXPECT_EQ(exit_list_add(&list, h1), 0);
    EXPECT_EQ(exit_list_add(&list, h_exits_again), 0);
    EXPECT_EQ(exit_list_add(&list, h2), 0);
    EXPECT_EQ(exit_list_add(&list, h3), 0);
    exit_list_run(&list);
    // h3 and h2 run, then 'x' is added and the inner run calls h1; back in the outer run nothing
    // is left.
    EXPECT_EQ(ran, "32x1");
    exit_list_run(&list);
    EXPECT_EQ(ran, "32x1");
}

TEST(ExitList, FullListRefusesWithoutOverrun)
{
    list = exit_list{};
    ran.clear();
    for (int i = 0; i < EXIT_HANDLERS_MAX; ++i)
        ASSERT_EQ(exit_list_add(&list, h1), 0) << i;
    // Had h2 been stored after all, a '2' would lead the text compared below.
    EXPECT_EQ(exit_list_add(&list, h2), -1);
    EXPECT_EQ(list.count, EXIT_HANDLERS_MAX);
    exit_list_run(&list);
    EXPECT_EQ(ran, std::string(EXIT_HANDLERS_MAX, '1'));
}

// Handlers with an argument, joined to the plain list as platform/dos/cxxrt.cpp
// joins them (one plain entry per handler, which runs the last of them).
exit_arg_list args;
// The entry does not name its handler: the last one in args is chosen when the entry runs. That is
// right only while args holds one handler for each such entry in list.
void run_last_arg() { exit_arg_list_run_last(&args); }
// Registers in both lists or in neither, returning 0 or -1.
int add_arg(void (*fn)(void *), void *arg)
{
    if (exit_arg_list_add(&args, fn, arg))
        return -1;
    if (exit_list_add(&list, run_last_arg) == 0)
        return 0;
    // Left in args, the refused handler would be the last one there and would run in place of an
    // earlier one.
    exit_arg_list_drop(&args);
    return -1;
}
void say(void *what) { ran += static_cast<const char *>(what); }
// A destructor that constructs another static object (registering its
// destructor) while the program ends: the new one runs next.
void say_and_register(void *what)
{
    say(what);
    // Adds to both lists while they are being run, so the run must look at the count afresh after
    // each handler. "rn1a" shows 'n' coming before the older entries.
    add_arg(say, const_cast<char *>("n"));
}
void say_and_exit(void *what)
{
    say(what);
    // The inner run takes over what is left: in "bx1" it calls h1, and the outer run then finds
    // the list empty.
    exit_list_run(&list);
}

TEST(ExitList, HandlersWithAnArgumentInterleaveWithPlainOnes)
{
    struct step {
        char kind;  // 'p' plain h1/h2/h3, 'a' with an argument
        const char *arg;
        void (*fn)(void *);
    };
    // In "interleaved" the plain list holds run_last_arg, h1, run_last_arg, run_last_arg, h2,
    // run_last_arg. Run from the end, these take d, then 2, then c and b, then 1, then a.
    struct {
        const char *name;
        std::vector<step> steps;
        std::string want;
    } cases[] = {
        {"plain only", {{'p', "1", nullptr}, {'p', "2", nullptr}}, "21"},
        {"with an argument only", {{'a', "a", say}, {'a', "b", say}, {'a', "c", say}}, "cba"},
        {"interleaved",
         {{'a', "a", say}, {'p', "1", nullptr}, {'a', "b", say}, {'a', "c", say}, {'p', "2", nullptr},
          {'a', "d", say}},
         "d2cb1a"},
        {"registered while ending", {{'a', "a", say}, {'p', "1", nullptr}, {'a', "r", say_and_register}},
         "rn1a"},
        {"exit from a destructor goes on with the rest",
         {{'p', "1", nullptr}, {'a', "x", say_and_exit}, {'a', "b", say}}, "bx1"},
    };
    for (const auto &c : cases) {
        // Both lists are reset together, as an entry left in one would put them out of step.
        list = exit_list{};
        args = exit_arg_list{};
        ran.clear();
        for (const step &st : c.steps) {
            if (st.kind == 'p')
                ASSERT_EQ(exit_list_add(&list, st.arg[0] == '1' ? h1 : st.arg[0] == '2' ? h2 : h3), 0) << c.name;
            else
                ASSERT_EQ(add_arg(st.fn, const_cast<char *>(st.arg)), 0) << c.name;
        }
        exit_list_run(&list);
        EXPECT_EQ(ran, c.want) << c.name;
        // Each run_last_arg must have used up its own handler.
        EXPECT_EQ(args.count, 0) << c.name;
        exit_list_run(&list);
        EXPECT_EQ(ran, c.want) << c.name << ": ran twice";
    }
}

TEST(ExitList, FullListsRefuseHandlersWithAnArgumentAndStayInStep)
{
    // The plain list full first: the argument list forgets the refused one.
    list = exit_list{};
    args = exit_arg_list{};
    ran.clear();
    // Leaves one place in the plain list, which "a" takes. "b" then still finds room in args, but
    // not in list, and must be taken out of args again.
    for (int i = 0; i < EXIT_HANDLERS_MAX - 1; ++i)
        ASSERT_EQ(exit_list_add(&list, h1), 0);
    EXPECT_EQ(add_arg(say, const_cast<char *>("a")), 0);
    EXPECT_EQ(add_arg(say, const_cast<char *>("b")), -1);
    EXPECT_EQ(args.count, 1);
    exit_list_run(&list);
    EXPECT_EQ(ran, "a" + std::string(EXIT_HANDLERS_MAX - 1, '1'));
    // The argument list full: nothing added to either.
    exit_arg_list full{};
    for (int i = 0; i < EXIT_HANDLERS_MAX; ++i)
        ASSERT_EQ(exit_arg_list_add(&full, say, nullptr), 0);
    EXPECT_EQ(exit_arg_list_add(&full, say, nullptr), -1);
    // args was emptied by the run above, so it is the null function that is refused here, not a
    // lack of room.
    EXPECT_EQ(exit_arg_list_add(&args, nullptr, nullptr), -1);
    EXPECT_EQ(full.count, EXIT_HANDLERS_MAX);
    exit_arg_list empty{};
    exit_arg_list_run_last(&empty);  // nothing to run
    // Dropping from an empty list must leave the count at 0, not take it to -1.
    exit_arg_list_drop(&empty);
    EXPECT_EQ(empty.count, 0);
}

// Destructor functions: an array run from its end back.
void (*const *fini_begin)(void);
// Points one past the next function to run. It starts at the array's end and moves down to
// fini_begin, and being shared it lets an inner run go on where the outer one stands.
void (*const *fini_next)(void);
void fini_exits_again()
{
    ran += 'f';
    // For "32f1" the pointer must already have moved below this function when it is called;
    // otherwise the inner run would call it again.
    exit_array_run(fini_begin, &fini_next);  // exit called from one: the rest run once
}
void (*const fini_plain[])(void) = {h1, h2, h3};
// The function that exits again has others on both sides: h3 and h2 run before it, h1 is left to
// the inner run.
void (*const fini_reentrant[])(void) = {h1, fini_exits_again, h2, h3};

TEST(ExitList, ArrayRunsLastElementFirstEachOnce)
{
    struct {
        const char *name;
        void (*const *array)(void);
        int size;
        const char *want;
    } cases[] = {
        {"empty", fini_plain, 0, ""},
        {"one", fini_plain, 1, "1"},
        {"three", fini_plain, 3, "321"},
        {"one ends the program again", fini_reentrant, 4, "32f1"},
    };
    for (const auto &c : cases) {
        ran.clear();
        fini_begin = c.array;
        // With size 0 this equals fini_begin, so nothing is called.
        fini_next = c.array + c.size;
        exit_array_run(fini_begin, &fini_next);
        EXPECT_EQ(ran, c.want) << c.name;
        // Having come down to the start, the pointer leaves nothing for the second run.
        EXPECT_EQ(fini_next, c.array) << c.name;
        exit_array_run(fini_begin, &fini_next);
        EXPECT_EQ(ran, c.want) << c.name << ": ran twice";
    }
}

// ---- 64-bit division ----

void check_div(uint64_t n, uint64_t d)
{
    // Preset so that a remainder which is not written does not pass for a 0. The divisor must not
    // be 0; both callers skip such pairs.
    uint64_t r = 0xDEAD;
    EXPECT_EQ(div64_u(n, d, &r), n / d) << n << " / " << d;
    EXPECT_EQ(r, n % d) << n << " % " << d;
    EXPECT_EQ(div64_u(n, d, nullptr), n / d) << n << " / " << d << " without the remainder";
    // The same bits again as signed numbers, so one pair tests both functions:
    // 18446744073709551609 / 2 is also -7 / 2. As in C++, the quotient is cut towards zero and the
    // remainder has the dividend's sign, here -3 and -1.
    const int64_t sn = (int64_t)n, sd = (int64_t)d;
    if (sn == INT64_MIN && sd == -1)
        return;  // overflows: undefined in C
    int64_t sr = 0xDEAD;
    EXPECT_EQ(div64_s(sn, sd, &sr), sn / sd) << sn << " / " << sd;
    EXPECT_EQ(sr, sn % sd) << sn << " % " << sd;
    EXPECT_EQ(div64_s(sn, sd, nullptr), sn / sd) << sn << " / " << sd << " without the remainder";
}

TEST(Div64, TableAgainstTheHostsArithmetic)
{
    const uint64_t M = UINT64_MAX, S = (uint64_t)INT64_MAX, MIN = (uint64_t)INT64_MIN;
    // The first value that needs the upper 32 bits. K - 1, K and K + 1 try operands on either side
    // of that step.
    const uint64_t K = 1ull << 32;
    // Dividends and divisors, unsigned; as signed values the ones with the
    // top bit set are negative.
    const uint64_t values[] = {
        0, 1, 2, 3, 7, 10, 0xFFFF, 0x10000, K - 1, K, K + 1, 3 * K + 5, 0x123456789ull,
        0xFFFFFFFF00000000ull, 0x8000000000000001ull, S - 1, S, MIN, MIN + 1, M - 1, M,
        (uint64_t)-1, (uint64_t)-2, (uint64_t)-3, (uint64_t)-7, (uint64_t)-10, (uint64_t)-(int64_t)K,
        (uint64_t)-(int64_t)(K + 1), 0xDEADBEEFCAFEF00Dull, 1ull << 63, 1ull << 62, 1000000007ull,
        1000000000000000000ull,
    };
    // Takes each value both as dividend and as divisor, so smaller by larger, equal operands and a
    // zero dividend all occur.
    for (uint64_t n : values)
        for (uint64_t d : values)
            if (d != 0)
                check_div(n, d);
}

TEST(Div64, PseudoRandomOperandsOfEveryWidth)
{
    // Operands of 1 to 64 significant bits, from a fixed linear congruential
    // sequence.
    uint64_t x = 0x2545F4914F6CDD1Dull;
    // The product and sum wrap modulo 2^64, which is defined for unsigned numbers. The start is
    // fixed, so a failing pair comes up again in the next run.
    auto next = [&x] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return x;
    };
    for (int i = 0; i < 200000; ++i) {
        // The shift of 0 to 63 sets the width: 60, for example, leaves at most 4 bits. Unshifted
        // numbers would nearly all be close to 64 bits wide, and the quotients small.
        const uint64_t n = next() >> (next() % 64);
        const uint64_t d = next() >> (next() % 64);
        // A large shift can leave 0, so somewhat fewer than 200000 pairs may be checked.
        if (d != 0)
            check_div(n, d);
    }
}

}  // namespace
