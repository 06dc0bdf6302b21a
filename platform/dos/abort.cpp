// abort: the program ends at once, as after a failure it cannot go on from.
#include "../hw.h"
#include "../include/stdlib.h"

// A message on standard error (DOS write, handle 2: no stream is involved,
// whatever state they are in), every hooked vector given back, status 3.
// Unlike exit, no atexit handler, static object's destructor or destructor
// function runs, and stream buffers are not written out.
static void __attribute__((noreturn)) abort_now(int)
{
    static const char msg[] = "Abnormal program termination\r\n";
    uint32_t ax = 0x4000;
    asm volatile("int $0x21" : "+a"(ax) : "b"(2), "c"(sizeof msg - 1), "d"(msg) : "memory", "cc");
    way_out();
    asm volatile("int $0x21" : : "a"((uint16_t)0x4C03));
    __builtin_unreachable();
}

// Inside an interrupt, once the interrupts are ended (isr_leave), as exit.
extern "C" void abort(void) { isr_leave(3, abort_now); }
