// The stack of the interrupt entry (INTERRUPT_HANDLER, platform/dos/hw_dos.h)
// and the transfer to a previous handler.
//
// GCC's code assumes SS = DS and addresses the stack through the full ESP. An
// interrupt may come while DOS or the BIOS runs on a stack of its own, or with
// garbage in the high word of ESP, so the first entry moves to a stack of the
// program's own; an entry nested inside it (possible after the end of
// interrupt) stays where it is. The interrupted stack holds the processor's
// frame and the saved registers (34 bytes) and nothing else.
#include "../hw.h"

extern "C" {
uint8_t isr_stack[1024] __attribute__((aligned(4)));
uint16_t isr_depth;       // entries active; only the first one switches stacks
struct {
    uint32_t esp;
    uint16_t ss;
} isr_saved;              // the interrupted SS:ESP of the first entry, for lss
uint32_t isr_frame;       // ESP of the innermost entry, for chain_to_handler
far_ptr chain_target;     // where chain_to_handler jumps
}

asm(R"(
    .pushsection .text
    .code16
    # Back to the interrupted registers and stack, as the entry's own return
    # would, then on to the handler given instead of iret.
    .globl chain_to_handler
chain_to_handler:
    cli
    movl %eax, chain_target
    movl isr_frame, %esp
    decw isr_depth
    jnz 3f
    lssl isr_saved, %esp
3:  popw %ds
    popal
    ljmpw *%cs:chain_target
    .code16gcc
    .popsection
)");
