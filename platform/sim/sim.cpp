#include "sim.h"
#include <cstdio>
#include <cstdlib>
#include <map>

namespace sim {

pc m;

namespace {

std::map<far_ptr, void (*)(void)> functions;
std::map<void (*)(void), far_ptr> addresses;
std::map<far_ptr, const volatile far_ptr *> jumps;  // sim_jump_address's

// Where a far jump or call to p lands: through every jump on the way.
far_ptr landing(far_ptr p)
{
    for (unsigned hops = 0; hops < 64; ++hops) {
        auto j = jumps.find(p);
        if (j == jumps.end())
            return p;
        p = *j->second;
    }
    m.faults.push_back("a loop of far jumps");
    return 0;
}

void deliver();

void set_vector(uint8_t n, far_ptr p)
{
    m.vectors[n * 2] = far_off(p);
    m.vectors[n * 2 + 1] = far_seg(p);
}

// Counts one platform operation and lets in any byte scheduled for it.
void op()
{
    ++m.ops;
    for (size_t i = 0; i < m.scheduled.size();) {
        if (m.scheduled[i].op == m.ops) {
            m.queue.push_back(m.scheduled[i].byte);
            m.scheduled.erase(m.scheduled.begin() + i);
        } else {
            ++i;
        }
    }
    for (size_t i = 0; i < m.time_scheduled.size();) {
        if (m.time_scheduled[i].op == m.ops) {
            const uint32_t clocks = m.time_scheduled[i].clocks;
            m.time_scheduled.erase(m.time_scheduled.begin() + i);
            pit_advance(clocks);
        } else {
            ++i;
        }
    }
    deliver();
}

void bios_handler()
{
    // What the BIOS does with a byte: read it, keep it, acknowledge both the
    // keyboard and the interrupt controller. It keeps its SHIFT, CTRL and ALT
    // flags as a PC BIOS does (SeaBIOS's way): 40:17h bits 0-3 the SHIFTs and
    // CTRL and ALT of either side, set by a make, cleared by any break; 40:18h
    // bits 0-1 the left CTRL and ALT; 40:96h bits 2-3 the right ones (behind
    // E0h). It restarts the machine on a DEL make while 40:17h says CTRL and
    // ALT are held.
    const uint8_t b = m.port60;
    m.bios.push_back(b);
    m.log.push_back({event::BIOS_KEY, b, 0});
    const uint8_t k = b & 0x7F;
    const bool up = b & 0x80;
    const uint8_t bit = k == 0x36 ? 0x01 : k == 0x2A ? 0x02 : k == 0x1D ? 0x04 : k == 0x38 ? 0x08 : 0;
    const auto set = [up](uint8_t &flags, uint8_t mask) { flags = (uint8_t)(up ? flags & ~mask : flags | mask); };
    // Its prefix flag where PC BIOSes keep it: 40:96h bit 1.
    m.bios_e0 = (m.bda[0x96] & 0x02) != 0;
    if (bit && !(m.bios_e0 && (bit & 0x03)))  // E0h 2Ah and the like: fake SHIFTs
        set(m.bda[0x17], bit);
    if (bit & 0x0C) {
        if (m.bios_e0)
            set(m.bda[0x96], bit);       // right CTRL 04h, right ALT 08h
        else
            set(m.bda[0x18], bit >> 2);  // left CTRL 01h, left ALT 02h
    }
    if (b == 0x53 && (m.bda[0x17] & 0x0C) == 0x0C)
        m.restarted = true;
    m.bios_e0 = b == 0xE0;
    m.bda[0x96] = (uint8_t)(m.bios_e0 ? m.bda[0x96] | 0x02 : m.bda[0x96] & ~0x02);
    m.irq1_in_service = false;
}

// Runs the handler in vector 9 for the byte in port 60h, as the processor
// would: interrupts off on entry, the flags restored by the interrupt return.
void run_irq1()
{
    const bool saved_if = m.if_flag;
    m.if_flag = false;
    m.irq1_in_service = true;
    far_ptr target = vector(9);
    for (;;) {
        target = landing(target);
        if (target == BIOS_KBD) {
            bios_handler();
            break;
        }
        auto f = functions.find(target);
        if (f == functions.end()) {
            m.faults.push_back("IRQ 1 went to an unknown handler " + std::to_string(target));
            m.irq1_in_service = false;
            break;
        }
        const far_ptr outer_target = m.chain_target;
        const bool outer_chained = m.chained;
        m.chained = false;
        ++m.isr_depth;
        f->second();
        --m.isr_depth;
        const bool chained = m.chained;
        target = m.chain_target;
        m.chained = outer_chained;
        m.chain_target = outer_target;
        if (!chained)
            break;
        if (m.if_flag)
            m.faults.push_back("chained with interrupts enabled");
    }
    if (m.irq1_in_service)
        m.faults.push_back("IRQ 1 left without an end of interrupt");
    m.if_flag = saved_if;
}

// The BIOS's timer handler for an IRQ 0 taken: one more tick, and at
// 1800B0h ticks midnight (back to 0, the flag at 40:70h set).
void bios_timer()
{
    m.irq0_pending = false;
    uint32_t t = ticks() + 1;
    if (t >= 0x1800B0) {
        t = 0;
        m.bda[0x70] = 1;
    }
    set_ticks(t);
}

void deliver()
{
    if (m.if_flag && m.irq0_pending)
        bios_timer();
    while (m.if_flag && !m.irq1_in_service && !m.queue.empty()) {
        m.port60 = m.queue.front();
        m.queue.erase(m.queue.begin());
        run_irq1();
    }
}

}  // namespace

void reset()
{
    m = pc{};
    for (int n = 0; n < 256; ++n)
        set_vector((uint8_t)n, make_far(0xF000, (uint16_t)(0xFF00 + n)));
    set_vector(9, BIOS_KBD);
    set_vector(0x23, DOS_BREAK);
    m.if_flag = true;
    m.port61 = 0x30;
    m.pit_mode = 2;
    m.pic_ocw3 = 0x0A;
    // The program's functions keep their addresses, as a loaded program's do.
}

far_ptr vector(uint8_t n) { return make_far(m.vectors[n * 2 + 1], m.vectors[n * 2]); }

void key(uint8_t byte)
{
    m.queue.push_back(byte);
    deliver();
}

void keys(std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        key(b);
}

void set_ticks(uint32_t t)
{
    for (int i = 0; i < 4; ++i)
        m.bda[0x6C + i] = (uint8_t)(t >> (8 * i));
}

uint32_t ticks()
{
    return (uint32_t)m.bda[0x6C] | (uint32_t)m.bda[0x6D] << 8 | (uint32_t)m.bda[0x6E] << 16 |
           (uint32_t)m.bda[0x6F] << 24;
}

namespace {
uint32_t pit_period() { return m.pit_divisor ? m.pit_divisor : 0x10000u; }
}  // namespace

void pit_advance(uint32_t clocks)
{
    while (clocks) {
        const uint32_t to_edge = pit_period() - m.pit_clocks;
        if (clocks < to_edge) {
            m.pit_clocks = (uint16_t)(m.pit_clocks + clocks);
            break;
        }
        clocks -= to_edge;
        m.pit_clocks = 0;
        // A second edge while the first still waits is lost, as on the 8259.
        m.irq0_pending = true;
        deliver();
    }
}

// Channel 0's count and status as a latch gives them: mode 2 counts its
// divisor (65536 unless set) down to 1 by 1; mode 3 down to 2 by 2, twice a
// period, its output high in the first half.
namespace {
uint16_t pit_count()
{
    const uint32_t period = pit_period();
    if (m.pit_mode == 3)
        return (uint16_t)(period - 2u * (m.pit_clocks % (period / 2)));
    return (uint16_t)(period - m.pit_clocks);
}
uint8_t pit_status()
{
    const uint32_t period = pit_period();
    const bool out = m.pit_mode == 3 ? m.pit_clocks < period / 2 : m.pit_clocks != period - 1;
    return (uint8_t)((out ? 0x80 : 0) | 0x30 | m.pit_mode << 1);
}
}  // namespace

void bios_int16()
{
    const uint8_t locks = (uint8_t)((m.bda[0x17] >> 4) & 0x07);
    if ((m.bda[0x97] & 0x07) == locks)
        return;
    const bool was = m.if_flag;
    m.if_flag = false;
    for (const uint8_t b : {(uint8_t)0xED, locks}) {
        outb(0x60, b);
        uint8_t answer = 0;
        for (int i = 0; i < 1000; ++i)
            if (inb(0x64) & 0x01) {
                answer = inb(0x60);
                break;
            }
        m.int16_took.push_back(answer);
        if (answer != 0xFA)
            break;
    }
    m.bda[0x97] = (uint8_t)((m.bda[0x97] & 0xF8) | locks);
    m.if_flag = was;
    deliver();
}

void key_before_op(unsigned n, uint8_t byte) { m.scheduled.push_back({m.ops + n, byte}); }
void time_before_op(unsigned n, uint32_t clocks) { m.time_scheduled.push_back({m.ops + n, clocks}); }

void console_break()
{
    const far_ptr h = vector(0x23);
    if (h == DOS_BREAK) {
        // DOS's own handler ends the program.
        m.terminated = true;
        m.vector9_at_end = vector(9);
        return;
    }
    auto f = functions.find(h);
    if (f == functions.end()) {
        m.faults.push_back("interrupt 23h went to an unknown handler");
        return;
    }
    f->second();
}

std::vector<uint16_t> port_writes()
{
    std::vector<uint16_t> w;
    for (const event &e : m.log)
        if (e.kind == event::PORT_WRITE)
            w.push_back((uint16_t)(e.a << 8 | e.b));
    return w;
}

}  // namespace sim

