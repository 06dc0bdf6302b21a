// printf-style formatting (format_buffer, the DOS vsnprintf) against the
// host's own vsnprintf: tables of formats crossed with values, for every
// conversion the two share; then what is ours alone (%p, unknown
// conversions). On the host int is 32 bits as under -m16, long long 64;
// long is 64 bits here and 32 under -m16, so the %l values stay in 32 bits.
#include <gtest/gtest.h>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "platform/common/format.h"

namespace {

constexpr size_t BUF = 700;

// Formats f with the arguments into a buffer of BUF bytes, telling both
// formatters that it holds size; the whole buffer and the return values
// must agree.
__attribute__((format(printf, 2, 3))) void same_sized(size_t size, const char *f, ...)
{
    char want[BUF], got[BUF];
    memset(want, '#', sizeof want);
    memset(got, '#', sizeof got);
    va_list a, b;
    va_start(a, f);
    va_copy(b, a);
    const int wn = vsnprintf(size ? want : nullptr, size, f, a);
    const int gn = format_buffer(size ? got : nullptr, size, f, b);
    va_end(b);
    va_end(a);
    EXPECT_EQ(gn, wn) << "format \"" << f << "\", size " << size;
    EXPECT_EQ(std::string(got, strnlen(got, sizeof got)), std::string(want, strnlen(want, sizeof want)))
        << "format \"" << f << "\", size " << size;
    EXPECT_EQ(memcmp(got, want, sizeof got), 0) << "bytes past the output differ: format \"" << f << "\", size " << size;
}

#define SAME(...) same_sized(BUF, __VA_ARGS__)

std::string ours(const char *f, ...)
{
    char buf[BUF];
    va_list ap;
    va_start(ap, f);
    const int n = format_buffer(buf, sizeof buf, f, ap);
    va_end(ap);
    EXPECT_EQ(n, (int)strlen(buf)) << f;
    return buf;
}

TEST(FormatLikeHost, IntConversionsFlagsWidthsPrecisionsAndLengths)
{
    static const char *const formats[] = {
        "%d", "%i", "%u", "%x", "%X", "%o",
        "%+d", "% d", "%+ d", "% +i", "%+u", "% x",
        "[%8d]", "[%-8d]", "[%08d]", "[%-08d]", "[%+08d]", "[% 08d]", "[%1d]",
        "[%.0d]", "[%.0u]", "[%.0x]", "[%.0o]", "[%.d]", "[%.3d]", "[%.12d]", "[%8.3d]", "[%-8.3d]",
        "[%08.3d]", "[%+.3d]", "[%012.0x]",
        "[%#x]", "[%#X]", "[%#o]", "[%#.0o]", "[%#.0x]", "[%#08x]", "[%#8X]", "[%#-8x]", "[%#.5o]",
        "[%#10.5o]", "[%#.12x]", "[%0#6o]",
        "%hd", "%hi", "%hu", "%hx", "%hX", "%ho", "[%+08hd]", "[%#hx]",
        "%hhd", "%hhi", "%hhu", "%hhx", "%hhX", "%hho", "[%+hhd]", "[%-5hhu]",
        "%d%%%x", "<%d|%5u|%-5X>",
    };
    static const int values[] = {0,      1,      -1,     7,      8,     42,         -42,     255,    256,
                                 -256,   32767,  32768,  -32768, -32769, 40000,     -25536,  65535,  65536,
                                 -65536, 100000, 0x12345678, -123456789, INT_MAX, INT_MIN};
    for (const char *f : formats)
        for (int v : values) {
            SCOPED_TRACE(v);
            SAME(f, v);
        }
}

TEST(FormatLikeHost, LongLong)
{
    static const char *const formats[] = {
        "%lld", "%lli", "%llu", "%llx", "%llX", "%llo", "%+lld", "% lld", "[%-25lld]", "[%025lld]", "[%.20llu]",
        "[%#llx]", "[%#llo]", "[%#.0llo]", "[%.0lld]", "%jd", "%ju", "%jx", "[%#30.25jo]",
    };
    static const long long values[] = {0,           1,          -1,        10,       4294967295LL,
                                       4294967296LL, -4294967296LL, 1000000000000000000LL, -999999999999999999LL,
                                       0x123456789ABCDEF0LL, LLONG_MAX, LLONG_MIN};
    for (const char *f : formats)
        for (long long v : values) {
            SCOPED_TRACE(v);
            SAME(f, v);
        }
}

TEST(FormatLikeHost, LongZAndTWithin32Bits)
{
    static const char *const formats[] = {
        "%ld", "%li", "%lu", "%lx", "%lX", "%lo", "%+ld", "[%011ld]", "[%-12lu]", "[%#lx]", "[%.0ld]", "[%.7li]",
        "%zu", "%zx", "%zd", "%td", "%tx",
    };
    static const long values[] = {0, 1, -1, 65535, 65536, -65536, 1234567, INT32_MAX, INT32_MIN};
    for (const char *f : formats)
        for (long v : values) {
            SCOPED_TRACE(v);
            SAME(f, v);
        }
}

TEST(FormatLikeHost, Strings)
{
    static const char *const formats[] = {
        "%s", "[%10s]", "[%-10s]", "[%.2s]", "[%.0s]", "[%.s]", "[%5.2s]", "[%-5.2s]", "[%.10s]", "[%1s]", "[%12.20s]",
    };
    static const char *const values[] = {"", "a", "hi", "hello", "hello, world"};
    for (const char *f : formats)
        for (const char *v : values) {
            SCOPED_TRACE(v);
            SAME(f, v);
        }
    // A precision stops the reading: the array has no NUL (the address
    // sanitizer sees a read past it).
    static const char three[3] = {'a', 'b', 'c'};
    SAME("[%.2s][%.3s]", three, three);
}

TEST(FormatLikeHost, Chars)
{
    static const char *const formats[] = {"%c", "[%3c]", "[%-3c]", "%c%c"};
    static const int values[] = {'a', ' ', 'Z', '%', 0xE9};
    for (const char *f : formats)
        for (int v : values) {
            SCOPED_TRACE(v);
            SAME(f, v, 'x');
        }
    SAME("%%|%c|%%%%", 'q');
}

TEST(FormatLikeHost, StarWidthAndPrecision)
{
    // '0' with a precision given (here by '*'): C ignores the '0', the
    // compiler warns about it when it sees the format.
    static const char *const zero_and_star_precision[] = {"[%08.*d]"};
    static const int widths[] = {-12, -5, -1, 0, 1, 3, 12};
    for (int w : widths) {
        SCOPED_TRACE(w);
        SAME("[%*d]", w, 42);
        SAME("[%-*d]", w, -42);
        SAME("[%0*d]", w, -42);
        SAME("[%*x]", w, 0xbeefu);
        SAME("[%*s]", w, "abc");
        SAME("[%-*s]", w, "abc");
        SAME("[%*c]", w, 'c');
        SAME("[%*lld]", w, -1234567890123LL);
        SAME("[%*.*d]", w, w, 7);
        SAME("[%.*d]", w, 5);
        SAME("[%.*x]", w, 0u);
        SAME("[%#.*o]", w, 0u);
        SAME("[%#.*o]", w, 8u);
        SAME(zero_and_star_precision[0], w, 12);
        SAME("[%.*s]", w, "abcdef");
        SAME("[%*.*s]", 8, w, "abcdef");
        SAME("[%-*.*s]", w, 2, "abcdef");
    }
}

TEST(FormatLikeHost, WhatTheProgramsPrint)
{
    SAME("%s|%d|%u|%x|%X|%ld|%lu|%lX|%c|%%|%5d|%-5d|%05d", "text", -5, 65535u, 0xabcu, 0xABCu, -2147483647L - 1,
         4294967295UL, 0x12345678UL, 'c', 42, 42, 42);
    SAME("0x%X ", (unsigned)(uint8_t)0xE0);
    SAME("VEC9 %04X:%04X", (uint16_t)0xF000, (uint16_t)0xE987);
    SAME(" %02X", (uint8_t)7);
    SAME("%-6s %02Xh %-2s %-12s", "repeat", (uint8_t)0x9C, "E0", "KP ENTER");
    SAME("delay 10 x 100: %ld.%ld ms, error %c%ld.%02ld %%", 1000L, 3L, '-', 0L, 3L);
    SAME("positions %u %u %u", (uint16_t)0, (uint16_t)512, (uint16_t)65535);
    SAME("mods: %04X bytes: %u %u dropped: %lu", (uint16_t)0x8001, (uint16_t)12, (uint16_t)0, 4000000000UL);
    SAME("%hhd %hd %d %lld %s %c %x", 200, 40000, 40000, -40000LL, "end", 'z', 255u);
}

TEST(FormatLikeHost, TruncationAndSize)
{
    // Every size from 0 (no buffer at all) to past the whole output: the
    // same bytes, the same NUL, nothing written past size, the same length.
    static const char *const empty[] = {""};
    for (size_t size = 0; size <= 20; ++size) {
        SCOPED_TRACE(size);
        same_sized(size, "%s=%+05d;%x", "value", 42, 0xabcu);
        same_sized(size, "%12s", "ab");
        same_sized(size, empty[0]);
    }
    same_sized(BUF, "[%650d]", 1);  // longer than the buffer
    same_sized(100, "%lld%lld", LLONG_MIN, LLONG_MAX);
}

TEST(FormatOwn, PointersAreTheirLow16BitsInFourHexDigits)
{
    struct {
        const char *f;
        uintptr_t p;
        const char *want;
    } cases[] = {
        {"%p", 0, "0000"},
        {"%p", 0x1234, "1234"},
        {"%p", 0xabcdef, "CDEF"},
        {"%p", 0xfe, "00FE"},
        {"[%8p]", 0x1234, "[    1234]"},
        {"[%-8p]", 0x1234, "[1234    ]"},
        {"[%-*p]", 0x5, "[0005  ]"},
        {"[%08p]", 0x1234, "[    1234]"},  // only the width and '-' apply
        {"[%#+ p]", 0x1234, "[1234]"},
        {"[%.2p]", 0x1234, "[1234]"},
        {"%p|%d", 0x10, "0010|7"},
    };
    for (const auto &c : cases) {
        const std::string got = strchr(c.f, '*') ? ours(c.f, 6, (void *)c.p, 7) : ours(c.f, (void *)c.p, 7);
        EXPECT_EQ(got, c.want) << c.f;
    }
}

TEST(FormatOwn, AnUnknownConversionEndsTheConversions)
{
    // From the unknown conversion on, the format is written as it stands and
    // no argument is read; the arguments here are the ints 5 and 6.
    struct {
        const char *f, *want;
    } cases[] = {
        {"a%qb", "a%qb"},
        {"%d%q%d", "5%q%d"},
        {"%d %5.2f %d", "5 %5.2f %d"},
        {"%d %Lf", "5 %Lf"},
        {"%lc %d", "%lc %d"},
        {"%d %ls %d", "5 %ls %d"},
        {"%hs", "%hs"},
        {"%lp", "%lp"},
        {"%n%d", "%n%d"},
        {"%d%-08z|%d", "5%-08z|%d"},
        {"%d%llq%%", "5%llq%%"},
        {"end%", "end%"},
        {"%d%", "5%"},
        {"%l", "%l"},
        {"%-08", "%-08"},
        {"%d%*", "5%*"},  // the '*' took its argument before the end was found
        {"%d|%%|%u|%e", "5|%|6|%e"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ours(c.f, 5, 6), c.want) << c.f;
}

std::string s;

void put(void *, char c) { s.push_back(c); }

int run(const char *f, ...)
{
    s.clear();
    va_list ap;
    va_start(ap, f);
    const int n = format(put, nullptr, f, ap);
    va_end(ap);
    return n;
}

TEST(FormatOwn, SinkCountsEveryCharacter)
{
    EXPECT_EQ(run("%800d|", 1), 801);
    EXPECT_EQ(s.size(), 801u);
    EXPECT_EQ(run("%s", ""), 0);
    EXPECT_EQ(s, "");
    EXPECT_EQ(run("ab%cd", 0), 4);  // a NUL character is one of them
    EXPECT_EQ(s, std::string("ab\0d", 4));
}

}  // namespace
