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

// Interrupts on and the processor halted until the next one: sti holds
// interrupts off for one more instruction, so none can come between the
// caller's last test (made with interrupts off) and the hlt.
static inline __attribute__((always_inline)) void irq_enable_halt(void) { asm volatile("sti\n\thlt" ::: "memory"); }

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

static inline __attribute__((always_inline)) void vector_set(uint8_t n, far_ptr p)
{
    asm volatile("pushw %%fs\n\tpushw $0\n\tpopw %%fs\n\tmovw %w1, %%fs:2(%k0)\n\t"
                 "movw %w2, %%fs:(%k0)\n\tpopw %%fs"
                 : : "r"((uint32_t)n * 4), "r"(far_seg(p)), "r"(far_off(p)) : "memory");
}

// The master 8259's in-service register (OCW3 0Bh), then back to the request
// register as the BIOS leaves it; call with interrupts off.
static inline __attribute__((always_inline)) uint8_t pic_in_service(void)
{
    outb(0x20, 0x0B);
    const uint8_t v = inb(0x20);
    outb(0x20, 0x0A);
    return v;
}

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
// Called from the interrupt entry's function, which already has ES = DS and
// the direction flag clear.
static inline __attribute__((always_inline)) void call_far(const volatile far_ptr *fn)
{
    // Called through a register holding the pointer's address, so that the
    // stack pointer moved by the pushes does not matter.
    const volatile far_ptr *where = fn;
    asm volatile("lcallw *(%k0)" : "+a"(where) : : "ecx", "edx", "memory", "cc");
}

// Around a software interrupt: the registers GCC's code relies on that a BIOS
// or DOS may change (ES, DS, EBP, the direction flag). ES:BP results are read
// inside the asm, before SWINT_AFTER.
#define SWINT_BEFORE "pushw %%es\n\tpushw %%ds\n\tpushl %%ebp\n\t"
#define SWINT_AFTER "\n\tpopl %%ebp\n\tpopw %%ds\n\tpopw %%es\n\tcld"
#define SWINT(n) SWINT_BEFORE "int $" #n SWINT_AFTER

// A byte of the BIOS data area (0040:off), reached through segment 0 so that
// one segment register does for it and the vector table; FS is kept.
// bda_modify keeps the bits of `keep` and sets those of `set` in one step.
static inline __attribute__((always_inline)) uint8_t bda_read(uint16_t off)
{
    uint8_t v;
    asm volatile("pushw %%fs\n\tpushw $0\n\tpopw %%fs\n\tmovb %%fs:%c1, %0\n\tpopw %%fs"
                 : "=q"(v) : "i"(0x400 + off) : "memory");
    return v;
}

static inline __attribute__((always_inline)) void bda_modify(uint16_t off, uint8_t keep, uint8_t set)
{
    asm volatile("pushw %%fs\n\tpushw $0\n\tpopw %%fs\n\tandb %b0, %%fs:%c2\n\t"
                 "orb %b1, %%fs:%c2\n\tpopw %%fs"
                 : : "q"(keep), "q"(set), "i"(0x400 + off) : "memory");
}

static inline __attribute__((always_inline)) void bda_toggle2(uint16_t a, uint8_t x, uint16_t b, uint8_t y)
{
    asm volatile("pushw %%fs\n\tpushw $0\n\tpopw %%fs\n\tpushfw\n\tcli\n\txorb %b0, %%fs:%c2\n\t"
                 "xorb %b1, %%fs:%c3\n\tpopfw\n\tpopw %%fs"
                 : : "q"(x), "q"(y), "i"(0x400 + a), "i"(0x400 + b) : "memory");
}

PLATFORM_EXTERN_C far_ptr getvect(uint8_t n);
PLATFORM_EXTERN_C void setvect(uint8_t n, far_ptr handler);
// The argument comes in EAX (-mregparm=3).
PLATFORM_EXTERN_C __attribute__((noreturn, regparm(3))) void chain_to_handler(far_ptr handler);

#ifdef __cplusplus
// Installs the program's console-break policy in vector 23h (done at start-up).
void break_handler_install(void);
#endif

