// operator new on the heap (malloc), in an object of its own: linked only
// into a program that calls new.
#include "../console.h"
#include "../include/stdlib.h"
#include "cxxnew.h"

// Without exceptions a failed new cannot throw, and must not return a null
// pointer the program would then use: it ends the program, as an uncaught
// std::bad_alloc would (std::terminate, then abort): a message naming the
// size on standard error, then abort (status 3). new (std::nothrow) returns
// a null pointer instead.
[[noreturn]] static void new_failed(__SIZE_TYPE__ n)
{
    char text[] = "0000000000 bytes\n";
    char *d = text + 9;  // the last digit
    do
        *d-- = (char)('0' + n % 10);
    while ((n /= 10) != 0);
    fputs("operator new: not enough memory for ", stderr);
    fputs(d + 1, stderr);
    abort();
}

static void *new_block(__SIZE_TYPE__ n)
{
    void *p = malloc(n);
    if (!p)
        new_failed(n);
    return p;
}

void *operator new(__SIZE_TYPE__ n) { return new_block(n); }
void *operator new[](__SIZE_TYPE__ n) { return new_block(n); }
void *operator new(__SIZE_TYPE__ n, const std::nothrow_t &) noexcept { return malloc(n); }
void *operator new[](__SIZE_TYPE__ n, const std::nothrow_t &) noexcept { return malloc(n); }
