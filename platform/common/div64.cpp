#include "div64.h"

// A divide error, as a 32-bit division by zero gives one.
static uint64_t divide_by_zero(uint64_t n)
{
    volatile uint32_t zero = 0;
    return (uint32_t)n / zero;
}

uint64_t div64_u(uint64_t n, uint64_t d, uint64_t *rem)
{
    if (d == 0)
        return divide_by_zero(n);
    uint64_t q = 0;
    if ((n | d) >> 32 == 0) {
        // Both fit in 32 bits: the processor's own division.
        q = (uint32_t)n / (uint32_t)d;
        n = (uint32_t)n % (uint32_t)d;
    } else if (d <= n) {
        // d moved up under n's top bit, then one quotient bit per step on
        // the way back down.
        int shift = __builtin_clzll(d) - __builtin_clzll(n);
        d <<= shift;
        for (;;) {
            q <<= 1;
            if (n >= d) {
                n -= d;
                q |= 1;
            }
            if (shift-- == 0)
                break;
            d >>= 1;
        }
    }
    if (rem)
        *rem = n;
    return q;
}

int64_t div64_s(int64_t n, int64_t d, int64_t *rem)
{
    // Magnitudes in unsigned arithmetic, so that INT64_MIN has one too.
    const uint64_t un = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
    const uint64_t ud = d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
    uint64_t r;
    uint64_t q = div64_u(un, ud, &r);
    if ((n < 0) != (d < 0))
        q = 0 - q;
    if (n < 0)
        r = 0 - r;
    if (rem)
        *rem = (int64_t)r;
    return (int64_t)q;
}
