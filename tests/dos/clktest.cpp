// The millisecond clock (platform/clock.h) against the BIOS's tick count.
//   t  for 55 ticks (3 s): every reading against the tick count around it;
//   m  the same across midnight: the tick count set 18 ticks before 1800B0h
//      (int 1Ah, AH = 01h), 36 ticks, then set back where it would have been.
// Report: "clock mode M status SS", "ticks at start|end XXXXXXXX" (DOSBox's
// BIOS counts on past 1800AFh, where a real one starts again at 0), "readings N back B wrapped W edges E
// edge_dev D in_tick_out O" where
//   back     readings smaller than the one before (must be 0);
//   edges    tick changes seen; at each, the first reading after it, less
//            the time since the edge (channel 0's count and half, read here
//            apart from the clock), against the reference edge's time found
//            the same way, plus 54.9254 ms a tick: D the largest difference,
//            in hundredths of a millisecond. A reading late after its edge
//            (the BIOS's IRQ 0 handler first, an emulator descheduled by a
//            loaded host) is late by what the count says, so only the clock's
//            own error counts;
//   in_tick_out  readings taken with the tick count the same before and
//            after that fall outside their tick's span (the reference edge
//            plus 54.9254 ms a tick, to 5 ms either side).
// and "moments N pending P moment_off O": moments taken (clock_capture) with
// a clock_ms right after in the same stretch of interrupts off, P of them at
// a tick's edge with its IRQ 0 waiting, each converted (clock_ms_at) two
// ticks or more later, and every fourth 5 ms later too; O the conversions
// that are not the clock_ms reading or 1 ms below it (must be 0).
#include "../../platform/clock.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

static uint32_t bios_ticks(void)
{
    const uint16_t f = irq_save();
    const uint32_t t = (uint32_t)peekw(0x40, 0x6C) | (uint32_t)peekw(0x40, 0x6E) << 16;
    irq_restore(f);
    return t;
}

static void set_ticks(uint32_t t)
{
    struct biosregs r = {0x0100, 0, (uint16_t)(t >> 16), (uint16_t)t, 0, 0, 0};
    int86(0x1A, &r, &r);
}

enum : uint32_t { DAY = 0x1800B0 };

static struct clock_moment moment[1];

// Hundredths of a millisecond since channel 0 last began its period (the
// tick's edge, at the BIOS's divisor): its count, and in mode 3 (two steps a
// clock, twice a period) the half from the output level.
static char pit_mode;
static uint32_t since_edge(void)
{
    const uint16_t f = irq_save();
    outb(0x43, 0xC2);
    const uint8_t status = inb(0x40);
    const uint8_t lo = inb(0x40);
    const uint16_t count = (uint16_t)(lo | inb(0x40) << 8);
    irq_restore(f);
    uint32_t clocks = (uint16_t)(0 - count);
    if (pit_mode == 3) {
        clocks /= 2;
        if (!(status & 0x80))
            clocks += 0x8000;
    }
    return clocks * 100000u / 1193182u;
}

// A moment and clock_ms with interrupts off; at_edge: first waiting (with
// interrupts off, 100 ms at most) for IRQ 0's request, the count reloaded and
// the tick not yet counted. True when IRQ 0 was waiting.
static bool take_moment(bool at_edge, uint32_t *ms)
{
    const uint16_t f = irq_save();
    bool waiting = false;
    if (at_edge) {
        const uint32_t t0 = clock_ms();
        while (!waiting && clock_ms() - t0 < 100) {
            outb(0x20, 0x0A);
            waiting = inb(0x20) & 0x01;
        }
    }
    clock_capture(moment, 0);
    *ms = clock_ms();
    irq_restore(f);
    return waiting;
}

