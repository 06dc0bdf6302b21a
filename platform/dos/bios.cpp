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
    if (refused_in_interrupt("int86")) {
        *out = *in;
        out->cflag = 1;
        return;
    }
    int86_stub[1] = (char)n;
    uint32_t a = in->ax, b = in->bx, c = in->cx, d = in->dx, si = in->si, di = in->di;
    // The BIOS may change ES (int 10h/1130h returns ES:BP), DS, EBP or the
    // direction flag; GCC's code relies on all four.
    asm volatile(SWINT_BEFORE "calll int86_stub\n\tsetc %6" SWINT_AFTER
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

// PIT channel 0 as the BIOS left it, counting down from 65536 at 1193182 Hz:
// in mode 3 (square wave, DOSBox's BIOS) the latched count steps by 2 per
// clock, in mode 2 (rate generator, SeaBIOS and many others) by 1. The 8254's
// read-back command gives the mode. The 16-bit difference of two reads is the
// steps between them, as long as reads come less than 27 ms apart.
static uint16_t pit_count(void)
{
    uint16_t f = irq_save();  // latch and both reads form one step
    outb(0x43, 0x00);
    uint16_t lo = inb(0x40);
    uint16_t hi = inb(0x40);
    irq_restore(f);
    return (uint16_t)(lo | (hi << 8));
}

// Count steps per clock: 2 in mode 3 (and its alias 7), else 1.
static uint16_t pit_steps_per_clock(void)
{
    uint16_t f = irq_save();
    outb(0x43, 0xE2);  // read-back: status of channel 0 only
    const uint8_t status = inb(0x40);
    irq_restore(f);
    return (status & 0x06) == 0x06 ? 2 : 1;
}

extern "C" void delay(uint16_t ms)
{
    // 1193.182 clocks per millisecond.
    uint32_t target = ((uint32_t)ms * 1193u + ((uint32_t)ms * 182u) / 1000u) * pit_steps_per_clock();
    uint32_t done = 0;
    uint16_t prev = pit_count();
    while (done < target) {
        uint16_t now = pit_count();
        done += (uint16_t)(prev - now);
        prev = now;
    }
}
