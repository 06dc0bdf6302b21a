// The BIOS's keyboard intercept (int 15h, AH = 4Fh): where a keyboard the
// BIOS reads itself (a USB keyboard, polled from the BIOS's timer) hands the
// library its bytes, since it raises no IRQ 1. Hooked and given back with
// vector 9 (kb_hook15, kb_unhook15 from kbisr.cpp).
#include "kbisr.h"
#include "kbcore.h"

extern "C" {
volatile uint16_t kb_intercept_count = 0;
}

// Kept until kb_remove (it lets every byte through when not installed).
extern "C" {
volatile union far_var kb_old15 = {0};
}
#ifdef PLATFORM_DOS
static struct vector_hook kb_record15;
#endif

bool kb_intercepted_byte(uint16_t code)
{
    if (old_kbd_vector.whole == 0)  // not installed, or the chord came
        return true;
    if (kb_intercept_count != 0xFFFF)
        kb_intercept_count = (uint16_t)(kb_intercept_count + 1);
    const uint8_t r = kb_take_events ? kb_take_events(code) : (uint8_t)kb_take<nullptr>(code);
    if (r == TAKEN_CHORD || !chain_to_bios)
        return false;
    if (r == TAKEN_DROPPED || kb_keeping == 0)
        return true;
    kb_kept();  // kept by the filter (kb_byte is the byte)
    return false;
}

extern "C" uint16_t kb_intercepted(void) { return kb_intercept_count; }

#ifdef PLATFORM_DOS
// The intercept's entry: any other int 15h call goes straight on; for AH =
// 4Fh the byte in AL, when no IRQ 1 is in service (a byte of the PS/2
// keyboard reaches it from the BIOS's own int 9 handler, after the library
// has had it), is taken by kb_intercept on a stack of the program's; then
// either on to the previous handler (which lets the BIOS use the byte) or
// back with the carry flag clear, which tells the BIOS to ignore it.
extern "C" {
volatile uint8_t kb_intercept_byte, kb_intercept_keep;
extern char kb_int15_entry[];
}

INTERRUPT_HANDLER(kb_intercept)
{
    kb_intercept_keep = (pic_in_service() & 0x02) || kb_intercepted_byte(kb_intercept_byte);
    irq_disable();
}

asm(R"(
    .pushsection .text
    .code16
    .globl kb_int15_entry
kb_int15_entry:
    cmpb $0x4F, %ah
    je 1f
2:  ljmpw *%cs:kb_old15
1:  movb %al, %cs:kb_intercept_byte
    pushfw
    cli
    pushw %cs
    call kb_intercept_entry
    testb $1, %cs:kb_intercept_keep
    jnz 2b
    pushw %bp
    movw %sp, %bp
    andb $0xFE, 6(%bp)
    popw %bp
    iret
    .code16gcc
    .popsection
)");

void kb_hook15(void)
{
    if (kb_old15.whole != 0)
        return;
    hook_vector(&kb_record15, 0x15, make_far(code_seg(), (uint16_t)(uintptr_t)kb_int15_entry), &kb_old15);
}

// Out of the chain, or, below someone else's handler, kept in it as a pass-through
// (it lets every byte through when not installed), its previous vector kept.
void kb_unhook15(void)
{
    if (kb_old15.whole != 0 && hook_remove(&kb_record15) != 1)
        kb_old15.whole = 0;
}
#else
void kb_hook15(void) {}
void kb_unhook15(void) {}
#endif

// The runtime's way out: the vector is written back from its record.
void kb_unhook15_way_out(void) { kb_old15.whole = 0; }
