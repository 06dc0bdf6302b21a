# Hand-written keyboard handler, the yardstick for the library's kb_isr.
# Built twice from one macro: ref_basic and ref_ext (the E0h prefix variant).
#
# Rule followed, to be fair to the library:
# - saves all registers of the interrupted program on the interrupted stack:
#   the general registers in full 32-bit width (pushal) and DS, which it
#   loads;
# - around the callback also ES, and runs the callback as the library does:
#   DS = ES = SS = the program's segment, on a stack of its own with a clean
#   ESP, direction flag clear;
# - then the same work in the same order: interrupts on, one read of 60h,
#   table update of the variant, callback test, hard-abort test (vector
#   written with interrupts off, segment word first), chain by a far jump
#   with every register restored and interrupts off, otherwise acknowledge
#   on 61h, end of interrupt, iret.
# The harness loads it into the program's own segment, so that it calls the
# program's real callback with the program's data.

    .code16
    .text

.macro HANDLER name, ext
    .globl \name
\name:
    pushal
    pushw %ds
    movw %cs, %ax
    movw %ax, %ds
    sti
    inb $0x60, %al
.if \ext
    cmpb $0xE0, %al
    jne 1f
    movw $1, r_e0_pending
    jmp 4f
1:  movb $0x01, %ah                 # the bit this byte sets or clears
    cmpw $0, r_e0_pending
    je 2f
    movb $0x80, %ah
    movw $0, r_e0_pending
2:  movzbw %al, %bx
    andb $0x7F, %bl
    testb %al, %al
    js 3f
    orb %ah, r_key_down(%bx)
    orb %ah, r_key_latch(%bx)
    jmp 4f
3:  notb %ah
    andb %ah, r_key_down(%bx)
.else
    movzbw %al, %bx
    andb $0x7F, %bl
    testb %al, %al
    js 3f
    orb $0x01, r_key_down(%bx)
    orb $0x01, r_key_latch(%bx)
    jmp 4f
3:  andb $0xFE, r_key_down(%bx)
.endif
4:  cmpw $0, r_callback_enabled
    je 5f
    pushw %es
    movl %esp, r_saved_esp
    movw %ss, r_saved_ss
    movw %ds, %ax                   # the program's segment
    movw %ax, %es
    movw %ax, %ss
    movl $r_stack_top, %esp
    cld
    lcallw *r_user_callback
    lssl r_saved_esp, %esp
    popw %es
5:  cmpb $0, r_key_down+0x1D        # CTRL
    je 6f
    cmpb $0, r_key_down+0x38        # ALT
    je 6f
    movb r_key_down+0x53, %al       # DEL
    orb r_key_down+0x01, %al        # ESC
    jnz 7f
6:  cmpw $0, r_chain_to_bios
    je 8f
    cli
    popw %ds
    popal
    ljmpw *%cs:r_old_kbd_vector
7:  cli                             # hard abort: give vector 9 back
    movw r_old_kbd_vector+2, %ax
    movw r_old_kbd_vector, %bx
    movw r_zero, %ds
    movw %ax, 0x26
    movw %bx, 0x24
    movw %cs, %ax
    movw %ax, %ds
    sti
    movw $0, r_old_kbd_vector+2
    movw $0, r_old_kbd_vector
    movw $1, r_hard_abort
8:  inb $0x61, %al                  # acknowledge, end of interrupt
    movb %al, %ah
    orb $0x80, %al
    outb %al, $0x61
    movb %ah, %al
    outb %al, $0x61
    movb $0x20, %al
    outb %al, $0x20
    popw %ds
    popal
    iret
.endm

    HANDLER ref_basic, 0
    HANDLER ref_ext, 1

# Hand-written timer handler, the yardstick for the timer's (platform/dos/
# timer.cpp): the same rules for registers, segments and the callback's
# stack as above, and the work a game's own handler does at 1 kHz: the
# tick's clocks added to a 32-bit count, the BIOS's handler called as an
# interrupt when the count passes a multiple of 65536 (it sends the end of
# interrupt) or the end of interrupt sent, one callback's fraction of the
# tick added up (32-bit) and, when due, the callback called with
# interrupts on.
    .globl ref_timer
ref_timer:
    pushal
    pushw %ds
    movw %cs, %ax
    movw %ax, %ds
    movl rt_divisor, %eax
    addl %eax, rt_clocks
    movl rt_inc, %eax
    addl %eax, rt_acc
    movw rt_clocks+2, %ax
    cmpw rt_bios_tick, %ax
    je 1f
    movw %ax, rt_bios_tick
    pushfw
    lcallw *rt_old_timer
    jmp 2f
1:  movb $0x20, %al
    outb %al, $0x20
2:  movl rt_acc, %eax
    cmpl rt_den, %eax
    jb 3f
    subl rt_den, %eax
    movl %eax, rt_acc
    pushw %es
    movl %esp, rt_saved_esp
    movw %ss, rt_saved_ss
    movw %ds, %ax
    movw %ax, %es
    movw %ax, %ss
    movl $r_stack_top, %esp
    cld
    sti
    lcallw *rt_callback
    cli
    lssl rt_saved_esp, %esp
    popw %es
3:  popw %ds
    popal
    iret

    .data
    .globl rt_divisor, rt_clocks, rt_bios_tick, rt_inc, rt_acc, rt_den, rt_old_timer, rt_callback
    .p2align 2
rt_divisor:         .long 0
rt_clocks:          .long 0
rt_inc:             .long 0
rt_acc:             .long 0
rt_den:             .long 0
rt_old_timer:       .long 0
rt_callback:        .long 0
rt_saved_esp:       .long 0
rt_saved_ss:        .word 0
rt_bios_tick:       .word 0

    .globl r_hard_abort, r_chain_to_bios, r_callback_enabled, r_old_kbd_vector
    .globl r_user_callback, r_e0_pending, r_key_latch, r_key_down
    .p2align 2
r_old_kbd_vector:   .long 0
r_user_callback:    .long 0
r_saved_esp:        .long 0
r_saved_ss:         .word 0
r_hard_abort:       .word 0
r_chain_to_bios:    .word 0
r_callback_enabled: .word 0
r_e0_pending:       .word 0
r_zero:             .word 0
r_key_latch:        .fill 128, 1, 0
r_key_down:         .fill 128, 1, 0
    .p2align 2
r_stack:            .fill 256, 1, 0
r_stack_top:
