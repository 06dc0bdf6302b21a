// int86 and delay.
#include "../console.h"
#include "../hw.h"

// The interrupt number is patched into the stub's int instruction; the near
// call to the stub flushes the prefetch queue after the patch.
asm(R"(
    .pushsection .text
    .code16
    .globl int86_stub
int86_stub:
    int $0
    retl
    .code16gcc
    .popsection
)");
extern "C" char int86_stub[];
static uint8_t int86_carry;

extern "C" void int86(uint8_t n, const struct biosregs *in, struct biosregs *out)
{
    int86_stub[1] = (char)n;
    uint32_t a = in->ax, b = in->bx, c = in->cx, d = in->dx, si = in->si, di = in->di;
    asm volatile("pushl %%ebp\n\tcalll int86_stub\n\tsetc %6\n\tpopl %%ebp"
                 : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(si), "+D"(di), "=m"(int86_carry)
                 :
                 : "memory", "cc");
    out->ax = (uint16_t)a;
    out->bx = (uint16_t)b;
    out->cx = (uint16_t)c;
    out->dx = (uint16_t)d;
    out->si = (uint16_t)si;
    out->di = (uint16_t)di;
    out->cflag = int86_carry;
}

// PIT channel 0 as the BIOS programs it (mode 3, square wave): the latched
// count steps down by 2 per input clock of 1193182 Hz and wraps at 65536, so
// the 16-bit difference of two reads is twice the clocks between them, as
// long as reads come less than 27 ms apart.
static uint16_t pit_count(void)
{
    uint16_t f = irq_save();  // latch and both reads form one step
    outb(0x43, 0x00);
    uint16_t lo = inb(0x40);
    uint16_t hi = inb(0x40);
    irq_restore(f);
    return (uint16_t)(lo | (hi << 8));
}

extern "C" void delay(uint16_t ms)
{
    // 2 x 1193.182 count steps per millisecond.
    uint32_t target = (uint32_t)ms * 2386u + ((uint32_t)ms * 364u) / 1000u;
    uint32_t done = 0;
    uint16_t prev = pit_count();
    while (done < target) {
        uint16_t now = pit_count();
        done += (uint16_t)(prev - now);
        prev = now;
    }
}
