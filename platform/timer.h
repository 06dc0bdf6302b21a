// Periodic callbacks on the timer interrupt (PIT channel 0, IRQ 0, vector 8).
// DOS only. Each callback is called at its own period on average, without
// drift: its period is kept as an exact fraction of PIT input clocks
// (1,193,182 a second) and the clocks of every tick are added up. The PIT
// runs at the rate the callbacks need (every period a whole multiple of the
// tick where one exists, else the shortest period's), at most TIMER_MAX_HZ
// and at least the BIOS's 18.2 a second. The BIOS's own timer handler is
// still called exactly once per 65,536 clocks on average (18.2065 a second),
// so DOS's time of day, the floppy motor's timeout and clock_ms stay right;
// between its ticks the end of interrupt is the timer's own.
//
// Callbacks are FAR_FUNCTION(name), passed as FAR_ADDR(name). They run inside
// the timer interrupt, under the keyboard callback's rules (no DOS, BIOS or
// stream call: each is refused), with interrupts enabled and the end of
// interrupt already sent, so the keyboard and the next ticks come in while
// one runs, and the other callbacks too (a slow one holds none of them up).
// None is entered twice: one that comes due again while its last call still
// waits or runs is called once, and the other call is counted as missed
// (timer_missed). Callbacks nest at most one deep each: 8 levels of the
// entry's frame and a callback's stack.
//
// The first timer_add hooks vector 8; from then on until the program ends the
// timer's handler stays in it. Every way out of the program through the
// runtime (return from main, exit, abort, a critical error's Abort, exit
// inside a callback) puts channel 0 back to the BIOS's rate and mode, then
// vector 8.
#ifndef PLATFORM_TIMER_H
#define PLATFORM_TIMER_H

#include <stdint.h>
#include "hw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Callbacks held at once.
#define TIMER_SLOTS 8
// The shortest tick: 100 input clocks, 11,932 a second.
#define TIMER_MIN_DIVISOR 100u
#define TIMER_MAX_HZ 11931u

typedef far_ptr timer_callback_t;

// A callback installed hz times a second (1 to TIMER_MAX_HZ), every `counts`
// PIT input clocks (TIMER_MIN_DIVISOR to 2^31), or every `us` microseconds
// (84 to 2^32 - 1). Returns its number (0 to TIMER_SLOTS - 1), or -1: a
// period out of range, no slot free, a null callback, or inside an
// interrupt. The PIT's new rate starts at its next tick (at most 55 ms on);
// the callback's first period runs from the call.
int16_t timer_add_hz(uint32_t hz, timer_callback_t callback);
int16_t timer_add_counts(uint32_t counts, timer_callback_t callback);
int16_t timer_add_us(uint32_t us, timer_callback_t callback);
// Removes callback `id`: never called again once this returns (unless it is
// running now, inside which this may be called). 0, or -1 for no such
// callback. The PIT's rate follows at its next tick.
int16_t timer_remove(int16_t id);
// Calls made to callback `id` since its timer_add, and calls missed (it came
// due while its previous call was waiting or running); both stop at
// FFFFFFFFh. 0 for no such callback.
uint32_t timer_calls(int16_t id);
uint32_t timer_missed(int16_t id);
// The PIT's divisor now (input clocks per tick): 65536 at the BIOS's rate,
// before any timer_add.
uint32_t timer_divisor(void);

#ifdef __cplusplus
}
#endif

#endif
