// The pure part of <stdlib.h>: text to numbers, rand, qsort and bsearch,
// integer arithmetic. No 64-bit arithmetic: on DOS long is 32 bits and there
// is no run-time library for wider division.
#include <stdint.h>
#include "../include/ctype.h"
#include "../include/errno.h"
#include "../include/limits.h"
#include "../include/stdlib.h"

namespace {

// A digit's value in bases up to 36 (0-9, then a-z or A-Z), 36 for anything
// else.
unsigned digit(char c)
{
    const unsigned u = static_cast<unsigned char>(c);
    if (u - '0' < 10)
        return u - '0';
    if ((u | 0x20) - 'a' < 26)
        return (u | 0x20) - 'a' + 10;
    return 36;
}

// The subject sequence of strtol and strtoul at s: white space, a sign, an
// "0x" or "0X" that base 0 or 16 allows, then digits of the base.
struct number {
    unsigned long magnitude;  // ULONG_MAX on overflow
    bool negative, overflow;
    bool base_ok;             // base 0 or 2..36
    const char *end;          // past the last digit; s when there is none
};

number convert(const char *s, int base)
{
    number r = {0, false, false, base == 0 || (base >= 2 && base <= 36), s};
    if (!r.base_ok)
        return r;
    const char *p = s;
    while (KB_LIBC_NAME(isspace)(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+' || *p == '-')
        r.negative = *p++ == '-';
    // "0x" counts only with a hex digit after it; otherwise the subject is
    // the "0" alone, and the end is at the "x".
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] | 0x20) == 'x' && digit(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    const unsigned long b = static_cast<unsigned long>(base);
    const unsigned long last = ULONG_MAX / b;  // the largest value one more digit may follow
    const unsigned last_digit = static_cast<unsigned>(ULONG_MAX % b);
    const char *digits = p;
    for (unsigned d; (d = digit(*p)) < b; ++p) {
        if (r.overflow || r.magnitude > last || (r.magnitude == last && d > last_digit))
            r.overflow = true;
        else
            r.magnitude = r.magnitude * b + d;
    }
    if (p != digits)
        r.end = p;
    if (r.overflow)
        r.magnitude = ULONG_MAX;
    return r;
}

// strtol's value: clamped to LONG_MIN..LONG_MAX, *range set when it had to be.
long to_long(const number &n, bool *range)
{
    const unsigned long most = static_cast<unsigned long>(LONG_MAX);
    if (!n.negative) {
        *range = n.magnitude > most;
        return *range ? LONG_MAX : static_cast<long>(n.magnitude);
    }
    *range = n.magnitude > most + 1;
    if (*range)
        return LONG_MIN;
    return n.magnitude ? -static_cast<long>(n.magnitude - 1) - 1 : 0;
}

void set_end(char **end, const char *p)
{
    if (end)
        *end = const_cast<char *>(p);
}

}  // namespace

long KB_LIBC_NAME(strtol)(const char *__restrict s, char **__restrict end, int base)
{
    const number n = convert(s, base);
    set_end(end, n.end);
    if (!n.base_ok)
        KB_LIBC_NAME(errno) = EINVAL;
    bool range;
    const long v = to_long(n, &range);
    if (range)
        KB_LIBC_NAME(errno) = ERANGE;
    return v;
}

unsigned long KB_LIBC_NAME(strtoul)(const char *__restrict s, char **__restrict end, int base)
{
    const number n = convert(s, base);
    set_end(end, n.end);
    if (!n.base_ok)
        KB_LIBC_NAME(errno) = EINVAL;
    if (n.overflow) {
        KB_LIBC_NAME(errno) = ERANGE;
        return ULONG_MAX;
    }
    return n.negative ? 0UL - n.magnitude : n.magnitude;  // "-1" is ULONG_MAX, as the standard says
}

long KB_LIBC_NAME(atol)(const char *s)
{
    bool range;
    return to_long(convert(s, 10), &range);
}

int KB_LIBC_NAME(atoi)(const char *s) { return static_cast<int>(KB_LIBC_NAME(atol)(s)); }

// The C standard's example generator, in 32 bits on every target.
static uint32_t rand_next = 1;

int KB_LIBC_NAME(rand)(void)
{
    rand_next = rand_next * 1103515245u + 12345u;
    return static_cast<int>(rand_next / 65536 % 32768);
}

void KB_LIBC_NAME(srand)(unsigned seed) { rand_next = seed; }

namespace {

void swap(unsigned char *a, unsigned char *b, size_t size)
{
    while (size--) {
        const unsigned char t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

// Moves the element at index root down the heap of n elements until neither
// child is larger.
void sift_down(unsigned char *base, size_t root, size_t n, size_t size, int (*cmp)(const void *, const void *))
{
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= n)
            return;
        unsigned char *c = base + child * size;
        if (child + 1 < n && cmp(c, c + size) < 0) {
            ++child;
            c += size;
        }
        unsigned char *r = base + root * size;
        if (cmp(r, c) >= 0)
            return;
        swap(r, c, size);
        root = child;
    }
}

}  // namespace

// Heapsort: the largest element to the root of a heap, then swapped to the
// end, n times; at most about 2 n log2 n comparisons, whatever the order.
void KB_LIBC_NAME(qsort)(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *))
{
    if (n < 2 || size == 0)
        return;
    unsigned char *b = static_cast<unsigned char *>(base);
    for (size_t i = n / 2; i-- > 0;)
        sift_down(b, i, n, size, cmp);
    for (size_t last = n - 1; last > 0; --last) {
        swap(b, b + last * size, size);
        sift_down(b, 0, last, size, cmp);
    }
}

void *KB_LIBC_NAME(bsearch)(const void *key, const void *base, size_t n, size_t size,
                            int (*cmp)(const void *, const void *))
{
    const unsigned char *b = static_cast<const unsigned char *>(base);
    size_t lo = 0, hi = n;  // the key, if there, is in [lo, hi)
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const unsigned char *p = b + mid * size;
        const int c = cmp(key, p);
        if (c == 0)
            return const_cast<unsigned char *>(p);
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return NULL;
}

int KB_LIBC_NAME(abs)(int j) { return j < 0 ? -j : j; }

long KB_LIBC_NAME(labs)(long j) { return j < 0 ? -j : j; }

KB_LIBC_NAME(div_t) KB_LIBC_NAME(div)(int n, int d)
{
    KB_LIBC_NAME(div_t) r;
    r.quot = n / d;  // towards zero
    r.rem = n % d;
    return r;
}

KB_LIBC_NAME(ldiv_t) KB_LIBC_NAME(ldiv)(long n, long d)
{
    KB_LIBC_NAME(ldiv_t) r;
    r.quot = n / d;
    r.rem = n % d;
    return r;
}
