// Host implementation of the hardware interface: every operation goes to the
// simulated PC (platform/sim/sim.h).
#ifndef PLATFORM_SIM_HW_SIM_H
#define PLATFORM_SIM_HW_SIM_H

#include <stdint.h>

uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t v);
void irq_disable(void);
void irq_enable(void);
uint16_t irq_save(void);
void irq_enable_halt(void);  // sti; hlt: waits for the next interrupt
void irq_restore(uint16_t f);
void vector_write(uint8_t n, uint16_t seg, uint16_t off);
inline void vector_set(uint8_t n, far_ptr p) { vector_write(n, far_seg(p), far_off(p)); }
void pokeb(uint16_t seg, uint16_t off, uint8_t v);
uint8_t bda_read(uint16_t off);
void bda_modify(uint16_t off, uint8_t keep, uint8_t set);
void bda_toggle2(uint16_t a, uint8_t x, uint16_t b, uint8_t y);
extern "C" far_ptr getvect(uint8_t n);
extern "C" void setvect(uint8_t n, far_ptr handler);
void call_far(const volatile far_ptr *fn);
void chain_to_handler(far_ptr handler);  // returns; the simulated PC then enters handler

// The far address under which the simulated PC knows a native function.
far_ptr sim_address(void (*fn)(void));
// The far address of a jump far through *to (the processor goes on at the
// address it holds when it gets there).
far_ptr sim_jump_address(const volatile far_ptr *to);

#define INTERRUPT_HANDLER(name) \
    extern "C" void name(void); \
    extern "C" void name(void)
#define INTERRUPT_ADDR(name) sim_address(name)
#define FAR_FUNCTION(name)      \
    extern "C" void name(void); \
    extern "C" void name(void)
#define FAR_ADDR(name) sim_address(name)

// Installs the program's console-break policy in vector 23h.
void break_handler_install(void);

#endif
