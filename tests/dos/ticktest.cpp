// A game's timer as a user writes it: two callbacks (1000 Hz and 60 Hz) on
// platform/timer.h beside the keyboard handler, for a span of 10,000 calls
// of the fast one (10 s), then one way out. TICKTEST MODE END [SPAN]
//   MODE  c chaining, x exclusive (kb_install)
//   END   r return from main, e exit(5) from a function, a abort(),
//         x exit(6) inside the 60 Hz callback, k return after the chord
//         (waited for), c a critical error that allows Abort only (raised
//         as DOS raises it), then DOS's own end (function 4Ch, status 7),
//         as after DOS's Abort
//   SPAN  the fast callback's calls to run for (default 10000)
// Report (standard output, written out before the way out):
//   "fast N missed N", "slow N missed N": calls over the span;
//   "ticks N": the BIOS's ticks over it; "ms N": clock_ms over it;
//   "clock N..M": clock_ms less the BIOS tick's time, in microseconds, at
//   each tick seen (its spread is the clock's error against the tick);
//   "back N": clock_ms readings smaller than the one before;
//   "keys TEXT": the letters of the key presses the events gave;
//   "divisor N": the PIT's divisor during the span;
//   "delay N": the fast callback's calls during delay(200);
//   "retrace N K": its calls during 35 frames of video_wait_retrace (K: 1
//   for a card that times the retrace);
//   "tune N G S": the fast callback's calls while a tune of 300 ms plays in
//   the background, whether the speaker's gate was on in it (G) and is off
//   after (S: port 61h's bits 0-1 after the end);
//   "sluggish N missed M fast F missed G": a third callback at 100 Hz that
//   takes 15 ms a call, over 500 calls of the fast one: its calls and
//   misses, and the fast one's calls and misses meanwhile;
//   "refused 1": printf inside a callback refused; "end X".
#include "../../kbisr/kbisr.h"
#include "../../platform/clock.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "../../platform/speaker.h"
#include "../../platform/timer.h"
#include "../../platform/video.h"
#include <stdio.h>
#include <stdlib.h>

static volatile uint32_t fast_calls, slow_calls;
static volatile uint8_t exit_in_callback;

FAR_FUNCTION(fast) { fast_calls = fast_calls + 1; }

static volatile int8_t refused = -1;
static volatile uint32_t sluggish_calls;

FAR_FUNCTION(slow)
{
    slow_calls = slow_calls + 1;
    if (refused < 0)
        refused = printf("in a callback\n") < 0;
    if (exit_in_callback)
        exit(6);
}

// 15 ms a call at 100 Hz: longer than its period.
FAR_FUNCTION(sluggish)
{
    sluggish_calls = sluggish_calls + 1;
    delay(15);
}

static uint32_t bios_ticks(void)
{
    const uint16_t f = irq_save();
    const uint32_t t = (uint32_t)peekw(0x40, 0x6C) | (uint32_t)peekw(0x40, 0x6E) << 16;
    irq_restore(f);
    return t;
}

static char letter(uint8_t key)
{
    static const char row1[] = "qwertyuiop", row2[] = "asdfghjkl", row3[] = "zxcvbnm";
    if (key >= 0x10 && key <= 0x19)
        return row1[key - 0x10];
    if (key >= 0x1E && key <= 0x26)
        return row2[key - 0x1E];
    if (key >= 0x2C && key <= 0x32)
        return row3[key - 0x2C];
    return '?';
}

static void leave_by_exit(void) { exit(5); }

