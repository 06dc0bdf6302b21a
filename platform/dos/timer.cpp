// Periodic callbacks on IRQ 0 (platform/timer.h): the handler in vector 8,
// channel 0 in mode 2 at the divisor the callbacks need, the BIOS's handler
// called at every 65536 clocks, and everything put back at the way out.
//
// The handler, at each edge (interrupts off): every callback's clocks added
// (due ones marked), the divisor changed when the callbacks want another
// (at the edge: the new tick starts where the old one ended), the clock's
// frame moved on to the next edge; then the BIOS's handler, called as an
// interrupt when its tick is due (it sends the end of interrupt), or the end
// of interrupt of our own. Then the due callbacks one after another with
// interrupts enabled, each once, but those an outer entry is running: a
// slow one is not entered twice and holds up none of the others.
#include "../timer.h"
#include "../clock.h"
#include "../common/timer_core.h"
#include "../hw.h"

static struct timer_slot slots[TIMER_SLOTS];
static uint16_t slots_top;                 // slots in use lie below
static volatile uint32_t wanted = 0x10000;  // the divisor from the next edge on
static volatile uint8_t due;               // slots pending
static uint8_t hooked;
static uint8_t bios_mode = 0x36;  // the control word that gives the BIOS its mode back
static far_ptr old_int8;
static struct vector_hook hook8;

// Read by the refusals (guard.cpp): interrupt context although no interrupt
// is in service any more.
extern "C" volatile uint8_t isr_eoi_sent;

static inline __attribute__((always_inline)) void pit_program(uint8_t control, uint32_t divisor)
{
    outb(0x43, control);
    outb(0x40, (uint8_t)divisor);
    outb(0x40, (uint8_t)(divisor >> 8));
}

INTERRUPT_HANDLER(timer_isr)
{
    const uint64_t edge = clock_fast_next;
    const uint32_t period = clock_fast_period;
    const uint16_t top = slots_top;
    for (uint16_t i = 0; i < top; ++i) {
        struct timer_slot *s = &slots[i];
        if (s->fn && timer_slot_tick(s)) {
            if (!s->pending) {
                s->pending = 1;
                ++due;
            } else if (s->missed != 0xFFFFFFFFu) {
                ++s->missed;
            }
        }
    }
    uint32_t next = period;
    if (wanted != period) {
        next = wanted;
        pit_program(0x34, next);  // channel 0, both bytes, mode 2, binary
        for (uint16_t i = 0; i < top; ++i)
            slots[i].inc = (uint64_t)slots[i].num * next;
    }
    clock_fast_next = edge + next;
    clock_fast_period = next;
    clock_fast_slot = (uint32_t)(edge + next) | 0x80000000u;
    if (timer_bios_due((uint32_t)edge, period)) {
        // As the interrupt would have entered it, on this stack; its iret
        // comes back here with interrupts still off.
        asm volatile("pushal\n\tpushw %%es\n\tpushfw\n\tlcallw *%0\n\tpopw %%es\n\tpopal\n\tcld"
                     : : "m"(old_int8) : "memory", "cc");
    } else {
        outb(0x20, 0x20);
    }
    if (!due)
        return;
    // The due callbacks that are not running already (an outer entry's),
    // the lowest slot first, each once: one that comes due again while it
    // runs is called by the next tick's entry, so that the program runs in
    // between even when a callback takes longer than its period.
    ++isr_eoi_sent;
    uint8_t called = 0;
    for (;;) {
        const uint16_t n = slots_top;
        uint16_t i = 0;
        while (i < n && !(slots[i].pending && !slots[i].busy && !(called & (1u << i))))
            ++i;
        if (i == n)
            break;
        called = (uint8_t)(called | 1u << i);
        struct timer_slot *s = &slots[i];
        s->pending = 0;
        --due;
        s->busy = 1;
        if (s->calls != 0xFFFFFFFFu)
            ++s->calls;
        const far_ptr fn = s->fn;
        irq_enable();
        call_far(&fn);
        irq_disable();
        s->busy = 0;
    }
    --isr_eoi_sent;
}

