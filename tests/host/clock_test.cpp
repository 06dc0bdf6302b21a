// The millisecond clock (platform/clock.h) on the simulated PC's PIT and
// BIOS tick count: its value at chosen points of the timer's period in both
// modes, the tick boundary with IRQ 0 waiting, midnight, and never a step back
// over long runs of time passing in small and odd steps.
#include <gtest/gtest.h>
#include <stdint.h>
#include "platform/clock.h"
#include "platform/sim/sim.h"

extern "C" uint32_t clock_base, clock_ticks, clock_last;

namespace {

// Exact milliseconds of a time in PIT input clocks (1193182 a second).
uint64_t exact_ms(uint64_t clocks) { return clocks * 1000 / 1193182; }

void fresh();

class Clock : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
};

// The PC at power-on, and the clock as in a program that has not read it yet.
void fresh()
{
    sim::reset();
    clock_base = clock_ticks = clock_last = 0;
}

struct point_case {
    uint8_t mode;
    uint32_t ticks;
    uint16_t clocks;   // since the tick's edge
    bool pending;      // IRQ 0 waiting, interrupts off
    uint32_t counted;  // the tick the clock must count from
};

// The clock is read with interrupts off (the sim's IRQ 0 then waits), as it
// would be inside an interrupt or around the boundary.
TEST_F(Clock, PointsOfThePeriodInBothModes)
{
    const point_case cases[] = {
        // mode 2: the count drops by 1 per clock
        {2, 0, 0, false, 0},
        {2, 0, 1, false, 0},
        {2, 100, 0x7FFF, false, 100},
        {2, 100, 0x8000, false, 100},
        {2, 100, 0xFFFF, false, 100},
        // the count reloaded, IRQ 0 waiting: the BIOS has not counted this tick yet
        {2, 100, 0, true, 101},
        {2, 100, 5, true, 101},
        {2, 100, 0x7FFF, true, 101},
        // IRQ 0 requested after the latch, late in the period: no tick to add
        {2, 100, 0xFFF0, true, 100},
        // mode 3: by 2, the output's level gives the half of the period
        {3, 0, 0, false, 0},
        {3, 7, 1, false, 7},
        {3, 7, 0x7FFF, false, 7},
        {3, 7, 0x8000, false, 7},
        {3, 7, 0x8001, false, 7},
        {3, 7, 0xFFFF, false, 7},
        {3, 7, 2, true, 8},
        {3, 7, 0xFFFE, true, 7},
        // large tick counts (late in the day)
        {2, 0x1800AF, 0x4000, false, 0x1800AF},
        {3, 0x1800AF, 0xC000, false, 0x1800AF},
    };
    for (const point_case &c : cases) {
        fresh();
        sim::m.pit_mode = c.mode;
        sim::set_ticks(c.ticks);
        sim::m.pit_clocks = c.clocks;
        sim::m.irq0_pending = c.pending;
        sim::m.if_flag = false;
        // A fresh clock each time: the first reading of a program.
        const uint32_t before = clock_ms();
        const uint64_t want = exact_ms((uint64_t)c.counted * 65536 + c.clocks);
        SCOPED_TRACE(testing::Message() << "mode " << (int)c.mode << " ticks " << c.ticks << " clocks " << c.clocks
                                        << " pending " << c.pending);
        // Never ahead of the exact time and within 1 ms of it early in the
        // day; the product's factor (2^32 ms per 1193182 clocks, truncated)
        // is 2.5e-8 low: 2.2 ms at the end of a day.
        EXPECT_LE(before, want);
        EXPECT_GE(before + (c.counted > 0x100000 ? 3 : 1), want);
        EXPECT_TRUE(sim::m.faults.empty()) << sim::m.faults[0];
        EXPECT_FALSE(sim::m.if_flag);  // left as found
    }
}

