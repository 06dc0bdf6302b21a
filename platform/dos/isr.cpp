// The stacks of the interrupt entry (INTERRUPT_HANDLER, platform/dos/hw_dos.h)
// and the transfer to a previous handler.
//
// GCC's code assumes SS = DS and addresses the stack through the full ESP. An
// interrupt may come while DOS or the BIOS runs on a stack of its own, or with
// garbage in the high word of ESP, so an entry that finds SS outside the
// program's segment moves to a stack of the program's own.
//
// Entries nest: the timer runs inside the keyboard handler, a BIOS may call
// int 1Ch from its timer handler on a stack of its own, and a program's
// handlers of other interrupts nest by the 8259's priorities. Each entry keeps
// the address of the outer entry's frame in its own and puts it back into
// isr_frame when it leaves (or chains), so isr_frame is always the frame of
// the innermost entry still running, and chain_to_handler unwinds that one.
// An entry that must move goes ISR_BUDGET bytes below that frame: below
// everything the inner entry, its callback and the foreign code that
// interrupted it have on that stack, whether it is isr_stack or the program's
// own. With no entry running, isr_frame is isr_idle_frame and the move goes
// to the top of isr_stack. isr_stack holds ISR_STACK_SIZE / ISR_BUDGET such
// levels. The interrupted stack holds the processor's frame and the saved
// registers (34 bytes) and nothing else.
#include "../hw.h"

extern "C" {
uint8_t isr_stack[ISR_STACK_SIZE] __attribute__((aligned(4)));
far_ptr chain_target;  // where chain_to_handler jumps
}

asm(R"(
    .pushsection .data
    .balign 4
    .globl isr_frame
isr_frame:
    .long isr_stack + )" PLATFORM_STR(ISR_STACK_SIZE) " + " PLATFORM_STR(ISR_BUDGET) R"(
    .popsection
    .pushsection .text
    .code16
    # Back to the interrupted registers and stack, as the entry's own return
    # would, then on to the handler given instead of iret.
    .globl chain_to_handler
chain_to_handler:
    cli
    movl %eax, chain_target
    movl isr_frame, %esp
    popl isr_frame
    popw %es
    lssl (%esp), %esp
    popw %ds
    popal
    ljmpw *%cs:chain_target
    .code16gcc
    .popsection
)");
