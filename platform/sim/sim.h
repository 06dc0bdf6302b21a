// The simulated PC for host tests: interrupt vector table, ports 60h/61h/64h/20h,
// the interrupt flag, an 8259 that holds IRQ 1 from its delivery to the end of
// interrupt, a stand-in BIOS keyboard handler that records the bytes it is
// given and keeps its SHIFT, CTRL and ALT flags (40:17h, 40:18h, 40:96h), and
// DOS's console-break call. Deterministic: a keyboard byte arrives
// when a test says so, either at once or just before a chosen platform
// operation.
#ifndef PLATFORM_SIM_SIM_H
#define PLATFORM_SIM_SIM_H

#include <stdint.h>
#include <string>
#include <vector>
#include "../hw.h"

namespace sim {

// Address of the stand-in BIOS handler, in vector 9 after reset().
constexpr far_ptr BIOS_KBD = 0xF000E987u;
// Address of DOS's own console-break handler, in vector 23h after reset().
constexpr far_ptr DOS_BREAK = 0x0070A000u;

struct event {
    enum kind_t { PORT_WRITE, VECTOR_WRITE, SETVECT, CALLBACK, CHAIN, BIOS_KEY, IRQ_ENABLE, IRQ_DISABLE, BDA_WRITE, BDA_READ } kind;
    uint16_t a;  // port, vector-table offset, vector number, byte or BIOS data offset
    uint32_t b;  // value written or read, handler address
};

struct pc {
    uint16_t vectors[512];        // 256 far pointers, offset word first
    uint8_t bda[256];             // BIOS data area, 0040:0000 to 0040:00FFh
    bool if_flag;                 // processor interrupt flag
    bool irq1_in_service;         // 8259: IRQ 1 delivered, no end of interrupt yet
    uint8_t port60;               // byte the keyboard controller presents
    uint8_t port61;               // system control port B
    std::vector<uint8_t> queue;   // bytes the controller has yet to deliver
    std::vector<event> log;       // what the program did, in order
    std::vector<uint8_t> bios;    // bytes the stand-in BIOS handler received
    bool bios_e0;                 // the stand-in BIOS's last byte was E0h (40:96h bit 1)
    bool restarted;               // the stand-in BIOS acted on CTRL+ALT+DEL
    std::vector<std::string> faults;  // anything a real PC would not survive
    unsigned ops;                 // platform operations so far
    struct timed {
        unsigned op;
        uint8_t byte;
    };
    std::vector<timed> scheduled;
    struct timed_clocks {
        unsigned op;
        uint32_t clocks;
    };
    std::vector<timed_clocks> time_scheduled;
    int isr_depth;
    far_ptr chain_target;         // set by chain_to_handler inside a handler
    bool chained;                 // the current handler has chained
    bool terminated;              // DOS ended the program (console break)
    far_ptr vector9_at_end;       // vector 9 when DOS ended the program
    std::vector<std::string> refused;  // operations refused inside the handler
    // PIT channel 0 at the BIOS's divisor (65536) and IRQ 0; the BIOS's tick
    // count is bda[6Ch..6Fh], its midnight flag bda[70h].
    uint8_t pit_mode;             // 2 (SeaBIOS) or 3 (DOSBox's BIOS)
    uint32_t pit_divisor;         // the count's reload value: 0 for the BIOS's 65536
    bool pit_no_readback;         // the read-back command latches the count alone (one
                                  // emulator's 8254): C2h gives low, high, low
    uint8_t pit_writes_due;       // count bytes still due after a control word (34h, 36h)
    uint16_t pit_new;             // the count being written
    uint16_t pit_clocks;          // input clocks since the count's last reload (IRQ 0's edge)
    bool irq0_pending;            // the 8259's request register, bit 0
    uint8_t pit_latch[3];         // bytes latched for port 40h, in order
    uint8_t pit_latched, pit_read;
    uint8_t pic_ocw3;             // 0Ah: port 20h reads the request register, 0Bh in-service
    unsigned halts;               // hlt instructions (irq_enable_halt)
    void (*on_halt)();            // what happens while the processor is halted (a test's)
    // The keyboard's side of port 60h writes: every byte written, and the
    // answers it gives, one list per write in order (none when the list is
    // used up: a lost answer), queued like the keyboard's other bytes.
    // Port 64h reads bit 0 set while a byte waits in the queue, bit 1 while
    // input_busy says the controller has not taken a write yet.
    std::vector<uint8_t> kbd_writes;
    std::vector<std::vector<uint8_t>> kbd_answers;
    size_t kbd_answered;
    bool kbd_auto_ack;                // with no list left, every write answered FAh
    std::vector<uint8_t> int16_took;  // the bytes bios_int16 took for answers
    unsigned input_busy;              // port 64h reads with bit 1 set still to come
};

extern pc m;

void reset();                            // power-on state, BIOS handler in vector 9
far_ptr vector(uint8_t n);               // read the vector table
void key(uint8_t byte);                  // the keyboard sends a byte now
void keys(std::initializer_list<uint8_t> bytes);
void key_before_op(unsigned n, uint8_t byte);  // the byte arrives just before the n-th
                                               // platform operation from now (1 = next)
void time_before_op(unsigned n, uint32_t clocks);  // time passes (pit_advance) just
                                                   // before the n-th operation
void console_break();                    // DOS raises interrupt 23h
std::vector<uint16_t> port_writes();     // (port << 8 | value) of every port write
void set_ticks(uint32_t ticks);          // the BIOS's tick count at 40:6Ch
uint32_t ticks();
// Time passes: the PIT counts `clocks` input clocks; at each reload IRQ 0 is
// requested, and taken by the stand-in BIOS timer handler (the tick count
// counted, back to 0 with the midnight flag set after 1800AFh) as soon as
// interrupts are enabled.
void pit_advance(uint32_t clocks);
// The BIOS's int 16h as many AT BIOSes have it (rombios, SeaBIOS): when its
// light bits (40:97h bits 0-2) differ from its lock flags (40:17h bits 4-6)
// it sends the lights itself (EDh, then the mask) with interrupts off,
// polling the controller and taking the next byte for the keyboard's
// answer: a key's byte that arrives then is eaten (every byte it took is in
// m.int16_took). Then its light bits are the locks.
void bios_int16();

}  // namespace sim

#endif