// The clock keeps state between calls (the last value, the days): the
// cases above read it once each from reset, so a case with a smaller time
// than the one before must not be held up by it.
TEST_F(Clock, FollowsTimeInBothModesWithoutAStepBack)
{
    for (uint8_t mode : {2, 3}) {
        for (uint32_t step : {1u, 7u, 997u, 32767u, 32768u, 65535u, 65536u, 70001u}) {
            SCOPED_TRACE(testing::Message() << "mode " << (int)mode << " step " << step);
            fresh();
            sim::m.pit_mode = mode;
            // Start two seconds before midnight, run for four (small steps:
            // 0.1 s before, 0.25 s).
            const bool small = step < 1000;
            const uint32_t start = 0x1800B0 - (small ? 2 : 37);
            const uint64_t span = small ? 1193182ull / 4 : 4 * 1193182ull;
            sim::set_ticks(start);
            uint64_t now = (uint64_t)start * 65536;
            uint32_t first = clock_ms(), prev = first;
            const uint64_t t0 = now;
            unsigned backs = 0, far_off = 0, n = 0;
            bool wrapped = false;
            while (now - t0 < span) {
                sim::pit_advance(step);
                now += step;
                // Every fourth reading with interrupts off across the edge.
                const bool off = (n++ % 4) == 0;
                sim::m.if_flag = !off;
                const uint32_t t = clock_ms();
                sim::m.if_flag = true;
                if (t < prev)
                    ++backs;
                // Within 1 ms of the exact time since the start.
                const int64_t diff = (int64_t)(t - first) - (int64_t)(exact_ms(now) - exact_ms(t0));
                if (diff > 1 || diff < -1)
                    ++far_off;
                prev = t;
                wrapped |= sim::ticks() < 10;
            }
            EXPECT_TRUE(wrapped);
            EXPECT_EQ(backs, 0u);
            EXPECT_EQ(far_off, 0u);
            EXPECT_EQ(sim::m.bda[0x70], 1);  // the BIOS saw midnight
            EXPECT_TRUE(sim::m.faults.empty()) << sim::m.faults[0];
        }
    }
}

// Midnight's flag cleared by DOS (int 1Ah reads it) before the clock looks:
// the tick count's drop alone tells the day.
TEST_F(Clock, MidnightWithTheFlagAlreadyCleared)
{
    sim::set_ticks(0x1800B0 - 1);
    sim::m.pit_clocks = 0xF000;
    const uint32_t before = clock_ms();
    sim::pit_advance(0x1000 + 0x100);  // past midnight
    sim::m.bda[0x70] = 0;
    EXPECT_EQ(sim::ticks(), 0u);
    const uint32_t after = clock_ms();
    EXPECT_EQ(after - before, (uint32_t)(exact_ms(0x1100 + 0xF000ull) - exact_ms(0xF000)) + 0u) << before;
}

// A time of day set back (DOS's set time writes the tick count): the clock
// holds, then goes on; set forward, it jumps as far.
TEST_F(Clock, TimeOfDaySetBackOrForward)
{
    sim::set_ticks(50000);
    const uint32_t a = clock_ms();
    sim::set_ticks(40000);
    const uint32_t b = clock_ms();
    EXPECT_GE(b, a);
    EXPECT_LE(b - a, 1u);
    sim::pit_advance(65536 * 10);
    const uint32_t c = clock_ms();
    EXPECT_NEAR((double)(c - b), 549.25, 1.0);
    sim::set_ticks(50010);  // ten thousand ticks forward
    const uint32_t d = clock_ms();
    EXPECT_NEAR((double)(d - c), 549254.0, 2.0);
}

// What the clock reads: the 8254's read-back and the 8259's request
// register, with interrupts off across it, given back on as they were.
TEST_F(Clock, PortsAndInterruptFlag)
{
    sim::m.log.clear();
    clock_ms();
    const std::vector<uint16_t> w = sim::port_writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 0x43C2);
    EXPECT_EQ(w[1], 0x200A);
    EXPECT_TRUE(sim::m.if_flag);
    sim::m.if_flag = false;
    clock_ms();
    EXPECT_FALSE(sim::m.if_flag);
    EXPECT_TRUE(sim::m.faults.empty()) << sim::m.faults[0];
}

}  // namespace

namespace {

// Inside a timer handler of the program's that runs before the BIOS's: the
// count is reloaded, IRQ 0 taken (in service, no longer requested) and the
// tick not yet counted. The clock cannot tell; it holds at its last value
// rather than go back a tick, and goes on once the BIOS has counted.
TEST_F(Clock, HoldsInsideATimerHandlerBeforeTheBiosCounted)
{
    sim::set_ticks(1000);
    sim::m.pit_clocks = 0xFF00;
    const uint32_t late = clock_ms();
    sim::m.pit_clocks = 0x0100;  // reloaded; IRQ 0 in service, the tick still 1000
    sim::m.if_flag = false;
    EXPECT_EQ(clock_ms(), late);
    sim::set_ticks(1001);  // the BIOS's handler has run
    const uint32_t after = clock_ms();
    EXPECT_EQ(after - late, (uint32_t)(exact_ms(1001ull * 65536 + 0x100) - exact_ms(1000ull * 65536 + 0xFF00)));
}

}  // namespace

