// <time.h>'s date arithmetic (platform/common/ctime.cpp, built here as
// kb_NAME): days since 1970 for dates written out (the leap days of 1972,
// 2000 and 2104, none in 2100), every day of the 32-bit range against the
// host's gmtime, and mktime's normalisation against the host's timegm.
#include <gtest/gtest.h>
#include <cstdint>
#include <ctime>
#include "platform/include/time.h"

namespace {

struct Day {
    int year, mon, mday;  // mon 1..12
    uint32_t days;        // since 1970-01-01
    int wday, yday;
};

// Worked out by hand from the calendar: 365 days a year, 366 in a leap year.
const Day DAYS[] = {
    {1970, 1, 1, 0, 4, 0},         // a Thursday
    {1970, 3, 1, 59, 0, 59},
    {1972, 2, 29, 789, 2, 59},     // the first leap day
    {1980, 1, 1, 3652, 2, 0},      // DOS's first date
    {1999, 12, 31, 10956, 5, 364},
    {2000, 2, 29, 11016, 2, 59},   // 2000: divisible by 400, a leap year
    {2000, 3, 1, 11017, 3, 60},
    {2000, 12, 31, 11322, 0, 365},
    {2038, 1, 19, 24855, 2, 18},   // a signed 32-bit time_t ends here
    {2038, 1, 20, 24856, 3, 19},
    {2100, 2, 28, 47540, 0, 58},   // 2100: divisible by 100, not by 400: no 29 February
    {2100, 3, 1, 47541, 1, 59},
    {2100, 12, 31, 47846, 5, 364},
    {2104, 2, 29, 49001, 5, 59},
    {2106, 2, 7, 49710, 0, 37},    // the last day of an unsigned 32-bit time_t
};

kb_tm broken(int year, int mon, int mday, int hour, int min, int sec)
{
    kb_tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_wday = tm.tm_yday = -7;  // ignored on the way in
    return tm;
}

TEST(Time, DaysSince1970OfDatesWrittenOut)
{
    for (const Day &d : DAYS) {
        SCOPED_TRACE(testing::Message() << d.year << "-" << d.mon << "-" << d.mday);
        for (int sec : {0, 1, 12 * 3600 + 34 * 60 + 56, 86399}) {
            if (d.days == 49710 && sec > 6 * 3600 + 28 * 60 + 14)
                continue;
            kb_tm tm = broken(d.year, d.mon, d.mday, sec / 3600, sec / 60 % 60, sec % 60);
            const kb_time_t t = kb_mktime(&tm);
            ASSERT_EQ(t, d.days * 86400u + (uint32_t)sec);
            EXPECT_EQ(tm.tm_wday, d.wday);
            EXPECT_EQ(tm.tm_yday, d.yday);
            const kb_tm *g = kb_gmtime(&t);
            EXPECT_EQ(g->tm_year, d.year - 1900);
            EXPECT_EQ(g->tm_mon, d.mon - 1);
            EXPECT_EQ(g->tm_mday, d.mday);
            EXPECT_EQ(g->tm_hour * 3600 + g->tm_min * 60 + g->tm_sec, sec);
            EXPECT_EQ(g->tm_wday, d.wday);
            EXPECT_EQ(g->tm_yday, d.yday);
            EXPECT_EQ(g->tm_isdst, 0);
            EXPECT_EQ(kb_localtime(&t), g);  // one static struct, the same fields
        }
    }
}

TEST(Time, EveryDayOfTheRangeAgainstTheHost)
{
    // Every day from 1970 to 2106 at a time of day that moves, both ways.
    for (uint64_t day = 0; day <= 49710; ++day) {
        const uint64_t s64 = day * 86400 + (day * 7919) % (day == 49710 ? 23296 : 86400);
        const kb_time_t t = (kb_time_t)s64;
        const time_t host_t = (time_t)s64;
        struct tm want;
        ASSERT_NE(gmtime_r(&host_t, &want), nullptr);
        const kb_tm got = *kb_gmtime(&t);
        ASSERT_EQ(got.tm_year, want.tm_year) << s64;
        ASSERT_EQ(got.tm_mon, want.tm_mon) << s64;
        ASSERT_EQ(got.tm_mday, want.tm_mday) << s64;
        ASSERT_EQ(got.tm_hour, want.tm_hour) << s64;
        ASSERT_EQ(got.tm_min, want.tm_min) << s64;
        ASSERT_EQ(got.tm_sec, want.tm_sec) << s64;
        ASSERT_EQ(got.tm_wday, want.tm_wday) << s64;
        ASSERT_EQ(got.tm_yday, want.tm_yday) << s64;
        kb_tm back = got;
        ASSERT_EQ(kb_mktime(&back), t);
    }
}

TEST(Time, MktimeNormalisesLikeTheHost)
{
    struct Case {
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {2000, 13, 1, 0, 0, 0},        // month 12 (0-based): January of the next year
        {2000, 0, 1, 0, 0, 0},         // month -1: December before
        {2001, -23, 15, 0, 0, 0},      // two years back
        {1999, 1, 32, 0, 0, 0},        // 32 January: 1 February
        {2000, 3, 0, 0, 0, 0},         // day 0: 29 February 2000
        {2100, 3, 0, 0, 0, 0},         // day 0: 28 February 2100
        {2000, 1, 366, 0, 0, 0},       // day 366 of a leap year
        {2000, 1, 1, -1, 0, 0},        // an hour back: 1999
        {1980, 1, 1, 0, -1, 0},
        {1980, 1, 1, 0, 0, 86400 * 3},
        {1980, 1, 1, 25, 61, 61},
        {1970, 1, 1, 0, 0, 0},
        {1969, 12, 31, 24, 0, 0},      // 1970 reached from the year before
        {1969, 1, 1, 0, 0, 365 * 86400},
        {2106, 2, 7, 6, 28, 14},       // the last time that is no error
        {2200, 1, -40000, 0, 0, 0},    // back into the range from beyond it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << " " << c.mon << " " << c.mday << " " << c.hour
                                        << ":" << c.min << ":" << c.sec);
        kb_tm tm = broken(c.year, c.mon, c.mday, c.hour, c.min, c.sec);
        struct tm host = {};
        host.tm_year = tm.tm_year;
        host.tm_mon = tm.tm_mon;
        host.tm_mday = tm.tm_mday;
        host.tm_hour = tm.tm_hour;
        host.tm_min = tm.tm_min;
        host.tm_sec = tm.tm_sec;
        const time_t want = timegm(&host);
        ASSERT_GE(want, 0);
        ASSERT_LT(want, (time_t)0xFFFFFFFF);
        EXPECT_EQ((time_t)kb_mktime(&tm), want);
        EXPECT_EQ(tm.tm_year, host.tm_year);
        EXPECT_EQ(tm.tm_mon, host.tm_mon);
        EXPECT_EQ(tm.tm_mday, host.tm_mday);
        EXPECT_EQ(tm.tm_hour, host.tm_hour);
        EXPECT_EQ(tm.tm_min, host.tm_min);
        EXPECT_EQ(tm.tm_sec, host.tm_sec);
        EXPECT_EQ(tm.tm_wday, host.tm_wday);
        EXPECT_EQ(tm.tm_yday, host.tm_yday);
        EXPECT_EQ(tm.tm_isdst, 0);
    }
}

