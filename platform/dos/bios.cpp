// int86 and delay.
#include "../clock.h"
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

// The clock's reading of channel 0 (clock_pit: the tick count above the
// count, in either mode the BIOS leaves it in, or the timer's count at its
// own rate), so the wait is right at every rate. A reading behind the one
// before (QEMU raises IRQ 0 a little after the count has gone round) adds
// nothing until the time has caught up with it.
extern "C" void delay(uint16_t ms)
{
    // 1193.182 clocks per millisecond.
    const uint32_t target = (uint32_t)ms * 1193u + ((uint32_t)ms * 182u) / 1000u;
    const uint32_t start = clock_pit();
    uint32_t last = start;
    while (last - start < target) {
        const uint32_t now = clock_pit();
        if ((int32_t)(now - last) > 0)
            last = now;
    }
}
