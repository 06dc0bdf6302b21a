// The timer's arithmetic (platform/common/timer_core.h), the same code on DOS
// and in the host tests.
#include "timer_core.h"

static uint64_t gcd64(uint64_t a, uint64_t b)
{
    while (b) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// num / den reduced, and kept only for a period of TIMER_MIN_DIVISOR clocks
// or more.
static int reduced(uint64_t num, uint64_t den, uint32_t *num_out, uint64_t *den_out)
{
    const uint64_t g = gcd64(num, den);
    num /= g;
    den /= g;
    if (!num || den < (uint64_t)TIMER_MIN_DIVISOR * num)
        return 0;
    *num_out = (uint32_t)num;
    *den_out = den;
    return 1;
}

extern "C" int timer_period_hz(uint32_t hz, uint32_t *num, uint64_t *den)
{
    return hz && hz <= TIMER_MAX_HZ && reduced(hz, PIT_HZ, num, den);
}

extern "C" int timer_period_counts(uint32_t counts, uint32_t *num, uint64_t *den)
{
    return counts <= 0x80000000u && reduced(1, counts, num, den);
}

extern "C" int timer_period_us(uint32_t us, uint32_t *num, uint64_t *den)
{
    return reduced(1000000, (uint64_t)us * PIT_HZ, num, den);
}

// The largest divisor of g within 65536, searched among g / k for the first
// 1024 k from the smallest that gives 65536 or less; 0 if none of them.
static uint32_t divisor_within_tick(uint64_t g)
{
    if (g <= BIOS_DIVISOR)
        return (uint32_t)g;
    if (g > 0xFFFFFFFFu)
        return 0;
    const uint32_t g32 = (uint32_t)g;
    for (uint32_t k = (uint32_t)((g + BIOS_DIVISOR - 1) / BIOS_DIVISOR), n = 0; n < 1024; ++k, ++n)
        if (g32 % k == 0)
            return g32 / k;
    return 0;
}

extern "C" uint32_t timer_choose_divisor(const struct timer_slot *slots, uint16_t n)
{
    uint64_t g = 0, shortest = UINT64_MAX;
    int exact = 1, any = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const struct timer_slot &s = slots[i];
        if (!s.fn)
            continue;
        any = 1;
        const uint64_t p = s.den / s.num;
        if (p < shortest)
            shortest = p;
        if (s.den % s.num)
            exact = 0;
        else
            g = gcd64(g, p);
    }
    if (!any)
        return BIOS_DIVISOR;
    if (exact) {
        const uint32_t d = divisor_within_tick(g);
        if (d >= TIMER_MIN_DIVISOR)
            return d;
    }
    if (shortest > BIOS_DIVISOR)
        return BIOS_DIVISOR;
    return shortest < TIMER_MIN_DIVISOR ? TIMER_MIN_DIVISOR : (uint32_t)shortest;
}
