// DOS get and set interrupt vector (functions 35h and 25h).
#include "../hw.h"

extern "C" far_ptr getvect(uint8_t n)
{
    if (refused_in_interrupt("getvect"))
        return 0;
    uint16_t seg, off;
    asm volatile(SWINT_BEFORE "int $0x21\n\tmovw %%es, %w0" SWINT_AFTER
                 : "=c"(seg), "=b"(off)
                 : "a"((uint16_t)(0x3500 | n))
                 : "memory");
    return make_far(seg, off);
}

extern "C" void setvect(uint8_t n, far_ptr handler)
{
    if (refused_in_interrupt("setvect"))
        return;
    asm volatile(SWINT_BEFORE "movw %w1, %%ds\n\tint $0x21" SWINT_AFTER
                 :
                 : "a"((uint16_t)(0x2500 | n)), "b"(far_seg(handler)), "d"(far_off(handler))
                 : "memory");
}
