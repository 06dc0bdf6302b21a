// What a program may not do inside a hardware interrupt: DOS is not
// re-entrant, and the interrupted code may be DOS or the BIOS. A DOS-reaching
// or stream operation called there is refused and counted; the program's end
// names what was refused and how often, on standard error.
#include "../console.h"
#include "../hw.h"

enum { REFUSED_KINDS = 8 };
static const char *refused_what[REFUSED_KINDS];
static uint16_t refused_times[REFUSED_KINDS];
// Set while the timer's callbacks run (platform/dos/timer.cpp): interrupt
// context with the end of interrupt already sent.
extern "C" volatile uint8_t isr_eoi_sent;
volatile uint8_t isr_eoi_sent;

// Inside an interrupt entry of the program's (isr_frame) that a hardware
// interrupt entered, or someone else's code (int 1Ch from the BIOS's timer
// handler): refused until that entry returns, whether or not it has ended its
// interrupt at the 8259 already. A software-interrupt handler of the
// program's called from its main code may use DOS.
extern "C" int refused_in_interrupt(const char *what)
{
    if (isr_frame == ISR_IDLE_FRAME)
        return 0;
    const uint16_t f = irq_save();
    const int refused = !isr_called_from_program();
    if (refused) {
        uint16_t i = 0;
        while (i < REFUSED_KINDS - 1 && refused_what[i] && refused_what[i] != what)
            ++i;
        // The last kind counts every kind beyond the others.
        refused_what[i] = !refused_what[i] || refused_what[i] == what ? what : "others";
        if (refused_times[i] != 0xFFFF)
            ++refused_times[i];
    }
    irq_restore(f);
    return refused;
}

static void put_number(uint16_t v)
{
    char buf[6], *p = buf + sizeof buf;
    *--p = 0;
    do
        *--p = (char)('0' + v % 10);
    while (v /= 10);
    fputs(p, stderr);
}

// At the program's end, when anything was refused: what and how often, and
// what to do instead.
void refusals_report(void)
{
    if (!refused_what[0])
        return;
    fputs("kbisr: refused inside an interrupt:", stderr);
    for (uint16_t i = 0; i < REFUSED_KINDS && refused_what[i]; ++i) {
        fputs(i ? ", " : " ", stderr);
        fputs(refused_what[i], stderr);
        fputs(" ", stderr);
        put_number(refused_times[i]);
        fputs(refused_times[i] == 1 ? " time" : " times", stderr);
    }
    fputs("\nkbisr: in an interrupt, set a volatile flag and make the call in main instead\n",
          stderr);
}