int main(int argc, char **argv)
{
    const char mode = argc > 1 ? argv[1][0] : 0, end = argc > 2 ? argv[2][0] : 'r';
    uint32_t span = 10000;
    if (argc > 3) {
        span = 0;
        for (const char *p = argv[3]; *p >= '0' && *p <= '9'; ++p)
            span = span * 10 + (uint32_t)(*p - '0');
    }
    if ((mode != 'c' && mode != 'x') || !span) {
        fputs("usage: TICKTEST c|x r|e|a|x|k|c [SPAN]\n", stderr);
        return 2;
    }
    // The retrace's kind found at the BIOS's rate, before the timer.
    const int timed_before = video_wait_retrace();
    const uint32_t r0 = clock_ms();
    for (int i = 0; i < 35; ++i)
        video_wait_retrace();
    const uint32_t retrace_before = clock_ms() - r0;
    kb_install(mode == 'c', 0);
    const int16_t f_id = timer_add_hz(1000, FAR_ADDR(fast));
    const int16_t s_id = timer_add_hz(60, FAR_ADDR(slow));
    if (f_id < 0 || s_id < 0) {
        puts("timer_add failed");
        return 1;
    }
    static char keys[128];
    uint16_t nkeys = 0;
    // The span starts at a fast call, after the rate has changed.
    for (uint32_t c = fast_calls; fast_calls < c + 2;) {
    }
    const uint32_t f0 = timer_calls(f_id) + timer_missed(f_id), s0 = timer_calls(s_id) + timer_missed(s_id);
    const uint32_t t0 = bios_ticks(), ms0 = clock_ms();
    int32_t lo = 0x7FFFFFFF, hi = -0x7FFFFFFF - 1;
    uint32_t last_tick = t0, last_ms = ms0, back = 0;
    while (timer_calls(f_id) + timer_missed(f_id) - f0 < span) {
        const uint32_t t = bios_ticks();
        const uint32_t ms = clock_ms();
        if ((int32_t)(ms - last_ms) < 0)
            ++back;
        last_ms = ms;
        if (t != last_tick && bios_ticks() == t) {
            // The tick's own time, in microseconds: 65536 clocks each.
            const uint64_t tick_us = (uint64_t)t * 65536 * 1000000 / 1193182;
            const int32_t d = (int32_t)((uint64_t)ms * 1000 - tick_us);
            if (d < lo)
                lo = d;
            if (d > hi)
                hi = d;
            last_tick = t;
        }
        kb_event_t ev;
        while (kb_event(&ev))
            if (!(ev.flags & KB_BREAK) && nkeys < sizeof keys - 1)
                keys[nkeys++] = letter(ev.key);
    }
    const uint32_t f1 = timer_calls(f_id) + timer_missed(f_id), s1 = timer_calls(s_id) + timer_missed(s_id);
    const uint32_t t1 = bios_ticks(), ms1 = clock_ms();
    printf("fast %lu missed %lu\n", (unsigned long)(f1 - f0), (unsigned long)timer_missed(f_id));
    printf("slow %lu missed %lu\n", (unsigned long)(s1 - s0), (unsigned long)timer_missed(s_id));
    printf("ticks %lu\nms %lu\n", (unsigned long)(t1 - t0), (unsigned long)(ms1 - ms0));
    // The spread only: the offset is the clock's origin's.
    printf("clock %ld..%ld\nspread %ld\n", (long)lo, (long)hi, (long)(hi - lo));
    printf("back %lu\n", (unsigned long)back);
    keys[nkeys] = 0;
    printf("keys %s\n", keys);
    printf("divisor %lu\n", (unsigned long)timer_divisor());
    // clock_pit's own steps back over 200 ms (the retrace wait's time).
    uint32_t pit_backs = 0, pit_most = 0, pit_small = 0, p_last = clock_pit();
    for (uint32_t c = fast_calls; fast_calls - c < 200;) {
        const uint32_t p = clock_pit();
        if ((int32_t)(p - p_last) < 0) {
            ++pit_backs;
            if (p_last - p < 1000)
                ++pit_small;
            if (p_last - p > pit_most)
                pit_most = p_last - p;
        }
        p_last = p;
    }
    printf("pitback %lu %lu %lu\n", (unsigned long)pit_backs, (unsigned long)pit_most, (unsigned long)pit_small);
    uint32_t c = fast_calls;
    delay(200);
    printf("delay %lu\n", (unsigned long)(fast_calls - c));
    int timed = video_wait_retrace();
    c = fast_calls;
    for (int i = 0; i < 35; ++i)
        timed = video_wait_retrace();
    printf("retrace %lu %d %d %lu\n", (unsigned long)(fast_calls - c), timed, timed_before, (unsigned long)retrace_before);
    static const struct speaker_note tune[] = {{440, 50}, {0, 50}, {660, 100}, {880, 40}, {1320, 60}, {0, 0}};
    c = fast_calls;
    uint8_t gate = 0;
    if (speaker_play(tune, 0) == 0)
        while (speaker_playing())
            gate |= inb(0x61) & 0x03;
    printf("tune %lu %u %u\n", (unsigned long)(fast_calls - c), gate, inb(0x61) & 0x03);
    // A callback slower than its period for 500 ms of the fast one's calls.
    const uint32_t fast_missed = timer_missed(f_id);
    c = fast_calls;
    const int16_t g_id = timer_add_hz(100, FAR_ADDR(sluggish));
    while (fast_calls - c < 500) {
    }
    printf("sluggish %lu missed %lu fast %lu missed %lu\n", (unsigned long)timer_calls(g_id),
           (unsigned long)timer_missed(g_id), (unsigned long)(fast_calls - c),
           (unsigned long)(timer_missed(f_id) - fast_missed));
    timer_remove(g_id);
    printf("refused %d\n", refused);
    printf("end %c\n", end);
    fflush(stdout);
    switch (end) {
    case 'e':
        leave_by_exit();
        break;
    case 'a':
        abort();
    case 'x':
        exit_in_callback = 1;
        for (;;) {
        }
    case 'k':
        while (!kb_aborted()) {
        }
        break;
    case 'c': {
        // A disk write error on drive A: with Abort alone allowed.
        uint16_t ax = 0x0100;
        asm volatile(SWINT_BEFORE "movw $0, %%di\n\tint $0x24" SWINT_AFTER : "+a"(ax) : : "edi", "memory", "cc");
        asm volatile("int $0x21" : : "a"((uint16_t)0x4C07));
        break;
    }
    }
    return 0;
}
