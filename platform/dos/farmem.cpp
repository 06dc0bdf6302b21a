// DOS memory blocks (int 21h functions 48h, 4Ah, 49h) and far copies.
#include "../farmem.h"
#include "../include/errno.h"

// One DOS memory call: AH = fn, BX, ES as given; AX and BX after it. Returns
// the carry flag.
static uint8_t dos_mem(uint16_t fn, uint16_t es, uint16_t *ax, uint16_t *bx)
{
    uint32_t a = (uint32_t)fn << 8, b = *bx;
    uint8_t cf;
    asm volatile(SWINT_BEFORE "movw %w3, %%es\n\tint $0x21\n\tsetc %b2" SWINT_AFTER
                 : "+a"(a), "+b"(b), "=q"(cf)
                 : "r"(es)
                 : "memory", "cc");
    *ax = (uint16_t)a;
    *bx = (uint16_t)b;
    return cf;
}

// DOS's error (7 memory control blocks destroyed, 8 not enough memory, 9 no
// such block) as errno; -1.
static int mem_error(uint16_t code)
{
    errno = code == 9 ? EINVAL : ENOMEM;
    return -1;
}

// Paragraphs of 16 bytes for `bytes`.
static unsigned long paragraphs(unsigned long bytes) { return bytes / 16 + (bytes % 16 != 0); }

extern "C" uint16_t far_alloc(unsigned long bytes, unsigned long *largest)
{
    static uint8_t shrunk;
    uint16_t ax, bx;
    if (refused_in_interrupt("far_alloc")) {
        if (largest)
            *largest = 0;
        errno = ENOMEM;
        return 0;
    }
    // The program's block made its 64 KB (4096 paragraphs) once, when it is
    // larger (start-up uses no more).
    if (!shrunk) {
        const uint16_t psp = code_seg();
        bx = 0x1000;
        if ((uint16_t)(peekw(psp, 2) - psp) > bx)
            dos_mem(0x4A, psp, &ax, &bx);
        shrunk = 1;
    }
    // More than FFFFh paragraphs asked as FFFFh: no DOS has a megabyte free,
    // and the call fails with the largest block there is.
    const unsigned long n = paragraphs(bytes);
    bx = n > 0xFFFF ? 0xFFFF : (uint16_t)n;
    if (!dos_mem(0x48, 0, &ax, &bx))
        return ax;
    if (largest)
        *largest = ax == 8 ? (unsigned long)bx * 16 : 0;
    mem_error(ax);
    return 0;
}

extern "C" int far_resize(uint16_t seg, unsigned long bytes, unsigned long *largest)
{
    uint16_t ax, bx;
    if (refused_in_interrupt("far_resize")) {
        if (largest)
            *largest = 0;
        errno = ENOMEM;
        return -1;
    }
    const unsigned long n = paragraphs(bytes);
    bx = n > 0xFFFF ? 0xFFFF : (uint16_t)n;
    if (!dos_mem(0x4A, seg, &ax, &bx))
        return 0;
    if (largest)
        *largest = ax == 8 ? (unsigned long)bx * 16 : 0;
    return mem_error(ax);
}

extern "C" int far_free(uint16_t seg)
{
    uint16_t ax, bx = 0;
    if (refused_in_interrupt("far_free")) {
        errno = EINVAL;
        return -1;
    }
    return dos_mem(0x49, seg, &ax, &bx) ? mem_error(ax) : 0;
}

// Copies of at most FFF0h bytes between normalised addresses (offsets below
// 16), so that no offset passes FFFFh.
static const unsigned long FAR_CHUNK = 0xFFF0;

extern "C" void far_memcpy(far_ptr dst, far_ptr src, unsigned long n)
{
    while (n) {
        dst = far_add(dst, 0);
        src = far_add(src, 0);
        const uint32_t part = n < FAR_CHUNK ? n : FAR_CHUNK;
        uint32_t si = far_off(src), di = far_off(dst), cx = part;
        asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%ds\n\t"
                     "rep movsb (%%esi), %%es:(%%edi)\n\tpopw %%es\n\tpopw %%ds"
                     : "+S"(si), "+D"(di), "+c"(cx)
                     : "r"(far_seg(dst)), "r"(far_seg(src))
                     : "memory");
        dst = far_add(dst, part);
        src = far_add(src, part);
        n -= part;
    }
}

extern "C" void far_memset(far_ptr dst, uint8_t c, unsigned long n)
{
    while (n) {
        dst = far_add(dst, 0);
        const uint32_t part = n < FAR_CHUNK ? n : FAR_CHUNK;
        uint32_t di = far_off(dst), cx = part;
        asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosb %%al, %%es:(%%edi)\n\tpopw %%es"
                     : "+D"(di), "+c"(cx)
                     : "a"(c), "r"(far_seg(dst))
                     : "memory");
        dst = far_add(dst, part);
        n -= part;
    }
}