using sim::m;

uint8_t inb(uint16_t port)
{
    sim::op();
    switch (port) {
    case 0x60:
        // Polled with interrupts off: the controller hands over the byte
        // waiting, as no IRQ 1 takes it.
        if (!m.if_flag && !m.queue.empty()) {
            m.port60 = m.queue.front();
            m.queue.erase(m.queue.begin());
        }
        return m.port60;
    case 0x61:
        return m.port61;
    case 0x40:
        if (m.pit_read < m.pit_latched)
            return m.pit_latch[m.pit_read++];
        m.faults.push_back("read of port 40h with nothing latched");
        return 0xFF;
    case 0x20:
        if (m.pic_ocw3 == 0x0B)
            return m.irq1_in_service ? 0x02 : 0x00;
        return (uint8_t)((m.irq0_pending ? 0x01 : 0) | (!m.queue.empty() ? 0x02 : 0));
    case 0x64: {
        uint8_t st = 0x1C;
        if (!m.queue.empty())
            st |= 0x01;
        if (m.input_busy) {
            --m.input_busy;
            st |= 0x02;
        }
        return st;
    }
    default:
        m.faults.push_back("read of port " + std::to_string(port));
        return 0xFF;
    }
}

void outb(uint16_t port, uint8_t v)
{
    sim::op();
    if (m.isr_depth && m.chained)
        m.faults.push_back("port write after chaining");
    m.log.push_back({sim::event::PORT_WRITE, port, v});
    if (port == 0x60) {
        m.kbd_writes.push_back(v);
        if (m.kbd_answered < m.kbd_answers.size()) {
            for (uint8_t b : m.kbd_answers[m.kbd_answered])
                m.queue.push_back(b);
            ++m.kbd_answered;
        } else if (m.kbd_auto_ack) {
            m.queue.push_back(0xFA);
        }
    } else if (port == 0x61)
        m.port61 = v;
    else if (port == 0x20 && v == 0x20) {
        // Sent with interrupts enabled, a lower-priority interrupt (or a new
        // IRQ 1) could run on the handler's stack before it has left.
        if (m.isr_depth && m.if_flag)
            m.faults.push_back("end of interrupt sent with interrupts enabled");
        m.irq1_in_service = false;
    }
    else if (port == 0x20 && (v == 0x0A || v == 0x0B))
        m.pic_ocw3 = v;
    else if (port == 0x43 && (v == 0x00 || v == 0xC2 || v == 0xE2)) {
        // Counter latch (00h); read-back of channel 0: count and status (C2h),
        // status alone (E2h); the status comes first.
        const uint16_t c = sim::pit_count();
        m.pit_latched = m.pit_read = 0;
        if (m.pit_no_readback && v != 0x00) {
            m.pit_latch[m.pit_latched++] = (uint8_t)c;
            m.pit_latch[m.pit_latched++] = (uint8_t)(c >> 8);
            m.pit_latch[m.pit_latched++] = (uint8_t)c;
        } else {
            if (v != 0x00)
                m.pit_latch[m.pit_latched++] = sim::pit_status();
            if (v != 0xE2) {
                m.pit_latch[m.pit_latched++] = (uint8_t)c;
                m.pit_latch[m.pit_latched++] = (uint8_t)(c >> 8);
            }
        }
    }
    else if (port == 0x43 && (v == 0x34 || v == 0x36)) {
        // Channel 0, both bytes, mode 2 or 3: counting starts afresh with
        // the count written next.
        m.pit_mode = v == 0x34 ? 2 : 3;
        m.pit_writes_due = 2;
        m.pit_new = 0;
    }
    else if (port == 0x40 && m.pit_writes_due) {
        m.pit_new = (uint16_t)(m.pit_writes_due == 2 ? v : m.pit_new | v << 8);
        if (--m.pit_writes_due == 0) {
            m.pit_divisor = m.pit_new;
            m.pit_clocks = 0;
        }
    }
    else
        m.faults.push_back("write of port " + std::to_string(port));
    sim::deliver();
}

