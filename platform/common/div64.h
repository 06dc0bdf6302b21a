// 64-bit division for a 32-bit processor: what GCC's __udivdi3, __divdi3,
// __umoddi3, __moddi3, __udivmoddi4 and __divmoddi4 calls need
// (platform/dos/cxxrt.cpp), by shift and subtract.
#ifndef PLATFORM_COMMON_DIV64_H
#define PLATFORM_COMMON_DIV64_H

#include <stdint.h>

// n / d, and n % d into *rem when rem is not null. A zero d divides by zero
// as 32-bit division does (the processor's divide error).
uint64_t div64_u(uint64_t n, uint64_t d, uint64_t *rem);
// The same for signed values, as C divides: the quotient truncated toward
// zero, the remainder with the dividend's sign. INT64_MIN / -1 overflows
// (undefined in C): it gives INT64_MIN, remainder 0.
int64_t div64_s(int64_t n, int64_t d, int64_t *rem);

#endif
