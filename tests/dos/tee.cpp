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
#include "dosexec.h"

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
    .code16gcc
    .popsection
)");
extern "C" char tee_int21[];
extern "C" volatile far_ptr tee_old21;
extern "C" volatile uint16_t tee_handle;

static char file[128];
static char path[128];
static char tail[128];  // length byte, text, CR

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
    dos_keep_64k();

    tee_old21 = getvect(0x21);
    setvect(0x21, make_far(seg, (uint16_t)(uintptr_t)tee_int21));
    const uint16_t err = dos_exec(path, tail);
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