void irq_disable(void)
{
    sim::op();
    m.log.push_back({sim::event::IRQ_DISABLE, 0, 0});
    m.if_flag = false;
}

void irq_enable(void)
{
    sim::op();
    m.log.push_back({sim::event::IRQ_ENABLE, 0, 0});
    m.if_flag = true;
    sim::deliver();
}

uint16_t irq_save(void)
{
    sim::op();
    const uint16_t f = m.if_flag ? 0x202 : 0x002;
    m.if_flag = false;
    return f;
}

void irq_restore(uint16_t f)
{
    sim::op();
    if (f & 0x200) {
        m.if_flag = true;
        sim::deliver();
    }
}

void vector_write(uint8_t n, uint16_t seg, uint16_t off)
{
    sim::op();
    if (m.if_flag)
        m.faults.push_back("vector written with interrupts enabled");
    m.log.push_back({sim::event::VECTOR_WRITE, (uint16_t)(n * 4 + 2), seg});
    m.vectors[n * 2 + 1] = seg;
    m.log.push_back({sim::event::VECTOR_WRITE, (uint16_t)(n * 4), off});
    m.vectors[n * 2] = off;
}

void irq_enable_halt(void)
{
    sim::op();
    m.log.push_back({sim::event::IRQ_ENABLE, 0, 0});
    m.if_flag = true;
    ++m.halts;
    if (m.isr_depth)
        m.faults.push_back("hlt inside the handler");
    // Halted until an interrupt: what the test makes happen, then delivered.
    if (m.on_halt)
        m.on_halt();
    else if (m.queue.empty() && m.scheduled.empty() && !m.irq0_pending)
        m.faults.push_back("hlt with nothing to wake the processor");
    if (m.halts > 100000) {
        fprintf(stderr, "sim: the processor never woke from hlt\n");
        abort();
    }
    sim::deliver();
}

void pokeb(uint16_t, uint16_t, uint8_t)
{
    sim::op();
    m.faults.push_back("byte write to a far address");
}

uint8_t bda_read(uint16_t off)
{
    sim::op();
    const uint8_t v = m.bda[off & 0xFF];
    m.log.push_back({sim::event::BDA_READ, off, v});
    return v;
}

void bda_modify(uint16_t off, uint8_t keep, uint8_t set)
{
    sim::op();
    if (m.isr_depth && m.if_flag)
        m.faults.push_back("BIOS data written inside the handler with interrupts enabled");
    const uint8_t v = (uint8_t)((m.bda[off & 0xFF] & keep) | set);
    m.log.push_back({sim::event::BDA_WRITE, off, v});
    m.bda[off & 0xFF] = v;
}

void bda_toggle2(uint16_t a, uint8_t x, uint16_t b, uint8_t y)
{
    sim::op();
    const uint16_t offs[2] = {a, b};
    const uint8_t bits[2] = {x, y};
    for (int i = 0; i < 2; ++i) {
        const uint8_t v = (uint8_t)(m.bda[offs[i] & 0xFF] ^ bits[i]);
        m.log.push_back({sim::event::BDA_WRITE, offs[i], v});
        m.bda[offs[i] & 0xFF] = v;
    }
}

extern "C" far_ptr getvect(uint8_t n)
{
    sim::op();
    if (m.isr_depth)
        m.faults.push_back("DOS call inside the interrupt");
    return sim::vector(n);
}

extern "C" void setvect(uint8_t n, far_ptr handler)
{
    sim::op();
    if (m.isr_depth)
        m.faults.push_back("DOS call inside the interrupt");
    m.log.push_back({sim::event::SETVECT, n, handler});
    sim::set_vector(n, handler);
}

void call_far(const volatile far_ptr *where)
{
    const far_ptr fn = sim::landing(*where);
    sim::op();
    m.log.push_back({sim::event::CALLBACK, 0, fn});
    auto f = sim::functions.find(fn);
    if (f == sim::functions.end()) {
        m.faults.push_back("far call to an unknown address " + std::to_string(fn));
        return;
    }
    f->second();
}

void chain_to_handler(far_ptr handler)
{
    sim::op();
    if (!m.isr_depth)
        m.faults.push_back("chain_to_handler outside a handler");
    m.log.push_back({sim::event::CHAIN, 0, handler});
    m.if_flag = false;
    m.chained = true;
    m.chain_target = handler;
}

far_ptr sim_address(void (*fn)(void))
{
    auto a = sim::addresses.find(fn);
    if (a != sim::addresses.end())
        return a->second;
    const far_ptr p = make_far((uint16_t)(0x1000 + sim::addresses.size()), (uint16_t)(0x100 + 0x10 * sim::addresses.size()));
    sim::addresses[fn] = p;
    sim::functions[p] = fn;
    return p;
}

far_ptr sim_jump_address(const volatile far_ptr *to)
{
    for (const auto &j : sim::jumps)
        if (j.second == to)
            return j.first;
    // Apart from the functions' addresses: segment 2000h up.
    const far_ptr p = make_far((uint16_t)(0x2000 + sim::jumps.size()), 0x0010);
    sim::jumps[p] = to;
    return p;
}

// The program's policy: a console break is ignored and the program goes on.
static void break_ignore() {}

void break_handler_install(void) { setvect(0x23, sim_address(break_ignore)); }

// Inside the keyboard handler (and its callback) DOS-reaching operations are
// refused, as on the PC.
extern "C" int refused_in_interrupt(const char *what)
{
    if (!m.isr_depth)
        return 0;
    m.refused.push_back(what);
    return 1;
}
