// TEE FILE PROG [ARGS]: runs PROG with the command tail ARGS and ends with its
// exit status; whatever PROG writes to standard output through DOS (function
// 40h on handle 1, 02h, 06h but its input, 09h) goes on to the screen as
// always and is also appended to FILE. The runner takes a program's whole
// standard output this way while the program's screen stays what it is.
//
// The copy is written from inside the hook of interrupt 21h, before the call
// goes on to DOS, through the handle FILE has here: PROG inherits it (EXEC
// copies the handle table), so the write needs no switch of the current PSP.
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

asm(R"(
    .pushsection .text
    .code16
    .globl tee_int21
tee_int21:
    cmpb $0x40, %ah
    jne 2f
    cmpw $1, %bx
    jne 9f
    jcxz 9f
    pushw %ax
    pushw %bx
    movw %cs:tee_handle, %bx
    int $0x21
    popw %bx
    popw %ax
    jmp 9f
2:  cmpb $0x02, %ah
    je 6f
    cmpb $0x06, %ah
    jne 3f
    cmpb $0xFF, %dl
    je 9f
    jmp 6f
3:  cmpb $0x09, %ah
    jne 9f
    pushf
    pushw %ax
    pushw %bx
    pushw %cx
    pushw %di
    pushw %es
    pushw %ds
    popw %es
    movw %dx, %di
    movb $'$', %al
    movw $0xFFFF, %cx
    cld
    repne scasb
    notw %cx
    decw %cx
    jcxz 4f
    movw %cs:tee_handle, %bx
    movb $0x40, %ah
    int $0x21
4:  popw %es
    popw %di
    popw %cx
    popw %bx
    popw %ax
    popf
    jmp 9f
6:  pushw %ax
    pushw %bx
    pushw %cx
    pushw %dx
    pushw %ds
    movb %dl, %cs:tee_char
    pushw %cs
    popw %ds
    movw $tee_char, %dx
    movw $1, %cx
    movw %cs:tee_handle, %bx
    movb $0x40, %ah
    int $0x21
    popw %ds
    popw %dx
    popw %cx
    popw %bx
    popw %ax
9:  ljmp *%cs:tee_old21
    .globl tee_old21, tee_handle
tee_old21:
    .long 0
tee_handle:
    .word 0
tee_char:
    .byte 0
exec_sp:
    .word 0
    .code16gcc
    .popsection
)");
extern "C" char tee_int21[];
extern "C" volatile far_ptr tee_old21;
extern "C" volatile uint16_t tee_handle;

// The EXEC parameter block (int 21h function 4Bh, AL = 0).
struct __attribute__((packed)) exec_block {
    uint16_t env;  // 0: a copy of ours
    uint16_t tail_off, tail_seg;
    uint16_t fcb1_off, fcb1_seg;
    uint16_t fcb2_off, fcb2_seg;
};

static char file[128];
static char path[128];
static char tail[128];  // length byte, text, CR
static exec_block block;

// DOS may return from EXEC with any register changed: SS:SP are put back from
// the code segment, the rest from the stack. Returns DOS's error code, or 0.
static uint16_t exec(void)
{
    uint32_t ax = 0x4B00, bx = (uint16_t)(uintptr_t)&block;
    uint8_t failed;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tpushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\t"
                 "movw %%sp, %%cs:exec_sp\n\t"
                 "int $0x21\n\t"
                 "cli\n\tmovw %%cs, %%bx\n\tmovw %%bx, %%ss\n\tmovzwl %%cs:exec_sp, %%esp\n\tsti\n\t"
                 "popl %%edi\n\tpopl %%esi\n\tpopl %%ebp\n\tpopw %%es\n\tpopw %%ds\n\t"
                 "setc %b[failed]"
                 : "+a"(ax), "+b"(bx), [failed] "=c"(failed)
                 : "d"((uint16_t)(uintptr_t)path)
                 : "memory", "cc");
    return failed ? (uint16_t)ax : 0;
}

// The next word of the command tail from i into out (NUL-terminated); the
// index after it.
static uint16_t word(uint16_t i, uint16_t end, char *out, uint16_t size)
{
    while (i < end && psp_byte(i) == ' ')
        ++i;
    uint16_t n = 0;
    while (i < end && psp_byte(i) != ' ' && n + 1u < size)
        out[n++] = (char)psp_byte(i++);
    out[n] = 0;
    return i;
}

int main()
{
    const uint16_t end = (uint16_t)(0x81 + psp_byte(0x80));
    uint16_t i = word(0x81, end, file, sizeof file);
    i = word(i, end, path, sizeof path);
    if (!file[0] || !path[0]) {
        fputs("usage: TEE FILE PROG [ARGS]\n", stderr);
        return 255;
    }
    // The tail as the shell would give it: what follows the name, its
    // leading blank included.
    uint16_t n = 0;
    while (i < end && n + 2u < sizeof tail)
        tail[1 + n++] = (char)psp_byte(i++);
    tail[0] = (char)n;
    tail[1 + n] = '\r';

    struct biosregs r = {};
    r.ax = 0x3C00;  // create FILE
    r.dx = (uint16_t)(uintptr_t)file;
    int86(0x21, &r, &r);
    if (r.cflag) {
        fputs("TEE: cannot create the file\n", stderr);
        return 255;
    }
    tee_handle = r.ax;

    const uint16_t seg = code_seg();
    block.tail_off = (uint16_t)(uintptr_t)tail;
    block.tail_seg = seg;
    block.fcb1_off = 0x5C;
    block.fcb1_seg = seg;
    block.fcb2_off = 0x6C;
    block.fcb2_seg = seg;

    // Keep this program's 64 KB (its stack is at the top), free the rest.
    r = {};
    r.ax = 0x4A00;
    r.bx = 0x1000;
    int86(0x21, &r, &r);

    tee_old21 = getvect(0x21);
    setvect(0x21, make_far(seg, (uint16_t)(uintptr_t)tee_int21));
    const uint16_t err = exec();
    setvect(0x21, tee_old21);

    r = {};
    r.ax = 0x3E00;
    r.bx = tee_handle;
    int86(0x21, &r, &r);
    if (err) {
        fputs("TEE: cannot run the program\n", stderr);
        return 255;
    }
    r = {};
    r.ax = 0x4D00;
    int86(0x21, &r, &r);
    return r.ax & 0xFF;
}
