// PC hardware and the DOS vector services, as the keyboard handler reaches them.
// One interface, two implementations: platform/dos (real mode) and platform/sim
// (the simulated PC of the host tests).
#ifndef PLATFORM_HW_H
#define PLATFORM_HW_H

#include <stdint.h>

// A real-mode far pointer: offset in the low word, segment in the high word,
// which is also its order in memory (and in the interrupt vector table).
typedef uint32_t far_ptr;

static inline far_ptr make_far(uint16_t seg, uint16_t off) { return ((far_ptr)seg << 16) | off; }
static inline uint16_t far_seg(far_ptr p) { return (uint16_t)(p >> 16); }
static inline uint16_t far_off(far_ptr p) { return (uint16_t)p; }

// A far pointer variable whose two words can be stored one at a time.
union far_var {
    far_ptr whole;
    struct {
        uint16_t off;
        uint16_t seg;
    } w;
};

// C linkage for what the headers declare, from C++ and C alike.
#ifdef __cplusplus
#define PLATFORM_EXTERN_C extern "C"
#else
#define PLATFORM_EXTERN_C extern
#endif

#ifdef PLATFORM_DOS
#include "dos/hw_dos.h"
#else
#include "sim/hw_sim.h"
#endif

// What each implementation provides (inline or out of line):
//
//   uint8_t  inb(port)               read an I/O port (port is a constant)
//   void     outb(port, value)       write an I/O port
//   void     irq_disable()           clear the processor's interrupt flag
//   void     irq_enable()            set it
//   uint16_t irq_save()              clear it, returning the flags as they were
//   void     irq_restore(flags)      set it again if it was set in flags
//   void     irq_enable_halt()       set it and halt until the next interrupt
//                                    (sti; hlt: nothing comes in between)
//   void     vector_write(n, seg, off)  write interrupt vector n straight into
//                                    the table: segment word, then offset word
//   void     pokeb(seg, off, value)  write a byte to a far address
//   peekb(seg, off), peekw(seg, off) read a byte or word at a far address
//                                    (DOS only: the programs' BIOS data reads)
//   uint8_t  bda_read(off)           a byte of the BIOS data area, 0040:off
//   void     bda_modify(off, keep, set)  that byte ANDed with keep, ORed with
//                                    set (the keyboard flags the library hands
//                                    the BIOS); off is a constant
//   void     bda_toggle2(a, x, b, y) bytes a and b of the BIOS data area XORed
//                                    with x and y, with interrupts off across
//                                    the two (then as they were); a, b constants
//   void     vector_set(n, p)        the same for a vector number known at run time
//   far_ptr  getvect(n)              DOS: get interrupt vector n
//   void     setvect(n, handler)     DOS: set interrupt vector n
//   void     call_far(&fn)           far call to a FAR_FUNCTION through the
//                                    pointer variable fn
//   void     chain_to_handler(h)     from inside an INTERRUPT_HANDLER: restore the
//                                    interrupted registers and stack, disable
//                                    interrupts and jump far to h (never returns
//                                    on DOS; on the host it returns to the caller,
//                                    which must then do nothing more)
//
//   INTERRUPT_HANDLER(name)          declares an interrupt entry that saves every
//                                    register, loads the program's data segment
//                                    into DS and ES, clears the direction flag,
//                                    runs `void name()` on a stack of the
//                                    program's own (which returns with
//                                    interrupts disabled) and returns with iret
//   INTERRUPT_ADDR(name)             the far address of that entry
//   FAR_FUNCTION(name)               declares `void name()` callable with call_far
//   FAR_ADDR(name)                   its far address

// Every way out of the program gives back the vectors it hooked
// (platform/common/hooks.cpp): return from main, exit, and DOS's "Abort" of a
// critical error. The records, newest first, one per hook of the program's
// (hook_interrupt) or the keyboard library's:
struct vector_hook {
    struct vector_hook *next;
    far_ptr handler;  // what the vector was set to; 0: record not in use
    far_ptr prev;     // what the hook chains to, written back at its removal
    volatile union far_var *link;  // where its code reads prev, which the
                                   // runtime re-points; 0: nowhere it may
    uint8_t n;
    uint8_t kept;     // taken out, but a handler of someone else's set on top
                      // still leads to it: given back at the way out
};
// Vector n set to handler, the vector before it recorded in h and stored in
// *link (where the hook's code reads what it chains to; interrupts off
// across it): returns that vector. A hook of h's still in a chain below
// someone else's handler is used again where it is.
PLATFORM_EXTERN_C far_ptr hook_vector(struct vector_hook *h, uint8_t n, far_ptr handler,
                                      volatile union far_var *link);
// h recorded for the way out, its vector n written by the caller itself
// (straight into the table, where DOS may not be called): handler, over prev.
PLATFORM_EXTERN_C void hook_record(struct vector_hook *h, uint8_t n, far_ptr handler, far_ptr prev);
// Takes h's hook out of its vector's chain, whatever the order of the hooks:
// the vector is written back when it still points at h; when a newer hook of
// the program's or the library's chains to h, that one's previous vector is
// re-pointed past h. 0: out of the chain; 1: a handler of someone else's
// (a resident program the program started) set on top still leads to h, so
// the vector stays as that one set it and h's record stays, to be written back
// at the program's end (a hook kept so is tried again at the next call);
// -1: h not hooked.
PLATFORM_EXTERN_C int hook_remove(struct vector_hook *h);
// A program's own hooks: vector n set to handler, and returned what to chain
// to: the vector before it, or, when that is a hook of the program's or the
// library's, a far jump of the runtime's to it that follows it being taken out
// first. Given back at the program's end, newest first. Returns 0 and hooks
// nothing when 16 hooks are held already, or inside an interrupt.
PLATFORM_EXTERN_C far_ptr hook_interrupt(uint8_t n, far_ptr handler);
// Takes vector n's newest hook_interrupt out of the chain now (hook_remove):
// 0, or -1 when none.
PLATFORM_EXTERN_C int unhook_interrupt(uint8_t n);
// Every recorded vector given back, newest first, by direct writes with
// interrupts off (no DOS call: it also runs inside DOS's critical-error
// handler); the keyboard library's state first (kb_way_out, when linked).
PLATFORM_EXTERN_C void way_out(void);
// Inside a hardware interrupt (the keyboard handler, its callback, a timer
// handler of the program's): counts a refusal of `what` (a string constant)
// and returns 1, and the caller does nothing and returns an error; the
// program's end names what was refused and how often. Elsewhere 0.
PLATFORM_EXTERN_C int refused_in_interrupt(const char *what);

#endif
