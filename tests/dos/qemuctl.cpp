// The run's signals to QEMU, for the end-to-end runner on FreeDOS.
//   QEMUCTL m TEXT         writes TEXT and a line end to the debug console
//                          (port E9h, a file on the host): the runner sees how
//                          far the batch has got.
//   QEMUCTL r PROG [ARGS]  runs PROG with the command tail ARGS and ends with
//                          its exit status. Writes "start" to the debug console
//                          right before, "end TYPE STATUS" after (TYPE as int
//                          21h function 4Dh gives it: 0 normal, 1 console
//                          break, 2 critical error, 3 resident). A console
//                          break ends PROG as DOS would, but through a handler
//                          of this program, so that the shell never learns of
//                          it and never asks whether to end the batch file.
//   QEMUCTL g PROG [ARGS]  as r, for a debugger on QEMU's gdb server (the
//                          runner's gdbproxy.py): first writes "gate SEG OFF
//                          PSP SDASEG SDAOFF" (the byte it waits on, its own
//                          PSP, DOS's swappable data area, whose word at 10h
//                          is the current PSP) and waits until the debugger
//                          sets that byte, having set a watch on the current
//                          PSP to find the program's segment when DOS loads it.
//   QEMUCTL x              writes DOS's buffers out to the disk (int 21h
//                          function 0Dh), then EXIT_CODE to port F4h
//                          (isa-debug-exit): QEMU ends at once, with status
//                          (EXIT_CODE << 1) | 1. Bochs has no such device:
//                          before it, the bytes of "Shutdown" go one by one to
//                          port 8900h, Bochs's shutdown port, which ends it
//                          (QEMU has nothing at 8900h and ignores them).
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"
#include "dosexec.h"

static constexpr uint16_t DEBUGCON = 0xE9;
static constexpr uint16_t DEBUG_EXIT = 0xF4;
static constexpr uint8_t EXIT_CODE = 0x20;  // QEMU's status 65: the run's own end
static constexpr uint16_t BOCHS_SHUTDOWN = 0x8900;

static void debug_text(const char *s)
{
    while (*s)
        outb(DEBUGCON, (uint8_t)*s++);
}

static void debug_number(uint16_t n)
{
    char digits[6];
    int i = 0;
    do
        digits[i++] = (char)('0' + n % 10);
    while ((n /= 10) != 0);
    while (i)
        outb(DEBUGCON, (uint8_t)digits[--i]);
}

// Interrupt 23h while PROG runs: end it, as DOS's own default does (retf with
// the carry set).
asm(R"(
    .pushsection .text
    .code16
    .globl qemuctl_break
qemuctl_break:
    stc
    lret
    .code16gcc
    .popsection
)");
extern "C" char qemuctl_break[];

static volatile uint8_t gate = 0;  // set by the debugger through QEMU

// Says where the gate and DOS's current PSP are, then waits at the gate.
static void wait_for_debugger(void)
{
    uint16_t sda_seg, sda_off;
    asm volatile("pushw %%ds\n\tint $0x21\n\tmovw %%ds, %%ax\n\tpopw %%ds"
                 : "=a"(sda_seg), "=S"(sda_off) : "a"((uint16_t)0x5D06)
                 : "ebx", "ecx", "edx", "memory", "cc");
    const uint16_t seg = code_seg();
    debug_text("gate ");
    debug_number(seg);
    debug_text(" ");
    debug_number((uint16_t)(uintptr_t)&gate);
    debug_text(" ");
    debug_number(seg);
    debug_text(" ");
    debug_number(sda_seg);
    debug_text(" ");
    debug_number(sda_off);
    debug_text("\n");
    while (!gate) {
    }
}

static char path[128];
static char tail[128];  // length byte, text, CR

static int run_program(bool debugged)
{
    const uint16_t end = (uint16_t)(0x81 + psp_byte(0x80));
    uint16_t i = 0x81;
    while (i < end && psp_byte(i) == ' ')
        ++i;
    ++i;  // the mode letter
    while (i < end && psp_byte(i) == ' ')
        ++i;
    uint16_t n = 0;
    while (i < end && psp_byte(i) != ' ' && n + 1u < sizeof path)
        path[n++] = (char)psp_byte(i++);
    path[n] = 0;
    if (!n) {
        fputs("usage: QEMUCTL r|g PROG [ARGS]\n", stderr);
        return 2;
    }
    // The tail as the shell would give it: what follows the name, its
    // leading blank included.
    n = 0;
    while (i < end && n + 2u < sizeof tail)
        tail[1 + n++] = (char)psp_byte(i++);
    tail[0] = (char)n;
    tail[1 + n] = '\r';

    const uint16_t seg = code_seg();
    dos_keep_64k();
    setvect(0x23, make_far(seg, (uint16_t)(uintptr_t)qemuctl_break));

    if (debugged)
        wait_for_debugger();
    debug_text("start\n");
    const uint16_t err = dos_exec(path, tail);
    if (err) {
        debug_text("exec failed ");
        debug_number(err);
        debug_text("\n");
        fputs("QEMUCTL: cannot run the program\n", stderr);
        return 255;
    }
    struct biosregs r = {};
    r.ax = 0x4D00;
    int86(0x21, &r, &r);
    debug_text("end ");
    debug_number((uint16_t)(r.ax >> 8));
    debug_text(" ");
    debug_number((uint16_t)(r.ax & 0xFF));
    debug_text("\n");
    return r.ax & 0xFF;
}

int main()
{
    const char mode = command_letter();
    if (mode == 'm') {
        const uint16_t end = (uint16_t)(0x81 + psp_byte(0x80));
        uint16_t i = 0x81;
        while (i < end && psp_byte(i) == ' ')
            ++i;
        ++i;  // the mode letter
        if (i < end && psp_byte(i) == ' ')
            ++i;
        for (; i < end; ++i)
            outb(DEBUGCON, psp_byte(i));
        outb(DEBUGCON, '\n');
        return 0;
    }
    if (mode == 'r' || mode == 'g')
        return run_program(mode == 'g');
    if (mode == 'x') {
        struct biosregs r = {};
        r.ax = 0x0D00;
        int86(0x21, &r, &r);
        for (const char *s = "Shutdown"; *s; ++s)
            outb(BOCHS_SHUTDOWN, (uint8_t)*s);
        outb(DEBUG_EXIT, EXIT_CODE);
        // Not reached under QEMU nor Bochs; elsewhere the ports mean nothing.
        fputs("QEMUCTL: no isa-debug-exit device nor shutdown port\n", stderr);
        return 1;
    }
    fputs("usage: QEMUCTL m TEXT | r|g PROG [ARGS] | x\n", stderr);
    return 2;
}
