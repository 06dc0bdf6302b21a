// The heap behind malloc, calloc, realloc and free (cmalloc.cpp): one run
// of blocks between two addresses, each block a 4-byte header (its size and
// the size of the block before it) and its bytes.
#ifndef PLATFORM_COMMON_HEAP_H
#define PLATFORM_COMMON_HEAP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes [start, start + bytes) the heap, all of it free; whatever the heap
// held before is forgotten. On DOS the first malloc does this by itself with
// the memory between the program's data and its stack reserve; the host's
// tests give it a buffer (at most 65,532 bytes: sizes are 16-bit).
void heap_use(void *start, size_t bytes);

// One block as heap_blocks reports it: its size in bytes (header included)
// and whether it is in use.
struct heap_block {
    uint16_t size;
    uint16_t used;
};

// The blocks from the first to the last, at most max of them into out;
// returns how many there are.
int heap_blocks(struct heap_block *out, int max);

#ifdef __cplusplus
}
#endif

#endif
