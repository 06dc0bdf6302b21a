// Real-mode implementation of the hardware interface (included by platform/hw.h).
// Code is compiled by g++ -m16: 32-bit registers and addressing in real mode,
// CS = DS = ES = SS in a .COM program.
#ifndef PLATFORM_DOS_HW_DOS_H
#define PLATFORM_DOS_HW_DOS_H

#include <stdint.h>

static inline __attribute__((always_inline)) uint8_t inb(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

static inline __attribute__((always_inline)) void outb(uint16_t port, uint8_t v)
{
    asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port));
}

static inline __attribute__((always_inline)) void irq_disable(void) { asm volatile("cli" ::: "memory"); }
static inline __attribute__((always_inline)) void irq_enable(void) { asm volatile("sti" ::: "memory"); }

static inline __attribute__((always_inline)) uint16_t irq_save(void)
{
    uint32_t f;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(f) : : "memory");
    return (uint16_t)f;
}

static inline __attribute__((always_inline)) void irq_restore(uint16_t f)
{
    if (f & 0x200)
        asm volatile("sti" ::: "memory");
}

// FS may be the interrupted program's: kept as it was.
#define vector_write(n, seg, off)                                                      \
    asm volatile("pushw %%fs\n\tpushw $0\n\tpopw %%fs\n\tmovw %w1, %%fs:%c0+2\n\t" \
                 "movw %w2, %%fs:%c0\n\tpopw %%fs"                                       \
                 : : "i"((n) * 4), "r"((uint16_t)(seg)), "r"((uint16_t)(off)) : "memory")

static inline __attribute__((always_inline)) uint8_t peekb(uint16_t seg, uint16_t off)
{
    uint8_t v;
    asm volatile("pushw %%fs\n\tmovw %w1, %%fs\n\tmovb %%fs:(%k2), %0\n\tpopw %%fs"
                 : "=q"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}

static inline __attribute__((always_inline)) uint16_t peekw(uint16_t seg, uint16_t off)
{
    uint16_t v;
    asm volatile("pushw %%fs\n\tmovw %w1, %%fs\n\tmovw %%fs:(%k2), %0\n\tpopw %%fs"
                 : "=r"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}

static inline __attribute__((always_inline)) void pokeb(uint16_t seg, uint16_t off, uint8_t v)
{
    asm volatile("pushw %%fs\n\tmovw %w0, %%fs\n\tmovb %b2, %%fs:(%k1)\n\tpopw %%fs"
                 : : "r"(seg), "r"((uint32_t)off), "q"(v) : "memory");
}

static inline __attribute__((always_inline)) uint16_t code_seg(void)
{
    uint16_t s;
    asm("movw %%cs, %0" : "=r"(s));
    return s;
}

// Far call through the pointer where it is stored; the callee is a
// FAR_FUNCTION thunk, which preserves what GCC's calling convention preserves.
// The interrupt entry loads only DS; the callee, being GCC code, also gets
// ES = DS and the direction flag clear.
static inline __attribute__((always_inline)) void call_far(const volatile far_ptr &fn)
{
    // Called through a register holding the pointer's address, so that the
    // stack pointer moved by the pushes does not matter.
    const volatile far_ptr *where = &fn;
    asm volatile("pushw %%es\n\tpushw %%ds\n\tpopw %%es\n\tcld\n\tlcallw *(%k0)\n\tpopw %%es"
                 : "+a"(where) : : "ecx", "edx", "memory", "cc");
}

extern "C" far_ptr getvect(uint8_t n);
extern "C" void setvect(uint8_t n, far_ptr handler);
// The argument comes in EAX (-mregparm=3).
extern "C" __attribute__((noreturn, regparm(3))) void chain_to_handler(far_ptr handler);

// Installs the program's console-break policy in vector 23h (done at start-up).
void break_handler_install(void);

// The interrupt entry (see platform/dos/isr.cpp for the stack it runs on):
// every general register and DS saved on the interrupted stack, DS loaded; the
// first entry (not a nested one) keeps the interrupted SS:ESP and moves to the
// program's own stack, since GCC's code needs SS = DS and a clean ESP; then
// `void name()`, and back with iret. The function runs with ES, FS, GS and the
// direction flag as they were, so it must use no string instruction
// (call_far sets ES and the flag up for a callback).
#define INTERRUPT_HANDLER(name)                                                   \
    extern "C" void name(void);                                                   \
    extern "C" char name##_entry[];                                               \
    asm(".pushsection .text\n.code16\n.globl " #name "_entry\n" #name "_entry:\n"  \
        "\tpushal\n\tpushw %ds\n\tmovw %cs, %ax\n\tmovw %ax, %ds\n"                 \
        "\tcmpw $0, isr_depth\n\tjne 1f\n"                                           \
        "\tmovl %esp, isr_saved\n\tmovw %ss, isr_saved+4\n"                     \
        "\tmovw %ax, %ss\n\tmovl $isr_stack+1024, %esp\n"                             \
        "1:\tincw isr_depth\n\tmovl %esp, isr_frame\n\tcalll " #name "\n"            \
        "\tcli\n\tdecw isr_depth\n\tjnz 2f\n\tlssl isr_saved, %esp\n"            \
        "2:\tpopw %ds\n\tpopal\n\tiret\n.code16gcc\n.popsection\n");                \
    extern "C" void name(void)

#define INTERRUPT_ADDR(name) make_far(code_seg(), (uint16_t)(uintptr_t)name##_entry)

// A far entry for a near GCC function: near call, then far return.
#define FAR_FUNCTION(name)                                                       \
    extern "C" void name(void);                                                  \
    extern "C" char name##_far[];                                                \
    asm(".pushsection .text\n.code16\n.globl " #name "_far\n" #name "_far:\n"     \
        "\tcalll " #name "\n\tlretw\n.code16gcc\n.popsection\n");                \
    extern "C" void name(void)

#define FAR_ADDR(name) make_far(code_seg(), (uint16_t)(uintptr_t)name##_far)

#endif