// Vector 8 ours, the clock in the timer's frame from the BIOS's next edge on.
// With IRQ 0 waiting the BIOS is let have it first, so that the first edge
// the handler sees is the one after the clock's reading.
static void hook(void)
{
    const far_ptr prev = getvect(8);
    uint16_t f = irq_save();
    clock_clocks();  // the read-back command tried
    if (clock_readback == 1) {
        outb(0x43, 0xE2);  // read-back: channel 0's status
        const uint8_t status = inb(0x40);
        bios_mode = (uint8_t)(0x30 | (status & 0x0E));
    } else {
        bios_mode = 0x34;  // mode 2, the clock's (which gives mode 3 back itself)
    }
    for (uint16_t tries = 0; tries < 1000 && (f & 0x200); ++tries) {
        outb(0x20, 0x0A);
        if (!(inb(0x20) & 0x01))
            break;
        irq_restore(f);
        f = irq_save();
    }
    const uint64_t now = clock_clocks();
    clock_frame_timer(((now >> 16) + 1) << 16, 0x10000);
    old_int8 = prev;
    const far_ptr isr = INTERRUPT_ADDR(timer_isr);
    hook_record(&hook8, 8, isr, prev);
    vector_set(8, isr);
    hooked = 1;
    irq_restore(f);
}

static int16_t add(int ok, uint32_t num, uint64_t den, timer_callback_t fn)
{
    if (refused_in_interrupt("timer_add") || !ok || !fn)
        return -1;
    int16_t i = 0;
    while (i < TIMER_SLOTS && slots[i].fn)
        ++i;
    if (i == TIMER_SLOTS)
        return -1;
    if (!hooked)
        hook();
    struct timer_slot *s = &slots[i];
    const uint16_t f = irq_save();
    // The clocks already gone in this tick are not the callback's.
    const uint64_t since = clock_clocks() - (clock_fast_next - clock_fast_period);
    s->num = num;
    s->den = den;
    s->acc = -(int64_t)(since * num);
    s->inc = (uint64_t)num * clock_fast_period;
    s->calls = s->missed = 0;
    s->pending = 0;
    s->fn = fn;
    if (i >= (int16_t)slots_top)
        slots_top = (uint16_t)(i + 1);
    wanted = timer_choose_divisor(slots, slots_top);
    irq_restore(f);
    return i;
}

extern "C" int16_t timer_add_hz(uint32_t hz, timer_callback_t fn)
{
    uint32_t num = 0;
    uint64_t den = 0;
    const int ok = timer_period_hz(hz, &num, &den);
    return add(ok, num, den, fn);
}

extern "C" int16_t timer_add_counts(uint32_t counts, timer_callback_t fn)
{
    uint32_t num = 0;
    uint64_t den = 0;
    const int ok = timer_period_counts(counts, &num, &den);
    return add(ok, num, den, fn);
}

extern "C" int16_t timer_add_us(uint32_t us, timer_callback_t fn)
{
    uint32_t num = 0;
    uint64_t den = 0;
    const int ok = timer_period_us(us, &num, &den);
    return add(ok, num, den, fn);
}

static int valid(int16_t id) { return id >= 0 && id < TIMER_SLOTS && slots[id].fn; }

extern "C" int16_t timer_remove(int16_t id)
{
    const uint16_t f = irq_save();
    if (!valid(id)) {
        irq_restore(f);
        return -1;
    }
    slots[id].fn = 0;
    if (slots[id].pending) {
        slots[id].pending = 0;
        --due;
    }
    while (slots_top && !slots[slots_top - 1].fn)
        --slots_top;
    wanted = timer_choose_divisor(slots, slots_top);
    irq_restore(f);
    return 0;
}

extern "C" uint32_t timer_calls(int16_t id)
{
    const uint16_t f = irq_save();
    const uint32_t n = valid(id) ? slots[id].calls : 0;
    irq_restore(f);
    return n;
}

extern "C" uint32_t timer_missed(int16_t id)
{
    const uint16_t f = irq_save();
    const uint32_t n = valid(id) ? slots[id].missed : 0;
    irq_restore(f);
    return n;
}

extern "C" uint32_t timer_divisor(void) { return clock_fast ? clock_fast_period : 0x10000; }

// Called by way_out (platform/common/hooks.cpp, interrupts off, through the
// clock's timer_way_out) before the vectors go back: channel 0 at the BIOS's
// rate and mode again, the clock back in the BIOS frame; way_out then gives
// vector 8 back from hook8.
extern "C" void timer_isr_way_out(void)
{
    if (!hooked)
        return;
    pit_program(bios_mode, 0x10000);
    hooked = 0;
    slots_top = 0;
    const uint32_t ticks = (uint32_t)bda_read(0x6C) | (uint32_t)bda_read(0x6D) << 8 |
                           (uint32_t)bda_read(0x6E) << 16 | (uint32_t)bda_read(0x6F) << 24;
    clock_frame_bios(ticks);
}
