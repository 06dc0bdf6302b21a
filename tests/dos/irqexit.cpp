// The program's end called inside an interrupt, and what a timer handler that
// ends its interrupt first may not do. IRQEXIT WHERE MAIN [N]
//   WHERE k  exit(5) in the keyboard callback, at the make of A
//         a  abort() there
//         t  exit(6) in the timer handler (int 8 at 1 kHz), at its first
//            entry after the make of A
//         n  exit(6) in the timer handler entered inside the keyboard
//            callback (which waits for it at the make of A)
//         e  the timer handler ends its interrupt at the 8259 first, then
//            calls printf, at each of its first N entries
//         l  the same with the end of interrupt last
//         s  main calls a software interrupt of its own (int 60h) N times,
//            whose handler calls printf: accepted
//   MAIN  o  the main loop runs the program's own code only
//         d  the main loop writes a character to standard error (DOS,
//            handle 2), then works a while in its own code
//         w  the main loop waits 10 ms in the BIOS (int 15h AH = 86h), then
//            works a while in its own code
// The keyboard handler is installed in exclusive mode, nothing is removed or
// unhooked by the program. Standard output (redirected) gets "started" from
// main and, from an atexit handler, "exit handler", then "end at once" when
// vector 8 holds what the program put there (the end ran where exit or abort
// was called) or "end later" (it waited for a tick), and "inside the BIOS"
// or "outside the BIOS": where main was when the callback or the timer
// handler decided to end. With e and l main ends
// once the handler has made its N calls: "printf accepted A refused R",
// status 0. Any run not ended after 10 s of BIOS ticks: "not ended", status 9.
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "../../platform/include/stdlib.h"
#include "pitrate.h"

static char where, main_does;
static uint16_t calls_wanted;
static volatile uint16_t calls, accepted, refused, timer_entries;
static volatile uint8_t a_pressed, in_keyboard;
static far_ptr old_timer, vector8;
static volatile uint8_t in_bios, ended_in_bios, exiting;
static uint32_t pit_acc;

enum : uint16_t { DIVISOR = 1193 };  // about 1 kHz


static void at_end(void)
{
    pit_rate(0);  // 65536: the BIOS's 18.2 Hz
    puts("exit handler");
    if (where != 'e' && where != 'l' && where != 's') {
        puts(getvect(8) == vector8 ? "end at once" : "end later");
        puts(ended_in_bios ? "inside the BIOS" : "outside the BIOS");
    }
}

// Every 65536 clocks on to the BIOS's handler (its tick count goes on);
// other entries are the program's own.
INTERRUPT_HANDLER(timer)
{
    pit_acc += DIVISOR;
    if (pit_acc >= 0x10000) {
        pit_acc -= 0x10000;
        chain_to_handler(old_timer);
    }
    timer_entries = (uint16_t)(timer_entries + 1);
    if (where == 'e') {
        outb(0x20, 0x20);
        irq_enable();
    }
    // Once: a second exit would cut the first one's exit handler short.
    if (!exiting && ((where == 't' && a_pressed) || (where == 'n' && in_keyboard))) {
        exiting = 1;
        ended_in_bios = in_bios;
        exit(6);
    }
    if ((where == 'e' || where == 'l') && calls < calls_wanted) {
        calls = (uint16_t)(calls + 1);
        if (printf("x") < 0)
            refused = (uint16_t)(refused + 1);
        else
            accepted = (uint16_t)(accepted + 1);
    }
    irq_disable();
    if (where != 'e')
        outb(0x20, 0x20);
}

INTERRUPT_HANDLER(soft)
{
    calls = (uint16_t)(calls + 1);
    if (printf("x") < 0)
        refused = (uint16_t)(refused + 1);
    else
        accepted = (uint16_t)(accepted + 1);
    irq_disable();
}

FAR_FUNCTION(on_key)
{
    if (kb_byte != 0x1E)
        return;
    a_pressed = 1;
    ended_in_bios = in_bios;
    if (where == 'k')
        exit(5);
    if (where == 'a')
        abort();
    if (where == 'n') {
        in_keyboard = 1;
        const uint16_t t = timer_entries;
        for (uint32_t spins = 0; timer_entries == t && spins < 30000000; ++spins) {
        }
        in_keyboard = 0;
    }
}

static uint16_t ticks(void) { return peekw(0x40, 0x6C); }

// 10 ms in the BIOS's wait, in_bios set around the int instruction alone.
static void bios_wait(void)
{
    uint16_t ax = 0x8600;
    asm volatile(SWINT_BEFORE "movb $1, %1\n\tint $0x15\n\tmovb $0, %1" SWINT_AFTER
                 : "+a"(ax), "=m"(in_bios)
                 : "c"((uint16_t)0), "d"((uint16_t)10000)
                 : "cc", "memory");
}

// About as long as a write of one character to the screen under FreeDOS, or
// a tenth of the BIOS's wait, in the program's own code.
static void own_work(void)
{
    for (volatile uint16_t i = 0; i < 5000; i = (uint16_t)(i + 1)) {
    }
}

static bool one_of(char c, const char *set)
{
    while (*set && *set != c)
        ++set;
    return c && *set;
}

int main(int argc, char **argv)
{
    where = argc > 1 ? argv[1][0] : 0;
    main_does = argc > 2 ? argv[2][0] : 0;
    for (const char *p = argc > 3 ? argv[3] : ""; *p >= '0' && *p <= '9'; ++p)
        calls_wanted = (uint16_t)(calls_wanted * 10 + (*p - '0'));
    if (!one_of(where, "katnels") || !one_of(main_does, "odw")) {
        fputs("usage: IRQEXIT k|a|t|n|e|l|s o|d|w [N]\n", stderr);
        return 2;
    }
    atexit(at_end);
    puts("started");
    if (where == 's') {
        hook_interrupt(0x60, INTERRUPT_ADDR(soft));
        while (calls < calls_wanted)
            asm volatile("int $0x60" ::: "memory");
    } else if (where != 'k' && where != 'a') {
        old_timer = hook_interrupt(8, INTERRUPT_ADDR(timer));
        pit_rate(DIVISOR);
    }
    vector8 = getvect(8);
    kb_install(0, FAR_ADDR(on_key));
    const uint16_t t0 = ticks();
    while ((uint16_t)(ticks() - t0) < 182 && !((where == 'e' || where == 'l' || where == 's') && calls == calls_wanted))
        if (main_does != 'o') {
            if (main_does == 'd')
                fputs(".", stderr);
            else
                bios_wait();
            own_work();
        }
    if (main_does == 'd')
        fputs("\n", stderr);
    if (where == 'e' || where == 'l' || where == 's') {
        printf("printf accepted %u refused %u\n", accepted, refused);
        return 0;
    }
    puts("not ended");
    return 9;
}