namespace {

// Moments taken as the keyboard handler takes them (clock_capture, interrupts
// off), converted later by clock_ms_at.
struct clock_moment moments[2];

void pass(uint64_t clocks)
{
    for (; clocks > 0x40000000u; clocks -= 0x40000000u)
        sim::pit_advance(0x40000000u);
    sim::pit_advance((uint32_t)clocks);
}

struct moment_case {
    const char *what;
    uint8_t mode;
    uint32_t ticks;
    uint16_t clocks;  // since the tick's edge
    bool pending;     // IRQ 0 waiting, interrupts off
    uint64_t later;   // input clocks from the moment to its conversion
};

// The conversion of a moment gives what clock_ms gave at that moment, however
// much later it is made (across midnight, past 16 bits of ticks), whether the
// clock was read at the moment or not.
TEST_F(Clock, MomentConvertedLaterIsClockMsThen)
{
    const uint64_t tick = 65536, hour = 3600ull * 1193182;
    const moment_case cases[] = {
        {"mode 2, early in the tick", 2, 100, 0x0123, false, 3 * tick},
        {"mode 2, late in the tick", 2, 100, 0xFFFF, false, 1},
        {"mode 2, reloaded, IRQ 0 waiting", 2, 100, 0, true, 5 * tick},
        {"mode 2, reloaded a while, IRQ 0 waiting", 2, 100, 0x7FFF, true, tick / 3},
        {"mode 2, IRQ 0 after the latch", 2, 100, 0xFFF0, true, 2 * tick},
        {"mode 3, first half", 3, 7, 0x1000, false, 4 * tick},
        {"mode 3, second half", 3, 7, 0x9000, false, 4 * tick},
        {"mode 3, the halves' edge", 3, 7, 0x8000, false, tick},
        {"mode 3, reloaded, IRQ 0 waiting", 3, 7, 2, true, tick},
        {"mode 3, IRQ 0 after the latch", 3, 7, 0xFFFE, true, tick},
        {"mode 2, the day's last tick, midnight after", 2, 0x1800AF, 0xC000, false, 3 * tick},
        {"mode 3, the day's last tick reloaded, IRQ 0 waiting", 3, 0x1800AF, 0x10, true, 3 * tick},
        {"mode 3, converted after midnight and two hours", 3, 0x180000, 0x4321, false, 2 * hour},
        {"mode 2, converted after 70000 ticks", 2, 1000, 0x2222, false, 70000 * tick},
        {"mode 2, the day's first tick", 2, 0, 0x0001, false, tick},
    };
    for (const moment_case &c : cases) {
        for (bool read_then : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (read_then ? ", read then" : ", not read then"));
            fresh();
            sim::m.pit_mode = c.mode;
            // The clock read a little earlier in the day (its origin).
            sim::set_ticks(c.ticks ? c.ticks - 1 : 0);
            sim::m.pit_clocks = 0;
            clock_ms();
            sim::set_ticks(c.ticks);
            sim::m.pit_clocks = c.clocks;
            sim::m.irq0_pending = c.pending;
            sim::m.if_flag = false;
            clock_capture(moments, 1);
            const uint32_t base = clock_base, ticks = clock_ticks, last = clock_last;
            const uint32_t then = clock_ms();
            if (!read_then)
                clock_base = base, clock_ticks = ticks, clock_last = last;
            if (c.pending && c.clocks >= 0x8000)
                sim::m.irq0_pending = false;  // the edge it stands for is yet to come in the sim
            irq_enable();  // a waiting IRQ 0 is taken
            pass(c.later);
            sim::m.if_flag = false;
            EXPECT_EQ(clock_ms_at(&moments[1]), then);
            EXPECT_FALSE(sim::m.if_flag);  // left as found
            sim::m.if_flag = true;
            // Differences are what count: the moment's age by the clock.
            const uint32_t now = clock_ms();
            EXPECT_NEAR((double)(now - clock_ms_at(&moments[1])), (double)(c.later * 1000 / 1193182), 1.0);
            EXPECT_TRUE(sim::m.faults.empty()) << sim::m.faults[0];
        }
    }
}

// A time of day set back between the moment and its conversion: the moment
// can be no later than the clock now.
TEST_F(Clock, MomentBeforeATimeSetBackIsNoLaterThanNow)
{
    sim::set_ticks(50000);
    clock_ms();
    sim::m.if_flag = false;
    clock_capture(moments, 0);
    sim::m.if_flag = true;
    sim::set_ticks(20000);
    sim::pit_advance(1000);
    const uint32_t at = clock_ms_at(&moments[0]);
    EXPECT_EQ(at, clock_ms());
}

}  // namespace
