// Running another program from a test program of ours (QEMUCTL, TEE): DOS's
// EXEC (int 21h function 4Bh, AL = 0) with the caller's environment, a
// command tail and the caller's FCBs, and the memory it needs freed first.
// Included by one source file of a program.
#ifndef TESTS_DOS_DOSEXEC_H
#define TESTS_DOS_DOSEXEC_H

#include <stdint.h>
#include "../../platform/console.h"
#include "../../platform/hw.h"

// Where SP is kept across EXEC: in the code segment, which is all that is
// sure to be right when DOS returns.
asm(R"(
    .pushsection .text
    .code16
dos_exec_sp:
    .word 0
    .code16gcc
    .popsection
)");

// The EXEC parameter block.
struct __attribute__((packed)) exec_block {
    uint16_t env;  // 0: a copy of ours
    uint16_t tail_off, tail_seg;
    uint16_t fcb1_off, fcb1_seg;
    uint16_t fcb2_off, fcb2_seg;
};

// Keeps this program's 64 KB (its stack is at the top) and gives the rest of
// its memory back, for the program EXEC loads.
static inline void dos_keep_64k(void)
{
    struct biosregs r = {};
    r.ax = 0x4A00;
    r.bx = 0x1000;
    int86(0x21, &r, &r);
}

// Runs `path` with `tail` (length byte, text, CR). DOS may return from EXEC
// with any register changed: SS:SP are put back from the code segment, the
// rest from the stack. Returns DOS's error code, or 0.
static uint16_t dos_exec(const char *path, const char *tail)
{
    static exec_block block;
    const uint16_t seg = code_seg();
    block.tail_off = (uint16_t)(uintptr_t)tail;
    block.tail_seg = seg;
    block.fcb1_off = 0x5C;
    block.fcb1_seg = seg;
    block.fcb2_off = 0x6C;
    block.fcb2_seg = seg;
    uint32_t ax = 0x4B00, bx = (uint16_t)(uintptr_t)&block;
    uint8_t failed;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tpushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\t"
                 "movw %%sp, %%cs:dos_exec_sp\n\t"
                 "int $0x21\n\t"
                 "cli\n\tmovw %%cs, %%bx\n\tmovw %%bx, %%ss\n\tmovzwl %%cs:dos_exec_sp, %%esp\n\tsti\n\t"
                 "popl %%edi\n\tpopl %%esi\n\tpopl %%ebp\n\tpopw %%es\n\tpopw %%ds\n\t"
                 "setc %b[failed]"
                 : "+a"(ax), "+b"(bx), [failed] "=c"(failed)
                 : "d"((uint16_t)(uintptr_t)path)
                 : "memory", "cc");
    return failed ? (uint16_t)ax : 0;
}

#endif
