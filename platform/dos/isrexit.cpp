// The program's end from inside an interrupt, and what the refusals ask of
// the running entries (INTERRUPT_HANDLER, platform/dos/hw_dos.h).
//
// Each running entry's frame (isr_frame, innermost first) holds the outer
// entry's frame address (+0) and the interrupted SP (+6) and SS (+10); there
// the saved DS and registers (34 bytes), then the processor's IP, CS and
// flags.
//
// exit or abort inside an interrupt (isr_leave): when every running entry
// interrupted the program's own code on its own stack, nothing but the
// program is cut short: every interrupt in service at the 8259 is ended, the
// stack goes back to where the outermost entry found it, with its flags, and
// the end runs from there as if the program had called it at the point the
// interrupt came. Otherwise DOS, the BIOS or someone else's handler lies
// under the entries, and the end cannot run there (DOS is not re-entrant,
// and that code would never finish): the innermost entry returns, its own
// interrupt ended first when a hardware interrupt entered it; a timer entry
// of the runtime's put ahead of vector 8 (end_tick) then has the other code
// run one instruction at a time (the trap flag, end_step on vector 1) from
// the next tick on, and the end runs at the first instruction of the
// program's own code, on its stack, with no entry running. Both vectors are
// recorded for the way out like any hook.
//
// An entry that a stub of the program's calls (the keyboard intercept's, the
// critical-error handler's: a near call just before the return address)
// counts as one that interrupted someone else's code: the BIOS or DOS called
// the stub.
#include "../hw.h"

extern "C" {
uint32_t leave_status, leave_then;  // the end asked for last: its status, its function
far_ptr end_prev8;                  // vector 8 before end_tick
uint8_t end_armed;                  // end_tick has an end to run
struct vector_hook end_hook8, end_hook1;
}

