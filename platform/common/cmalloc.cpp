// malloc, calloc, realloc and free on one run of blocks. Each block starts
// with a 4-byte header, its bytes follow (4-aligned); an end marker (size 0,
// in use) follows the last. No two free blocks are ever neighbours: free
// joins a block with a free one on either side at once, which the header's
// size of the block before makes one step. malloc takes the first free block
// that is big enough and splits off what it does not need (a rest of 8 bytes
// or more). Sizes are 16-bit: the heap lies in the program's 64 KB.
#include "heap.h"
#include "../include/errno.h"
#include "../include/stdlib.h"
#include "../include/string.h"
#ifdef PLATFORM_DOS
#include "../hw.h"
#endif

namespace {

struct header {
    uint16_t size;  // the block's bytes, header included, a multiple of 4; bit 0: in use
    uint16_t prev;  // the size of the block before (0 for the first)
};

constexpr uint16_t USED = 1;
constexpr uint16_t HEADER = sizeof(header);
constexpr uint16_t MIN_BLOCK = 8;          // a header and 4 bytes
constexpr size_t MOST = 0xFFFF - HEADER - 3;  // the largest request a 16-bit size can hold

header *first;  // the first block; null until the heap is set up
header *last;   // the end marker

inline uint16_t bytes(const header *h) { return static_cast<uint16_t>(h->size & ~USED); }
inline bool used(const header *h) { return h->size & USED; }
inline header *at(header *h, uint16_t off) { return reinterpret_cast<header *>(reinterpret_cast<char *>(h) + off); }
inline header *next(header *h) { return at(h, bytes(h)); }

// The block size that holds n bytes.
inline uint16_t block_for(size_t n)
{
    const uint16_t b = static_cast<uint16_t>((n + HEADER + 3) & ~static_cast<size_t>(3));
    return b < MIN_BLOCK ? MIN_BLOCK : b;
}

// A free block after h joins it.
void join_next(header *h)
{
    header *n = next(h);
    if (!used(n)) {
        h->size = static_cast<uint16_t>(h->size + n->size);
        next(h)->prev = bytes(h);
    }
}

// h (in use) keeps `keep` bytes; the rest, 8 bytes or more, becomes a free
// block, joined with a free block after it.
void trim(header *h, uint16_t keep)
{
    const uint16_t spare = static_cast<uint16_t>(bytes(h) - keep);
    if (spare < MIN_BLOCK)
        return;
    h->size = static_cast<uint16_t>(keep | USED);
    header *rest = at(h, keep);
    rest->size = spare;
    rest->prev = keep;
    next(rest)->prev = spare;
    join_next(rest);
}

// The header of p when p is a block in use of this heap; null for anything
// else: null, outside the heap, not 4-aligned to its start, a block already
// freed, or a header its neighbour after does not agree with.
header *block_of(void *p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (!first || a < reinterpret_cast<uintptr_t>(first + 1) || a >= reinterpret_cast<uintptr_t>(last) ||
        ((a - reinterpret_cast<uintptr_t>(first)) & 3))
        return nullptr;
    header *h = static_cast<header *>(p) - 1;
    if (!used(h) || bytes(h) < MIN_BLOCK || bytes(h) > reinterpret_cast<uintptr_t>(last) - reinterpret_cast<uintptr_t>(h) ||
        next(h)->prev != bytes(h))
        return nullptr;
    return h;
}

#ifdef PLATFORM_DOS
extern "C" char __bss_end[], __stack_reserve[];

// The memory between the program's data and its stack reserve: the stack's
// top is where start-up put it (FFFEh, or the last word of a smaller block:
// the PSP's top segment, counted up to 64 KB), the reserve is com.ld's.
void heap_open()
{
    uint32_t paragraphs = static_cast<uint16_t>(peekw(code_seg(), 2) - code_seg());
    if (paragraphs > 0x1000)
        paragraphs = 0x1000;
    const uint32_t top = paragraphs * 16 - 2;
    const uint32_t start = reinterpret_cast<uintptr_t>(__bss_end);
    const uint32_t end = top - reinterpret_cast<uintptr_t>(__stack_reserve);
    heap_use(__bss_end, end > start ? end - start : 0);
}
#else
void heap_open() {}
#endif

}  // namespace

extern "C" void heap_use(void *start, size_t n)
{
    static header none = {USED, 0};  // the end marker of a heap too small for a block
    const uintptr_t s = reinterpret_cast<uintptr_t>(start);
    const uintptr_t b = (s + 3) & ~static_cast<uintptr_t>(3);
    uintptr_t e = (s + n) & ~static_cast<uintptr_t>(3);
    if (n > 0xFFFC && e - b > 0xFFFC)
        e = b + 0xFFFC;  // sizes are 16-bit
    if (e < b + HEADER + MIN_BLOCK) {
        first = last = &none;
        return;
    }
    first = reinterpret_cast<header *>(b);
    last = reinterpret_cast<header *>(e - HEADER);
    first->size = static_cast<uint16_t>(e - HEADER - b);
    first->prev = 0;
    last->size = USED;
    last->prev = first->size;
}

extern "C" int heap_blocks(struct heap_block *out, int max)
{
    int n = 0;
    if (first)
        for (header *h = first; h != last; h = next(h), ++n)
            if (n < max)
                out[n] = {bytes(h), static_cast<uint16_t>(used(h))};
    return n;
}

extern "C" void *KB_LIBC_NAME(malloc)(size_t n)
{
    if (!first)
        heap_open();
    if (first && n <= MOST) {
        const uint16_t need = block_for(n);
        for (header *h = first; h != last; h = next(h))
            if (!used(h) && h->size >= need) {
                h->size |= USED;
                trim(h, need);
                return h + 1;
            }
    }
    KB_LIBC_NAME(errno) = ENOMEM;
    return nullptr;
}

extern "C" void KB_LIBC_NAME(free)(void *p)
{
    header *h = block_of(p);
    if (!h)
        return;
    h->size = bytes(h);
    join_next(h);
    if (h != first) {
        header *b = reinterpret_cast<header *>(reinterpret_cast<char *>(h) - h->prev);
        if (!used(b))
            join_next(b);
    }
}

extern "C" void *KB_LIBC_NAME(calloc)(size_t n, size_t size)
{
    if (size && n > static_cast<size_t>(-1) / size) {
        KB_LIBC_NAME(errno) = ENOMEM;
        return nullptr;
    }
    void *p = KB_LIBC_NAME(malloc)(n * size);
    if (p)
        KB_LIBC_NAME(memset)(p, 0, n * size);
    return p;
}

extern "C" void *KB_LIBC_NAME(realloc)(void *p, size_t n)
{
    if (!p)
        return KB_LIBC_NAME(malloc)(n);
    if (!n) {
        KB_LIBC_NAME(free)(p);
        return nullptr;
    }
    header *h = block_of(p);
    if (!h) {
        KB_LIBC_NAME(errno) = EINVAL;
        return nullptr;
    }
    if (n > MOST) {
        KB_LIBC_NAME(errno) = ENOMEM;
        return nullptr;
    }
    const uint16_t need = block_for(n);
    header *after = next(h);
    if (bytes(h) < need && !used(after) && bytes(h) + after->size >= need)
        join_next(h);  // grow into the free block after it
    if (bytes(h) >= need) {
        trim(h, need);
        return p;
    }
    void *q = KB_LIBC_NAME(malloc)(n);
    if (q) {
        KB_LIBC_NAME(memcpy)(q, p, bytes(h) - HEADER);
        KB_LIBC_NAME(free)(p);
    }
    return q;
}
