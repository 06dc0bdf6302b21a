// The library on the real interrupt path. Built with each variant
// (KBTEST basic, KBTESTX extended). One letter picks the mode:
//   c  chaining, x  exclusive: poll until ESC or a hard abort, reading DOS
//      console input all the while, then report;
//   b  chaining, then raise the console break (interrupt 23h) as DOS does,
//      and carry on.
// Report lines: "before", "at end" and "after" vectors; "end esc|abort";
// "a N enter N" (OR of every kb_pressed result); "dos: .." the characters DOS
// console input gave during the run; after a hard abort "post: XX", the first
// character DOS gives within 3 s (keys reach DOS again) or "post: none".
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

static uint16_t ticks(void) { return peekw(0x40, 0x6C); }

static void print_vector(const char *what)
{
    const far_ptr v = getvect(9);
    printf("%s %04X:%04X\n", what, far_seg(v), far_off(v));
}

static uint8_t dos_chars[64];
static uint16_t dos_count;

static void read_dos(void)
{
    while (kbhit()) {
        const int c = getch();
        if (dos_count < sizeof dos_chars)
            dos_chars[dos_count++] = (uint8_t)c;
    }
}

int main()
{
    const char mode = command_letter();
    if (mode != 'c' && mode != 'x' && mode != 'b') {
        fputs("usage: KBTEST c|x|b\n", stderr);
        return 2;
    }
    print_vector("before");
    kb_install(mode != 'x', 0);
    if (mode == 'b') {
        asm volatile("int $0x23" ::: "memory");
        puts("continued after break");
        print_vector("at end");
        kb_remove();
        print_vector("after");
        return 0;
    }
    uint16_t a = 0, enter = 0;
    while (!kb_aborted()) {
        if (kb_pressed(SC_ESC))
            break;
        a |= (uint16_t)kb_pressed(0x1E);
        enter |= (uint16_t)kb_pressed(SC_ENTER);
        read_dos();
    }
    const int16_t aborted = kb_aborted();
    print_vector("at end");
    kb_remove();
    print_vector("after");
    read_dos();
    printf("end %s\n", aborted ? "abort" : "esc");
    printf("a %u enter %u\n", a, enter);
    printf("dos:");
    for (uint16_t i = 0; i < dos_count; ++i)
        printf(" %02X", dos_chars[i]);
    printf("\n");
    if (aborted) {
        puts("waiting");
        const uint16_t t0 = ticks();
        while (!kbhit() && (uint16_t)(ticks() - t0) < 55) {
        }
        if (kbhit())
            printf("post: %02X\n", getch());
        else
            puts("post: none");
    }
    return 0;
}
