/* <time.h>: the calendar time from DOS's clock, and its conversions.
 *
 * Departs from the C standard: time_t is an unsigned 32-bit count of seconds
 * since 1970-01-01 00:00:00, so it reaches 2106-02-07 06:28:15 (DOS's dates
 * run 1980 to 2107) and no date before 1970; (time_t)-1 is the error value.
 * There are no time zones and no daylight saving time: DOS keeps local time,
 * and time() counts it as if it were UTC, so gmtime and localtime give the
 * same, tm_isdst is always 0, and mktime is the inverse of both. No floating
 * point, hence no difftime (subtract two time_t values: seconds); no clock,
 * asctime, ctime, strftime, timespec. gmtime and localtime share one static
 * struct tm that the next call of either overwrites. */
#ifndef KBISR_LIBC_TIME_H
#define KBISR_LIBC_TIME_H

#include "kbisr_libc.h"

#ifndef NULL
#ifdef __cplusplus
#define NULL __null
#else
#define NULL ((void *)0)
#endif
#endif

#ifndef KBISR_LIBC_SIZE_T
#define KBISR_LIBC_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif

#ifdef KBISR_LIBC_HOST
typedef __UINT32_TYPE__ kb_time_t;
#else
typedef unsigned long time_t; /* 32 bits under -m16 */
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct KB_LIBC_NAME(tm) {
    int tm_sec;   /* 0..59 (DOS gives no leap second) */
    int tm_min;   /* 0..59 */
    int tm_hour;  /* 0..23 */
    int tm_mday;  /* 1..31 */
    int tm_mon;   /* 0..11, January 0 */
    int tm_year;  /* years since 1900 */
    int tm_wday;  /* 0..6, Sunday 0 */
    int tm_yday;  /* 0..365, 1 January 0 */
    int tm_isdst; /* always 0 */
};

/* The date and time DOS keeps (int 21h functions 2Ah and 2Ch, the date read
   again after the time so that a midnight between the two calls is seen), to
   the second; also stored in *t when t is not NULL. (time_t)-1 inside a
   hardware interrupt, where DOS may not be called. */
KB_LIBC_NAME(time_t) KB_LIBC_NAME(time)(KB_LIBC_NAME(time_t) *t);

/* The seconds of a broken-down time, its fields taken as they are (out of
   their ranges too: 32 January is 1 February, a negative tm_min borrows from
   the hour); tm_wday, tm_yday and tm_isdst are ignored on the way in. The
   fields are then set to the normalised date with tm_wday and tm_yday.
   (time_t)-1, *tm unchanged, for a time before 1970 or after 2106-02-07
   06:28:15 (which is itself (time_t)-1). */
KB_LIBC_NAME(time_t) KB_LIBC_NAME(mktime)(struct KB_LIBC_NAME(tm) *tm);

/* The broken-down time of *t (never NULL: every time_t is a date). */
struct KB_LIBC_NAME(tm) *KB_LIBC_NAME(gmtime)(const KB_LIBC_NAME(time_t) *t);
struct KB_LIBC_NAME(tm) *KB_LIBC_NAME(localtime)(const KB_LIBC_NAME(time_t) *t);

#ifdef __cplusplus
}
#endif

#endif
