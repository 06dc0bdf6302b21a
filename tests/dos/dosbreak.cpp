// Console break the way DOS and a PC BIOS raise it, for DOSBox, whose DOS
// never issues interrupt 23h and whose BIOS ignores CTRL+BREAK. The end-to-end
// tests load it before a program, so that the program's own break handler is
// reached on the real path: from inside a DOS call, while the keyboard
// handler is hooked.
//   DOSBREAK    stays resident with two hooks:
//               int 9, in front of the BIOS (as part of it): CTRL with Pause
//                 (E1h 1Dh 45h) or with Break (E0h 46h) sets the BIOS break
//                 flag (40:71h bit 7) and calls int 1Bh;
//               int 21h: before a character function that checks for a break
//                 (01h to 0Ch, but not 06h and 07h), a pending break (the BIOS
//                 flag, or CTRL-C next in the keyboard buffer as int 16h
//                 function 01h shows it) is taken: flag cleared, keyboard
//                 buffer flushed, "^C" CR LF written, int 23h issued. If the
//                 handler returns with iret, or with retf and the carry clear,
//                 the function goes on; retf with the carry set ends the
//                 program (function 4Ch).
//   DOSBREAK r  prints "breaks N hooked N returned N ctrlbreak N": breaks
//               raised, those raised while vector 9 pointed elsewhere than this
//               program's hook (another handler in front), those after which
//               the program carried on, CTRL+BREAKs seen.
// The counts live in the BIOS inter-application area (40:F0h), so the report
// needs nothing of the resident copy.
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

asm(R"(
    .pushsection .text
    .code16
    .globl brk_int9, brk_int21, brk_old9, brk_old21
brk_old9:   .long 0
brk_old21:  .long 0
brk_last:   .word 0        # the last two bytes from port 60h (low: the latest)
brk_sp:     .word 0        # SP before int 23h
brk_flags:  .word 0

brk_int9:
    pushw %ax
    pushw %bx
    pushw %ds
    inb $0x60, %al
    movw %cs:brk_last, %bx
    cmpb $0x45, %al
    jne 1f
    cmpw $0xE11D, %bx
    je 2f
    jmp 3f
1:  cmpb $0x46, %al
    jne 3f
    cmpb $0xE0, %bl
    jne 3f
2:  pushw $0x40
    popw %ds
    testb $0x04, 0x17      # CTRL down
    jz 3f
    orb $0x80, 0x71
    incw 0xF4
    int $0x1B
3:  movb %bl, %bh
    movb %al, %bl
    movw %bx, %cs:brk_last
    popw %ds
    popw %bx
    popw %ax
    ljmpw *%cs:brk_old9

brk_int21:
    cmpb $0x01, %ah
    jb 9f
    cmpb $0x0C, %ah
    ja 9f
    cmpb $0x06, %ah
    je 9f
    cmpb $0x07, %ah
    je 9f
    pushw %ax
    pushw %ds
    pushw $0x40
    popw %ds
    testb $0x80, 0x71
    jnz 1f
    movb $0x01, %ah
    int $0x16              # ZF clear: AL is the next character
    jz 8f
    cmpb $0x03, %al
    jne 8f
1:  andb $0x7F, 0x71
2:  movb $0x01, %ah
    int $0x16
    jz 3f
    movb $0x00, %ah
    int $0x16
    jmp 2b
3:  movb $'^', %al
    int $0x29
    movb $'C', %al
    int $0x29
    movb $0x0D, %al
    int $0x29
    movb $0x0A, %al
    int $0x29
    incw 0xF0
    xorw %ax, %ax          # vector 9 not ours: a program has hooked it
    pushw %ds
    movw %ax, %ds
    movw $brk_int9, %ax
    cmpw %ax, 0x24
    jne 4f
    movw %cs, %ax
    cmpw %ax, 0x26
4:  popw %ds
    je 4f
    incw 0xF6
4:  popw %ds
    popw %ax
    movw %sp, %cs:brk_sp
    int $0x23
    pushfw                 # the flags the handler returned with
    popw %cs:brk_flags
    cmpw %cs:brk_sp, %sp
    je 5f                  # iret: the frame of int is gone
    addw $2, %sp           # retf: drop the flags that int pushed
    testb $0x01, %cs:brk_flags
    jnz 6f                 # with the carry set: end the program
5:  pushw %ds
    pushw $0x40
    popw %ds
    incw 0xF2
    popw %ds
    jmp 9f
6:  movw $0x4C00, %ax
    jmp 9f
8:  popw %ds
    popw %ax
9:  ljmpw *%cs:brk_old21
    .code16gcc
    .popsection
)");

extern "C" {
extern char brk_int9[], brk_int21[], __image_end[];
extern far_ptr brk_old9, brk_old21;
}

static void pokew40(uint16_t off, uint16_t v)
{
    asm volatile("movw $0x40, %%ax\n\tmovw %%ax, %%fs\n\tmovw %w1, %%fs:(%k0)" : : "r"((uint32_t)off), "r"(v) : "eax", "memory");
}

static uint16_t peekw40(uint16_t off) { return peekw(0x40, off); }

int main()
{
    const char mode = command_letter();
    if (mode == 'r') {
        printf("breaks %u hooked %u returned %u ctrlbreak %u\n", peekw40(0xF0), peekw40(0xF6), peekw40(0xF2),
               peekw40(0xF4));
        return 0;
    }
    if (mode != 0) {
        fputs("usage: DOSBREAK [r]\n", stderr);
        return 2;
    }
    pokew40(0xF0, 0);
    pokew40(0xF2, 0);
    pokew40(0xF4, 0);
    pokew40(0xF6, 0);
    brk_old9 = getvect(9);
    brk_old21 = getvect(0x21);
    setvect(9, make_far(code_seg(), (uint16_t)(uintptr_t)brk_int9));
    setvect(0x21, make_far(code_seg(), (uint16_t)(uintptr_t)brk_int21));
    // Straight to handle 1: the stream's buffer would never be written out.
    static const char msg[] = "DOSBREAK resident\r\n";
    asm volatile("int $0x21" : : "a"((uint16_t)0x4000), "b"((uint16_t)1), "c"((uint16_t)(sizeof msg - 1)),
                 "d"((uint16_t)(uintptr_t)msg) : "memory", "cc");
    // Keep the PSP and the image (the hooks and their data); the stack and
    // the zeroed data are not needed once resident.
    const uint16_t paras = (uint16_t)(((uintptr_t)__image_end + 15) >> 4);
    asm volatile("int $0x21" : : "a"((uint16_t)0x3100), "d"(paras));
    return 1;
}