TEST(Time, MktimeOutsideTheRangeIsAnErrorAndLeavesTheFields)
{
    struct Case {
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {1969, 12, 31, 23, 59, 59},    // a second before 1970
        {1970, 1, 1, 0, 0, -1},
        {2106, 2, 7, 6, 28, 15},       // 4294967295 itself: (time_t)-1
        {2106, 2, 7, 6, 28, 16},
        {2107, 12, 31, 0, 0, 0},       // DOS's last date
        {1900, 1, 1, 0, 0, 0},
        {2000000000, 1, 1, 0, 0, 0},   // years far out, either way
        {-2000000000, 1, 1, 0, 0, 0},
        {20000, 1, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.mon << "-" << c.mday);
        kb_tm tm = broken(1900, 1, 1, 0, 0, 0);
        tm.tm_year = c.year - (c.year > -2000000000 ? 1900 : 0);
        tm.tm_mon = c.mon - 1;
        tm.tm_mday = c.mday;
        tm.tm_hour = c.hour;
        tm.tm_min = c.min;
        tm.tm_sec = c.sec;
        const kb_tm before = tm;
        EXPECT_EQ(kb_mktime(&tm), (kb_time_t)-1);
        EXPECT_EQ(tm.tm_year, before.tm_year);
        EXPECT_EQ(tm.tm_mday, before.tm_mday);
        EXPECT_EQ(tm.tm_sec, before.tm_sec);
        EXPECT_EQ(tm.tm_wday, -7);
    }
}

}  // namespace
