// Memory beyond the program's 64 KB: DOS memory blocks, and copies and fills
// through far pointers (platform/hw.h's far_ptr: segment:offset). DOS only.
#ifndef PLATFORM_FARMEM_H
#define PLATFORM_FARMEM_H

#include <stdint.h>
#include "hw.h"

// The far address of a variable of the program (a .COM has DS = CS).
static inline far_ptr far_near(const void *p) { return make_far(code_seg(), (uint16_t)(uintptr_t)p); }

// p + n bytes, normalised (an offset below 16): any address of the first
// megabyte, whatever block it lies in.
static inline far_ptr far_add(far_ptr p, unsigned long n)
{
    const uint32_t linear = ((uint32_t)far_seg(p) << 4) + far_off(p) + n;
    return make_far((uint16_t)(linear >> 4), (uint16_t)(linear & 15));
}

#ifdef __cplusplus
extern "C" {
#endif

// A DOS memory block of at least `bytes` bytes (rounded up to 16): its
// segment (the block starts at offset 0), or 0 with errno set to ENOMEM and
// *largest (when largest is not NULL) the size of the largest block DOS could
// give now, in bytes. DOS gives a .COM program all its memory: the first call
// gives back what lies above the program's 64 KB (int 21h function 4Ah on the
// program's own block). 0 (ENOMEM, largest 0) inside a hardware interrupt.
// DOS frees every block of a program when it ends.
uint16_t far_alloc(unsigned long bytes, unsigned long *largest);
// The block at seg made `bytes` long (rounded up to 16), in place: 0, or -1
// with errno ENOMEM (*largest: the most this block can have) or EINVAL (seg
// is no block of DOS's).
int far_resize(uint16_t seg, unsigned long bytes, unsigned long *largest);
// The block at seg given back to DOS: 0, or -1 with errno EINVAL.
int far_free(uint16_t seg);

// n bytes from src to dst (upwards; the blocks must not overlap), and n bytes
// of c at dst, across segment boundaries, up to the whole megabyte.
void far_memcpy(far_ptr dst, far_ptr src, unsigned long n);
void far_memset(far_ptr dst, uint8_t c, unsigned long n);

#ifdef __cplusplus
}
#endif

#endif
