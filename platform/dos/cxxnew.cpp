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

// The heap's blocks are 4-aligned: the forms of new for over-aligned types
// (alignas greater than that) are left undefined, and the linker says why
// at each use before it reports the undefined reference (a
// .gnu.warning.SYMBOL section is ld's message for a use of SYMBOL).
#define NO_ALIGNED_NEW(symbol)                                                        \
    __attribute__((used, section(".gnu.warning." #symbol))) static const char         \
        no_aligned_##symbol[] = "operator new: the heap's blocks are 4-aligned: no " \
                                "new for a type aligned to more (alignas)"
NO_ALIGNED_NEW(_ZnwjSt11align_val_t);
NO_ALIGNED_NEW(_ZnajSt11align_val_t);
NO_ALIGNED_NEW(_ZnwjSt11align_val_tRKSt9nothrow_t);
NO_ALIGNED_NEW(_ZnajSt11align_val_tRKSt9nothrow_t);

