/* TIMETEST: time() across midnight. DOS moves its date on when it first
 * reads the clock after midnight, which may be inside the time call that
 * follows a date call: a time() that did not read the date again would give
 * the old date with the new day's time, a day back. For each date below the
 * clock is set to 23:59:59.50 and time() called as fast as it goes until the
 * new day's second second has come (3 s at most). One line each:
 *
 *   midnight YYYY-MM-DD CALLS BACK OUTSIDE CROSSED NEWDATE
 *
 * CALLS the calls made, BACK those that gave less than the call before,
 * OUTSIDE those outside 23:59:59 .. 00:00:01, CROSSED 1 when the new day was
 * reached, NEWDATE DOS's date afterwards. The clock is set back to what it
 * was at the end (give or take the seconds the test took). */
#include <time.h>
#include "platform/console.h"
#include "platform/hw.h"

struct day {
    int year, mon, mday;
};

static const struct day days[] = {
    {1999, 12, 31}, /* into 2000 */
    {2000, 2, 28},  /* into the leap day */
    {2000, 2, 29},
    {2099, 12, 31},
};

static void set_clock(int year, int mon, int mday, int h, int m, int s, int hundredths)
{
    struct biosregs in = {0}, out;
    in.ax = 0x2B00;
    in.cx = (uint16_t)year;
    in.dx = (uint16_t)(mon << 8 | mday);
    int86(0x21, &in, &out);
    in.ax = 0x2D00;
    in.cx = (uint16_t)(h << 8 | m);
    in.dx = (uint16_t)(s << 8 | hundredths);
    int86(0x21, &in, &out);
}

#define TICKS_PER_DAY 0x1800B0L

static long ticks(void) { return (long)(peekw(0x40, 0x6C) | ((unsigned long)peekw(0x40, 0x6E) << 16)); }

int main(void)
{
    struct biosregs in = {0}, date, clock;
    in.ax = 0x2A00;
    int86(0x21, &in, &date);
    in.ax = 0x2C00;
    int86(0x21, &in, &clock);
    const long start_ticks = ticks();

    for (unsigned i = 0; i < sizeof days / sizeof days[0]; ++i) {
        const struct day *d = &days[i];
        struct tm tm = {0};
        tm.tm_year = d->year - 1900;
        tm.tm_mon = d->mon - 1;
        tm.tm_mday = d->mday;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 59;
        const time_t before = mktime(&tm); /* 23:59:59 */
        const time_t midnight = before + 1, last = before + 2;
        set_clock(d->year, d->mon, d->mday, 23, 59, 59, 50);
        long calls = 0, back = 0, outside = 0;
        time_t prev = before;
        const long t0 = ticks();
        for (;;) {
            const time_t t = time(NULL);
            ++calls;
            back += t < prev;
            outside += t < before || t > last;
            prev = t;
            /* 3 s at most, the BIOS's tick count going round at midnight
             * counted through (a stop at the wrap itself could come before
             * any time() of the new day). */
            if (t >= last || (ticks() - t0 + TICKS_PER_DAY) % TICKS_PER_DAY > 55)
                break;
        }
        struct biosregs now;
        in.ax = 0x2A00;
        int86(0x21, &in, &now);
        printf("midnight %04d-%02d-%02d %ld %ld %ld %d %04u-%02u-%02u\n", d->year, d->mon, d->mday, calls, back,
               outside, prev >= midnight, now.cx, now.dx >> 8, now.dx & 0xFF);
    }

    /* The clock back, with the time the test took. */
    long elapsed = (ticks() - start_ticks) * 10 / 182; /* seconds */
    long secs = (clock.cx >> 8) * 3600L + (clock.cx & 0xFF) * 60L + (clock.dx >> 8) + elapsed;
    if (secs > 86399)
        secs = 86399;
    set_clock(date.cx, date.dx >> 8, date.dx & 0xFF, (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60), 0);
    return 0;
}
