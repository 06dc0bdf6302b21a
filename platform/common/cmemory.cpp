// memcpy and memset, the two that GCC may call by itself even in
// freestanding code (block copies, zeroed arrays), in a file of their own so
// that such a call links nothing else. Built with loop idioms left as loops
// (-fno-tree-loop-distribute-patterns), or GCC would turn these very loops
// into calls to themselves.
#include "../include/string.h"

void *KB_LIBC_NAME(memcpy)(void *__restrict d, const void *__restrict s, size_t n)
{
    unsigned char *p = static_cast<unsigned char *>(d);
    const unsigned char *q = static_cast<const unsigned char *>(s);
    while (n--)
        *p++ = *q++;
    return d;
}

void *KB_LIBC_NAME(memset)(void *d, int c, size_t n)
{
    unsigned char *p = static_cast<unsigned char *>(d);
    while (n--)
        *p++ = static_cast<unsigned char>(c);
    return d;
}