#define IDLE PLATFORM_STR(ISR_STACK_SIZE + ISR_BUDGET)
asm(R"(
    .pushsection .text
    .code16
# The frame at BX: ES:DI = the interrupted CS:IP, DX = CS.
frame_ret:
    movw 6(%bx), %di
    movw 10(%bx), %es
    lesw %es:34(%di), %di
    movw %es, %dx
    ret

# ZF set when the entry at BX was entered by an int instruction (in segment
# DX) whose vector holds that very entry (its call of the handler, just
# below its frame, returns isr_entry_back bytes into it): a hardware
# interrupt just after an int instruction entered another. Clobbers AX, DI,
# ES.
frame_by_int:
    call frame_ret
    cmpb $0xCD, %es:-2(%di)
    jne 1f
    movzbw %es:-1(%di), %di
    shlw $2, %di
    xorw %ax, %ax
    movw %ax, %es
    movw %cs, %ax
    cmpw %ax, %es:2(%di)
    jne 1f
    movw %es:(%di), %ax
    addw $isr_entry_back, %ax
    cmpw %ax, -4(%bx)
1:  ret

# EAX = 1 when every running entry was entered by an int instruction of the
# program's own code to a vector of the program's, else 0.
    .globl isr_called_from_program
isr_called_from_program:
    pushl %ebx
    pushl %edi
    pushw %es
    movw isr_frame, %bx
    xorl %ecx, %ecx
1:  cmpw $isr_stack + )" IDLE R"(, %bx
    je 2f
    call frame_by_int
    jne 3f
    movw %cs, %ax
    cmpw %ax, %dx
    jne 3f
    movw (%bx), %bx
    jmp 1b
2:  incw %cx
3:  movl %ecx, %eax
    popw %es
    popl %edi
    popl %ebx
    retl

# Every level in service ended, the slave 8259's first (IRQ 2 goes with the
# master's); then each back to its request register. Clobbers AX, CX, DX.
pic_end_all:
    movw $0xA0, %dx
1:  movb $8, %cl
2:  movb $0x0B, %al
    outb %al, %dx
    inb %dx, %al
    testb %al, %al
    jz 3f
    movb $0x20, %al
    outb %al, %dx
    decb %cl
    jnz 2b
3:  movb $0x0A, %al
    outb %al, %dx
    xorb $0x80, %dl
    cmpb $0x20, %dl
    je 1b
    ret

# isr_leave(status in EAX, then in EDX).
    .globl isr_leave
isr_leave:
    cmpl $isr_stack + )" IDLE R"(, isr_frame
    jne 1f
    jmp *%dx
1:  cli
    movl %eax, leave_status
    movl %edx, leave_then
    movw isr_frame, %bx
2:  call frame_ret
    movw %cs, %ax
    cmpw %ax, 10(%bx)
    jne defer
    cmpw %ax, %dx
    jne defer
    cmpb $0xE8, %es:-3(%di)
    je defer
    cmpw $isr_stack + )" IDLE R"(, (%bx)
    je 3f
    movw (%bx), %bx
    jmp 2b
3:  movl $isr_stack + )" IDLE R"(, isr_frame
    movw %ax, %es
    movzwl 6(%bx), %esp
    addw $38, %sp
# SS:SP at the interrupted flags of the program's own code, DS = ES = CS;
# end_tick disarmed, so that its ticks cut the end itself short no more.
end_here:
    movb $0, end_armed
    call pic_end_all
    popfw
    cld
    movl leave_status, %eax
    calll *leave_then

# end_tick ahead of vector 8, once; recorded for the way out.
defer:
    pushw %ds
    popw %es
    movb $1, end_armed
    cmpl $0, end_prev8
    jne 7f
    movb $8, %dl
    movw $end_tick, %si
    movw $end_hook8, %di
    call record_vector
    movl %eax, end_prev8
    movb $1, %dl
    movw $end_step, %si
    movw $end_hook1, %di
    call record_vector
7:
    movw isr_frame, %bx
    call frame_by_int
    je 4f
    call frame_ret
    movw %cs, %ax
    cmpw %ax, %dx
    jne 8f
    cmpb $0xE8, %es:-3(%di)
    je 4f
8:
    # Its own interrupt, the highest-priority level in service (with the
    # slave's when that is IRQ 2).
    movb $0x0B, %al
    outb %al, $0x20
    inb $0x20, %al
    movb %al, %ah
    movb $0x0A, %al
    outb %al, $0x20
    movb $0x20, %al
    testb $0x03, %ah
    jnz 5f
    testb $0x04, %ah
    jz 6f
    outb %al, $0xA0
6:  testb %ah, %ah
    jz 4f
5:  outb %al, $0x20
# The innermost entry's return, as its own code after the handler does it.
4:  movl isr_frame, %esp
    popl isr_frame
    popw %es
    lssl (%esp), %esp
    popw %ds
    popal
    iret

# Vector DL set to CS:SI, recorded in the hook at DI for the way out; EAX =
# what it held. Interrupts off. Clobbers BX, CX, DX.
record_vector:
    pushw %fs
    xorw %ax, %ax
    movw %ax, %fs
    movzbw %dl, %bx
    shlw $2, %bx
    pushl %fs:(%bx)
    movw %cs, %cx
    shll $16, %ecx
    movw %si, %cx
    movzwl %di, %eax
    calll hook_record
    popl %eax
    movw %si, %fs:(%bx)
    movw %cs, %fs:2(%bx)
    popw %fs
    ret

# Vector 8 while an end waits: the end runs at a tick that interrupted the
# program's own code; a tick that interrupted other code (DOS, the BIOS, a
# handler) has it run one instruction at a time (the trap flag, vector 1)
# until the program's own code runs again. Then on to the previous handler.
end_tick:
    pushw %ax
    pushw %bp
    movw %sp, %bp
    call end_try
    popw %bp
    popw %ax
    ljmpw *%cs:end_prev8

# Vector 1 while an end waits: after each instruction of the other code.
end_step:
    pushw %ax
    pushw %bp
    movw %sp, %bp
    call end_try
    popw %bp
    popw %ax
    iret

# BP at the saved BP, then AX, then the interrupted IP, CS and flags. With an
# end waiting, the interrupted code the program's own on its stack and no
# entry running: the end runs there, the trap flag off. Otherwise back, the
# trap flag on while an end waits, off once none does.
end_try:
    andb $0xFE, 9(%bp)
    cmpb $0, %cs:end_armed
    je 1f
    movw %cs, %ax
    cmpw %ax, 6(%bp)
    jne 2f
    pushw %bx
    movw %ss, %bx
    cmpw %ax, %bx
    popw %bx
    jne 2f
    cmpl $isr_stack + )" IDLE R"(, %cs:isr_frame
    jne 2f
    movw %ax, %ds
    movw %ax, %es
    leaw 8(%bp), %sp
    movzwl %sp, %esp
    jmp end_here
2:  orb $0x01, 9(%bp)
1:  ret
    .code16gcc
    .popsection
)");
