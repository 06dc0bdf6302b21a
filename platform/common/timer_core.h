// The timer's arithmetic, free of ports and vectors (the host tests reach
// every case of it): periods as fractions of PIT input clocks, the tick's
// divisor they need, a callback's count of clocks, the BIOS's tick due.
#ifndef PLATFORM_COMMON_TIMER_CORE_H
#define PLATFORM_COMMON_TIMER_CORE_H

#include <stdint.h>
#include "../timer.h"

enum : uint32_t { PIT_HZ = 1193182, BIOS_DIVISOR = 0x10000 };

// A period of den / num input clocks: the callback is due each time num
// clocks per clock passed, added up in acc, reach den. acc starts below 0 by
// the clocks already gone in the tick it was added in.
struct timer_slot {
    int64_t acc;
    uint64_t den;
    uint32_t num;
    uint64_t inc;     // num times the tick's divisor now
    far_ptr fn;       // 0: slot free
    uint32_t calls, missed;
    uint8_t pending;  // due, not yet called
    uint8_t busy;     // being called
};

// The fraction of a period given in Hz, clocks or microseconds, reduced; 0
// when out of the ranges timer.h gives.
PLATFORM_EXTERN_C int timer_period_hz(uint32_t hz, uint32_t *num, uint64_t *den);
PLATFORM_EXTERN_C int timer_period_counts(uint32_t counts, uint32_t *num, uint64_t *den);
PLATFORM_EXTERN_C int timer_period_us(uint32_t us, uint32_t *num, uint64_t *den);

// The divisor the used slots need: the greatest common divisor of their
// periods when every one is a whole number of clocks (taken down to its
// largest divisor within 65536), if that is TIMER_MIN_DIVISOR or more; else
// the shortest period, rounded down, within TIMER_MIN_DIVISOR and 65536. 65536
// with none.
PLATFORM_EXTERN_C uint32_t timer_choose_divisor(const struct timer_slot *slots, uint16_t n);

// One tick of `divisor` clocks ended (inc already num * divisor): 1 if the
// slot came due (acc then counts from the due point on).
static inline __attribute__((always_inline)) int timer_slot_tick(struct timer_slot *s)
{
    s->acc += (int64_t)s->inc;
    if (s->acc < (int64_t)s->den)
        return 0;
    s->acc -= (int64_t)s->den;
    return 1;
}

// The BIOS's tick is due at a tick's edge (the clocks since an origin, modulo
// 2^32) when a multiple of 65536 clocks lies in the tick just ended, of
// `period` clocks (65536 at most): once per 65536 clocks on average, at
// every rate.
static inline __attribute__((always_inline)) int timer_bios_due(uint32_t edge, uint32_t period)
{
    return (uint16_t)(edge >> 16) != (uint16_t)((edge - period) >> 16);
}

// The clock's side (platform/common/clock.cpp): the clocks now since its
// origin (interrupts off inside), the timer's frame started with its next
// edge and tick (interrupts off), and the BIOS frame again from the tick
// count `ticks` (interrupts off); the timer's frame itself, which the
// handler moves on at every edge.
#ifdef __cplusplus
extern "C" {
#endif
uint64_t clock_clocks(void);
void clock_frame_timer(uint64_t next, uint32_t period);
void clock_frame_bios(uint32_t ticks);
extern uint8_t clock_fast;
extern uint8_t clock_readback;  // 1: the read-back command works; 2: not
extern volatile uint64_t clock_fast_next;
extern volatile uint32_t clock_fast_period;
#ifdef __cplusplus
}
#endif

#endif