// The interrupt entry (see platform/dos/isr.cpp for the stacks it runs on):
// every general register and DS saved on the interrupted stack (34 bytes), DS
// loaded; an entry that finds SS elsewhere than the program's segment (DOS or
// the BIOS on a stack of its own) moves to a stack of the program's own, since
// GCC's code needs SS = DS and a clean ESP: ISR_BUDGET bytes below the frame
// of the innermost entry still running, or the top of isr_stack when none is;
// one that finds SS there stays on it with the high word of ESP cleared. The
// interrupted SS:ESP, ES and the outer entry's frame address are kept on the
// stack the handler runs on, and isr_frame points there while it runs; ES =
// DS and the direction flag is clear, as GCC's code expects. Then `void
// name()`, which returns with interrupts disabled (the end of interrupt is its
// last act), and back with iret. Entered with interrupts disabled, as the
// processor does for an interrupt. .Lname_back is where the call of `name`
// returns, the same distance into every entry (isr_entry_back, from
// platform/dos/start.cpp): the return address just below an entry's frame
// names the entry (platform/dos/isrexit.cpp).
#define ISR_STACK_SIZE 2048
PLATFORM_EXTERN_C uint8_t isr_stack[];
// The innermost running entry's frame; ISR_IDLE_FRAME when none runs.
PLATFORM_EXTERN_C volatile uint32_t isr_frame;
#define PLATFORM_STR_(x) #x
#define PLATFORM_STR(x) PLATFORM_STR_(x)
#define ISR_BUDGET 256
#define ISR_IDLE_FRAME ((uint32_t)(uintptr_t)isr_stack + ISR_STACK_SIZE + ISR_BUDGET)
#define INTERRUPT_HANDLER(name)                                                   \
    PLATFORM_EXTERN_C void name(void);                                            \
    PLATFORM_EXTERN_C char name##_entry[];                                        \
    asm(".pushsection .text\n.code16\n.globl " #name "_entry\n" #name "_entry:\n"  \
        "\tpushal\n\tpushw %ds\n\tmovw %cs, %ax\n\tmovw %ax, %ds\n"                 \
        "\tmovw %ss, %bx\n\tmovl %esp, %edx\n\tcmpw %ax, %bx\n\tje 2f\n"             \
        "\tmovw %ax, %ss\n\tmovl isr_frame, %esp\n\tsubl $" PLATFORM_STR(ISR_BUDGET) ", %esp\n" \
        "1:\tpushw %bx\n\tpushl %edx\n\tpushw %es\n\tmovw %ax, %es\n\tcld\n"           \
        "\tpushl isr_frame\n\tmovl %esp, isr_frame\n\tcalll " #name "\n"              \
        ".L" #name "_back:\n"                                                          \
        "\tpopl isr_frame\n\tpopw %es\n\tlssl (%esp), %esp\n\tpopw %ds\n\tpopal\n\tiret\n" \
        "2:\tmovzwl %sp, %esp\n\tjmp 1b\n.code16gcc\n.popsection\n");                 \
    PLATFORM_EXTERN_C void name(void)

#define INTERRUPT_ADDR(name) make_far(code_seg(), (uint16_t)(uintptr_t)name##_entry)

// The running entries as the runtime sees them (platform/dos/isrexit.cpp).
// 1 when each was entered by an int instruction of the program's own code to
// a vector of the program's (a software interrupt called from main code),
// none by a hardware interrupt or from someone else's code.
PLATFORM_EXTERN_C int isr_called_from_program(void);
// The program's end, exit's or abort's: `then(status)` at once outside the
// entries; inside them, after the interrupts in service are ended and the
// stack is back where the outermost entry found it, or, when DOS, the BIOS or
// someone else's handler lies under them, at the first timer tick that finds
// only the program's own code interrupted.
typedef void isr_end_fn(int);
PLATFORM_EXTERN_C __attribute__((noreturn)) void isr_leave(int status, isr_end_fn *then);

// A far entry for a near GCC function: near call, then far return.
#define FAR_FUNCTION(name)                                                       \
    PLATFORM_EXTERN_C void name(void);                                           \
    PLATFORM_EXTERN_C char name##_far[];                                         \
    asm(".pushsection .text\n.code16\n.globl " #name "_far\n" #name "_far:\n"     \
        "\tcalll " #name "\n\tlretw\n.code16gcc\n.popsection\n");                \
    PLATFORM_EXTERN_C void name(void)

#define FAR_ADDR(name) make_far(code_seg(), (uint16_t)(uintptr_t)name##_far)

#endif
