// Interrupt entry and the transfer to a previous handler.
//
// GCC's code assumes SS = DS and addresses the stack through the full ESP. An
// interrupt may come while DOS or the BIOS runs on a stack of its own, or with
// garbage in the high word of ESP, so the first entry moves to a stack of the
// program's own; an entry nested inside it (possible after the end of
// interrupt) stays where it is. The interrupted stack holds the processor's
// frame and the saved registers (36 bytes) and nothing else.
#include "../hw.h"

extern "C" {
uint8_t isr_stack[1024] __attribute__((aligned(4)));
uint16_t isr_depth;     // entries active on isr_stack
uint32_t isr_frame;     // ESP of the innermost entry, for chain_to_handler
far_ptr chain_target;   // where chain_to_handler jumps
}

asm(R"(
    .pushsection .text
    .code16
    .globl isr_common
isr_common:
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    movw %ss, %dx
    movl %esp, %ecx
    cmpw $0, isr_depth
    jne 1f
    movw %ax, %ss
    movl $isr_stack+1024, %esp
1:  incw isr_depth
    pushl %edx
    pushl %ecx
    movl %esp, isr_frame
    calll *%ebx
    cli
    popl %ecx
    popl %edx
    decw isr_depth
    movw %dx, %ss
    movl %ecx, %esp
    popw %es
    popw %ds
    popal
    iret

    .globl chain_to_handler
chain_to_handler:
    cli
    movl 4(%esp), %eax
    movl %eax, chain_target
    movl isr_frame, %esp
    popl %ecx
    popl %edx
    decw isr_depth
    movw %dx, %ss
    movl %ecx, %esp
    popw %es
    popw %ds
    popal
    ljmpw *%cs:chain_target
    .code16gcc
    .popsection
)");
