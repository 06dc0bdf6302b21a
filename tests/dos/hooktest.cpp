// The library's and the program's hooks of interrupts 9 and 15h, made and
// taken out in the order given: HOOKTEST STEPS, each step a letter:
//   i kb_install (chaining mode)       r kb_remove
//   h hook_interrupt 9 and 15h with the program's own handlers, which count
//     their entries and chain to what hook_interrupt returned
//   u unhook_interrupt 9 and 15h
//   c waits up to 5 s for the hard-abort chord (kb_aborted)
// Prints "prog 9=SSSS:OOOO 15=SSSS:OOOO" (its handlers' addresses), "before
// 9=... 15=...", and after each step "S 9=... 15=..." (the step's letter).
// Then it waits up to 5 s for a key from DOS console input and prints "dos:
// XX" ("dos:" with none), and "seen N M": the entries of its int 9 and int
// 15h handlers during that wait. It returns without taking out what the
// steps left hooked: the runtime's way out gives that back.
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

static far_ptr prev9, prev15;
static volatile uint16_t seen9, seen15;

INTERRUPT_HANDLER(prog9)
{
    seen9 = (uint16_t)(seen9 + 1);
    chain_to_handler(prev9);
}

INTERRUPT_HANDLER(prog15)
{
    seen15 = (uint16_t)(seen15 + 1);
    chain_to_handler(prev15);
}

static uint16_t ticks(void) { return peekw(0x40, 0x6C); }

static void print_vectors(const char *what)
{
    const far_ptr v9 = getvect(9), v15 = getvect(0x15);
    printf("%s 9=%04X:%04X 15=%04X:%04X\n", what, far_seg(v9), far_off(v9), far_seg(v15), far_off(v15));
}

int main()
{
    const far_ptr p9 = INTERRUPT_ADDR(prog9), p15 = INTERRUPT_ADDR(prog15);
    printf("prog 9=%04X:%04X 15=%04X:%04X\n", far_seg(p9), far_off(p9), far_seg(p15), far_off(p15));
    print_vectors("before");
    const uint8_t len = psp_byte(0x80);
    for (uint16_t i = 1; i <= len; ++i) {
        const char s = (char)psp_byte((uint16_t)(0x80 + i));
        if (s == 'i') {
            kb_install(1, 0);
        } else if (s == 'r') {
            kb_remove();
        } else if (s == 'h') {
            prev9 = hook_interrupt(9, p9);
            prev15 = hook_interrupt(0x15, p15);
        } else if (s == 'u') {
            unhook_interrupt(9);
            unhook_interrupt(0x15);
        } else if (s == 'c') {
            const uint16_t t0 = ticks();
            while (!kb_aborted() && (uint16_t)(ticks() - t0) < 91) {
            }
        } else {
            continue;
        }
        const char name[2] = {s, 0};
        print_vectors(name);
    }
    seen9 = seen15 = 0;
    const uint16_t t0 = ticks();
    while (!kbhit() && (uint16_t)(ticks() - t0) < 91) {
    }
    printf("dos:");
    if (kbhit())
        printf(" %02X", getch());
    printf("\nseen %u %u\n", seen9, seen15);
    return 0;
}