int main()
{
    const char mode = command_letter();
    if (mode != 't' && mode != 'm') {
        fputs("usage: CLKTEST t|m\n", stderr);
        return 2;
    }
    uint16_t f = irq_save();
    outb(0x43, 0xE2);
    const uint8_t status = inb(0x40);
    irq_restore(f);
    pit_mode = (char)((status >> 1) & 3);
    printf("clock mode %u status %02X\n", (unsigned)((status >> 1) & 7), status);
    const uint32_t start = bios_ticks();
    if (mode == 'm')
        set_ticks(DAY - 18);
    printf("ticks at start %08lX\n", (unsigned long)bios_ticks());
    // The tick count unwrapped: a day added at each drop.
    uint32_t day = 0, last_raw = bios_ticks();
    auto unwrapped = [&](uint32_t raw) {
        if (raw < last_raw)
            day += DAY;
        last_raw = raw;
        return day + raw;
    };
    // Wait for a tick edge: the reference.
    uint32_t t = unwrapped(bios_ticks());
    uint32_t t0 = t;
    while ((t0 = unwrapped(bios_ticks())) == t) {
    }
    const uint32_t e0 = clock_ms();
    // The reference edge in hundredths before e0: e0 is as late as the
    // BIOS's IRQ 0 came.
    const int32_t ref = -(int32_t)since_edge();
    uint32_t prev = e0, prev_tick = t0, readings = 0, back = 0, edges = 0, edge_dev = 0, out = 0;
    uint32_t moments = 0, pending = 0, moment_off = 0, moment_ms = 0, moment_tick = 0;
    const uint32_t span = mode == 'm' ? 36 : 55;
    while (prev_tick - t0 < span) {
        const uint32_t before = unwrapped(bios_ticks());
        const uint32_t ms = clock_ms();
        const uint32_t late = before != prev_tick ? since_edge() : 0;
        const uint32_t after = unwrapped(bios_ticks());
        ++readings;
        if ((int32_t)(ms - prev) < 0)
            ++back;
        prev = ms;
        // Hundredths of a millisecond since the reference edge.
        const int32_t got = (int32_t)(ms - e0) * 100;
        if (before != prev_tick) {
            ++edges;
            const int32_t want = ref + (int32_t)((before - t0) * 549254u / 100u) + (int32_t)late;
            const uint32_t d = (uint32_t)(got > want ? got - want : want - got);
            if (d > edge_dev)
                edge_dev = d;
            prev_tick = before;
        }
        // A moment converted two ticks after it was taken, then the next.
        if (moments == 0 || before - moment_tick >= 2) {
            if (moments) {
                const uint32_t conv = clock_ms_at(&moment[0]);
                if (moment_ms - conv > 1)
                    ++moment_off;
            }
            pending += take_moment(moments % 2 == 1, &moment_ms);
            moment_tick = unwrapped(bios_ticks());
            if (moments % 4 == 0) {
                // Converted 5 ms later, mostly in its own tick.
                while (clock_ms() - moment_ms < 5) {
                }
                if (moment_ms - clock_ms_at(&moment[0]) > 1)
                    ++moment_off;
            }
            ++moments;
            prev = clock_ms();
            continue;
        }
        if (before == after) {
            const int32_t lo = ref + (int32_t)((before - t0) * 549254u / 100u) - 500;
            const int32_t hi = ref + (int32_t)((before - t0 + 1) * 549254u / 100u) + 500;
            if (got < lo || got > hi)
                ++out;
        }
    }
    printf("ticks at end %08lX\n", (unsigned long)bios_ticks());
    if (mode == 'm')
        set_ticks((start + span + 20) % DAY);
    printf("readings %lu back %lu wrapped %u edges %lu edge_dev %lu in_tick_out %lu\n", (unsigned long)readings,
           (unsigned long)back, day != 0, (unsigned long)edges, (unsigned long)edge_dev, (unsigned long)out);
    printf("moments %lu pending %lu moment_off %lu\n", (unsigned long)moments, (unsigned long)pending,
           (unsigned long)moment_off);
    return 0;
}
