// The library on the real interrupt path. Built with each variant
// (KBTEST basic, KBTESTX extended). One letter picks the mode:
//   c  chaining, x  exclusive: poll until ESC or a hard abort, reading DOS
//      console input all the while, then report;
//   b  chaining, then raise the console break (interrupt 23h) as DOS does,
//      and carry on;
//   w  wait (up to 5 s) until the BIOS sees a SHIFT held, then as x;
//   e  exclusive with a callback, the main loop running with ES pointing
//      elsewhere and the direction flag set between its queries, each stretch
//      until the BIOS's next timer tick: the callback reports what it found
//      ("entry N of M bad, S in the stretch").
// Report lines: "before", "at end" and "after" vectors; "end esc|abort";
// "a N enter N" (OR of every kb_pressed result); "dos: .." the characters DOS
// console input gave during the run; after a hard abort "post: XX", the first
// character DOS gives within 3 s (keys reach DOS again) or "post: none";
// "shifts XX", the BIOS's SHIFT/CTRL/ALT flags (40:17h, low 4 bits) after
// kb_remove.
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

// What the handler gives a callback: ES = DS and the direction flag clear,
// whatever the interrupted code had. in_stretch: the main loop is inside its
// stretch with ES elsewhere and the flag set, so an entry counted there is one
// that a handler without its own ES and CLD would have got wrong.
static volatile uint16_t entries, bad_entries, stretch_entries, in_stretch;
FAR_FUNCTION(check_entry)
{
    uint16_t es, ds;
    uint32_t flags;
    asm volatile("movw %%es, %0\n\tmovw %%ds, %1\n\tpushfl\n\tpopl %2" : "=r"(es), "=r"(ds), "=r"(flags));
    entries = (uint16_t)(entries + 1);
    if (es != ds || (flags & 0x400))
        bad_entries = (uint16_t)(bad_entries + 1);
    if (in_stretch)
        stretch_entries = (uint16_t)(stretch_entries + 1);
}

// A stretch of the main loop with ES = B800h and the direction flag set,
// until the BIOS's timer tick (40:6Ch, read through FS) moves on, or at most
// 2^26 passes should the timer stop. Bounded by the tick, it is nearly all of
// the loop's time on every machine. A fixed count is not: 20000 passes were
// 98% of the loop's time in DOSBox but 6% under QEMU's TCG (measured with the
// time-stamp counter), where the rest went to the DOS call of read_dos, made
// with the flag clear, and nearly every key's interrupt landed there. Every
// pass ends in a branch, so the interrupt is taken inside the loop (TCG
// delivers interrupts between translation blocks).
static void foreign_es_and_df(void)
{
    asm volatile("pushw %%es\n\tpushw %%fs\n\tpushw $0xB800\n\tpopw %%es\n\tpushw $0x40\n\tpopw %%fs\n"
                 "\tmovw %%fs:0x6C, %%ax\n\tmovl $0x4000000, %%ecx\n"
                 "\tstd\n\tmovw $1, %0\n"
                 "1:\tcmpw %%fs:0x6C, %%ax\n\tloopel 1b\n"
                 "\tmovw $0, %0\n\tcld\n\tpopw %%fs\n\tpopw %%es"
                 : "+m"(in_stretch) : : "eax", "ecx", "memory", "cc");
}

int main()
{
    const char mode = command_letter();
    if (mode != 'c' && mode != 'x' && mode != 'b' && mode != 'w' && mode != 'e') {
        fputs("usage: KBTEST c|x|b|w|e\n", stderr);
        return 2;
    }
    if (mode == 'w') {
        const uint16_t t0 = ticks();
        while (!(peekb(0x40, 0x17) & 0x03) && (uint16_t)(ticks() - t0) < 91) {
        }
        printf("shift seen %u\n", (unsigned)(peekb(0x40, 0x17) & 0x03));
    }
    print_vector("before");
    kb_install(mode == 'c' || mode == 'b', mode == 'e' ? FAR_ADDR(check_entry) : 0);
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
        if (mode == 'e')
            foreign_es_and_df();
    }
    const int16_t aborted = kb_aborted();
    print_vector("at end");
    kb_remove();
    print_vector("after");
    printf("shifts %02X\n", (unsigned)(peekb(0x40, 0x17) & 0x0F));
    if (mode == 'e')
        printf("entry %u of %u bad, %u in the stretch\n", bad_entries, entries, stretch_entries);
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
