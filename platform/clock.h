// A monotonic millisecond clock: PIT channel 0's count within the BIOS's
// timer tick, with the tick count at 40:6Ch. Short (interrupts off for a few
// port accesses) and callable inside an interrupt, the keyboard handler's
// event timestamps among them.
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#include <stdint.h>
#include "hw.h"

// Milliseconds from an arbitrary origin (the first call's day's midnight);
// differences are what count. Never goes back: across the tick boundary (a
// count reloaded while its IRQ 0 waits, the tick not yet counted), across
// midnight (the tick count back to 0 after 1800B0h ticks: a day is added) and
// in both timer modes the BIOSes leave (mode 2 counts by 1 per clock, mode 3
// by 2, read back from the 8254). Wraps after 2^32 ms (49.7 days).
//
// Assumes channel 0 at the BIOS's rate (18.2 ticks a second, divisor 65536).
// With a program's own divisor the count no longer measures the tick: the
// clock then has the tick's resolution only (55 ms), still never going back.
// A program that sets the time of day makes it jump by as much (forward; a
// time set back holds the clock where it was, then it goes on).
PLATFORM_EXTERN_C uint32_t clock_ms(void);

#endif
