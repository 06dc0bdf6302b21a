// time(): DOS's date and time as seconds since 1970.
#include "../include/time.h"
#include "../hw.h"

// int 21h function 2Ah: CX year, DH month, DL day; 2Ch: CH hour, CL minute,
// DH second. Returned as one word each way: (year << 16) | (month << 8) | day
// and (hour << 16) | (minute << 8) | second.
static uint32_t dos_date(void)
{
    uint32_t ax = 0x2A00, cx, dx;
    asm volatile(SWINT(0x21) : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory", "cc");
    return ((cx & 0xFFFF) << 16) | (dx & 0xFFFF);
}

static uint32_t dos_clock(void)
{
    uint32_t ax = 0x2C00, cx, dx;
    asm volatile(SWINT(0x21) : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory", "cc");
    return ((cx & 0xFF00) << 8) | ((cx & 0xFF) << 8) | ((dx >> 8) & 0xFF);
}

extern "C" time_t time(time_t *t)
{
    if (refused_in_interrupt("time"))
        return (time_t)-1;
    // A midnight between the date and the time would pair the old date with
    // the new day's time: when the date read again differs, the time is read
    // once more, after that midnight.
    uint32_t date = dos_date();
    uint32_t clock = dos_clock();
    const uint32_t again = dos_date();
    if (again != date) {
        date = again;
        clock = dos_clock();
    }
    struct tm tm = {};
    tm.tm_year = (int)(date >> 16) - 1900;
    tm.tm_mon = (int)((date >> 8) & 0xFF) - 1;
    tm.tm_mday = (int)(date & 0xFF);
    tm.tm_hour = (int)(clock >> 16);
    tm.tm_min = (int)((clock >> 8) & 0xFF);
    tm.tm_sec = (int)(clock & 0xFF);
    const time_t now = mktime(&tm);
    if (t)
        *t = now;
    return now;
}
