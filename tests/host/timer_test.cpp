// The timer's arithmetic (platform/common/timer_core.h) and the clock in the
// timer's frame (platform/common/clock.cpp) on the simulated PC: periods as
// fractions, the divisor chosen for sets of callbacks, calls and BIOS ticks
// over long runs of ticks (none gained or lost), and clock_ms and the
// captured moments at other rates, across changes of rate, never back.
#include <gtest/gtest.h>
#include <stdint.h>
#include <vector>
#include "platform/clock.h"
#include "platform/common/timer_core.h"
#include "platform/sim/sim.h"

extern "C" uint32_t clock_base, clock_ticks, clock_last;

namespace {

enum kind { HZ, COUNTS, US };

struct timer_slot slot_of(kind k, uint32_t v)
{
    struct timer_slot s = {};
    const int ok = k == HZ ? timer_period_hz(v, &s.num, &s.den)
                 : k == COUNTS ? timer_period_counts(v, &s.num, &s.den)
                               : timer_period_us(v, &s.num, &s.den);
    EXPECT_TRUE(ok) << k << " " << v;
    s.fn = 1;
    return s;
}

uint64_t gcd(uint64_t a, uint64_t b) { return b ? gcd(b, a % b) : a; }

// The fraction of clocks asked for, in lowest terms, or refused out of range.
TEST(TimerPeriod, FractionsAndRanges)
{
    struct {
        kind k;
        uint32_t v;
        int ok;
    } cases[] = {
        {HZ, 1000, 1}, {HZ, 1, 1}, {HZ, 60, 1}, {HZ, 0, 0},
        {HZ, TIMER_MAX_HZ, 1}, {HZ, TIMER_MAX_HZ + 1, 0},  // a period under 100 clocks
        {COUNTS, 100, 1}, {COUNTS, 99, 0}, {COUNTS, 0x80000000u, 1}, {COUNTS, 0x80000001u, 0}, {COUNTS, 0, 0},
        {US, 84, 1},  // 100.2 clocks
        {US, 83, 0},  // 99.0 clocks
        {US, 1000000, 1}, {US, 16667, 1}, {US, 0xFFFFFFFFu, 1}, {US, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t num = 0;
        uint64_t den = 0;
        const int ok = c.k == HZ ? timer_period_hz(c.v, &num, &den)
                     : c.k == COUNTS ? timer_period_counts(c.v, &num, &den)
                                     : timer_period_us(c.v, &num, &den);
        SCOPED_TRACE(testing::Message() << "kind " << c.k << " value " << c.v);
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        // den / num clocks: 1193182 / hz, counts, us * 1193182 / 10^6.
        const unsigned __int128 want_num = c.k == HZ ? c.v : c.k == COUNTS ? 1 : 1000000;
        const unsigned __int128 want_den = c.k == HZ ? (unsigned __int128)PIT_HZ : c.k == COUNTS ? c.v : (unsigned __int128)c.v * PIT_HZ;
        EXPECT_EQ((unsigned __int128)den * want_num, want_den * num);
        EXPECT_EQ(gcd(num, den), 1u);
    }
    // 1000 Hz: 596591 / 500 clocks.
    uint32_t num;
    uint64_t den;
    ASSERT_TRUE(timer_period_hz(1000, &num, &den));
    EXPECT_EQ(num, 500u);
    EXPECT_EQ(den, 596591u);
}

TEST(TimerDivisor, ChosenForTheCallbacks)
{
    struct {
        std::vector<std::pair<kind, uint32_t>> set;
        uint32_t divisor;
    } cases[] = {
        {{}, 65536},
        {{{HZ, 1000}}, 1193},                    // 1193.182 clocks: the shortest, rounded down
        {{{HZ, 1000}, {HZ, 60}}, 1193},
        {{{COUNTS, 1000}, {COUNTS, 1500}}, 500},  // every period a whole number of ticks
        {{{COUNTS, 1000}, {COUNTS, 1001}}, 1000}, // common divisor 1: the shortest
        {{{COUNTS, 150}, {COUNTS, 100}}, 100},   // common divisor 50 under the bound
        {{{HZ, 1}}, 29102},                      // 1193182 = 2 * 41 * 14551: within a BIOS tick
        {{{COUNTS, 200000}}, 50000},
        {{{COUNTS, 65536}, {COUNTS, 131072}}, 65536},
        {{{HZ, 7}}, 65536},                      // 170454.57 clocks: the BIOS's tick at most
        {{{US, 1000}}, 1193},
        {{{US, 500000}}, 14551},                 // 596591 = 41 * 14551
        {{{COUNTS, 0x7FFFFFFFu}}, 65536},        // a prime: no divisor within the tick
        {{{HZ, TIMER_MAX_HZ}}, 100},
    };
    for (const auto &c : cases) {
        std::vector<struct timer_slot> slots;
        for (const auto &p : c.set)
            slots.push_back(slot_of(p.first, p.second));
        // A free slot in between changes nothing.
        slots.push_back(timer_slot{});
        SCOPED_TRACE(testing::Message() << "set of " << c.set.size() << ", first "
                                        << (c.set.empty() ? 0 : c.set[0].second));
        EXPECT_EQ(timer_choose_divisor(slots.data(), (uint16_t)slots.size()), c.divisor);
    }
}

// Each callback's calls over a long run of ticks are its period's share of
// the clocks gone, exactly (floor), from a start part of the way into a
// tick; and never two ticks' worth of clocks late.
TEST(TimerSlot, CallsWithoutDrift)
{
    struct {
        kind k;
        uint32_t v;
        uint32_t divisor;
        uint32_t since;  // clocks of the first tick gone before the callback was added
    } cases[] = {
        {HZ, 1000, 1193, 0}, {HZ, 1000, 1193, 1192}, {HZ, 60, 1193, 500}, {HZ, 60, 19886, 7},
        {HZ, 1, 29102, 29101}, {COUNTS, 1000, 500, 250}, {US, 1000, 1193, 3}, {US, 16667, 1193, 11},
        {HZ, 7, 65536, 40000}, {HZ, TIMER_MAX_HZ, 100, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.k << " value " << c.v << " divisor " << c.divisor);
        struct timer_slot s = slot_of(c.k, c.v);
        s.acc = -(int64_t)((uint64_t)c.since * s.num);
        s.inc = (uint64_t)s.num * c.divisor;
        const uint64_t ticks = 10ull * 60 * PIT_HZ / c.divisor;  // ten minutes
        uint64_t calls = 0, last_call = 0, longest = 0;
        for (uint64_t t = 1; t <= ticks; ++t)
            if (timer_slot_tick(&s)) {
                ++calls;
                if (calls > 1 && t - last_call > longest)
                    longest = t - last_call;
                last_call = t;
            }
        const uint64_t clocks = ticks * c.divisor - c.since;
        EXPECT_EQ(calls, clocks * s.num / s.den);
        // The gap between calls: the period's ticks, rounded up.
        EXPECT_LE(longest * c.divisor, s.den / s.num + c.divisor);
    }
}

// The BIOS's tick once per 65536 clocks at every rate, from any origin,
// across the 2^32 wrap of the count.
TEST(TimerBios, DueOncePer65536Clocks)
{
    for (uint32_t divisor : {100u, 1193u, 19886u, 29102u, 65535u, 65536u}) {
        for (uint64_t origin : {0ull, 12345ull, 0xFFFF0000ull - 7 * 65536, 0xFFFFFFFFull - 3 * 1193182}) {
            SCOPED_TRACE(testing::Message() << "divisor " << divisor << " origin " << origin);
            uint64_t edge = origin, due = 0;
            const uint64_t ticks = 3ull * PIT_HZ / divisor * 10;  // 30 s
            for (uint64_t t = 0; t < ticks; ++t) {
                edge += divisor;
                due += timer_bios_due((uint32_t)edge, divisor);
            }
            EXPECT_EQ(due, (edge >> 16) - (origin >> 16));
        }
    }
}

// The clock in the timer's frame: the simulated PIT at `divisor` in mode 2,
// the handler's frame moved on at every edge as the handler does.
class TimerClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::reset();
        clock_base = clock_ticks = clock_last = 0;
        sim::m.pit_mode = 2;
        sim::m.if_flag = false;  // an edge waits for the test's handler
    }
    void TearDown() override
    {
        clock_frame_bios(0);
        EXPECT_TRUE(sim::m.faults.empty()) << sim::m.faults[0];
    }
    // Clocks gone, edges taken by the "handler" at once unless `late`.
    uint64_t now = 0;
    void start(uint64_t at, uint32_t divisor)
    {
        now = at;
        sim::m.pit_divisor = divisor;
        sim::m.pit_clocks = 0;
        clock_frame_timer(at + divisor, divisor);
    }
    void advance(uint32_t clocks, bool late = false)
    {
        while (clocks) {
            const uint32_t period = sim::m.pit_divisor ? sim::m.pit_divisor : 0x10000;
            const uint32_t step = std::min<uint32_t>(clocks, period - sim::m.pit_clocks);
            const bool edge = sim::m.pit_clocks + step == period;
            sim::m.pit_clocks = (uint16_t)(sim::m.pit_clocks + step);
            now += step;
            clocks -= step;
            if (edge) {
                sim::m.pit_clocks = 0;
                sim::m.irq0_pending = true;
                if (!late)
                    handle(period);
            }
        }
    }
    void handle(uint32_t next_period)
    {
        sim::m.irq0_pending = false;
        const uint64_t edge = clock_fast_next;
        clock_frame_timer(edge + next_period, next_period);
        sim::m.pit_divisor = next_period;
    }
    static uint64_t exact_ms(uint64_t clocks) { return clocks * 1000 / 1193182; }
};

TEST_F(TimerClock, ReadsRightAtEveryRate)
{
    for (uint32_t divisor : {100u, 1193u, 19886u, 65536u}) {
        for (uint32_t at : {0u, 1u, 50u, 99u}) {
            SCOPED_TRACE(testing::Message() << "divisor " << divisor << " at " << at << "% of the tick");
            SetUp();
            start(5ull * 65536 * 1000, divisor);  // early in a day
            advance(divisor * 3 + divisor * at / 100);
            const uint32_t ms = clock_ms();
            EXPECT_LE(ms, exact_ms(now));
            EXPECT_GE(ms + 1, exact_ms(now));
            EXPECT_EQ(clock_pit(), (uint32_t)now);
        }
    }
}

// An edge not yet handled (IRQ 0 waiting, interrupts off): its clocks
// counted; one requested after the latch, late in the tick, not twice.
TEST_F(TimerClock, EdgeWaitingForTheHandler)
{
    start(1000000, 1193);
    advance(1193 * 4 + 1193 - 1);
    advance(300, true);  // past the edge, the handler not in yet
    EXPECT_TRUE(sim::m.irq0_pending);
    EXPECT_EQ(clock_pit(), (uint32_t)now);
    handle(1193);
    EXPECT_EQ(clock_pit(), (uint32_t)now);
}

// A moment captured as the keyboard handler takes it, converted later, at
// another rate: its own time, not the conversion's.
TEST_F(TimerClock, MomentsConvertedAfterChangesOfRate)
{
    start(77ull * 65536, 1193);
    advance(1193 * 10 + 600);
    struct clock_moment m[1];
    clock_capture(m, 0);
    const uint64_t then = now;
    EXPECT_TRUE(m[0].ticks & 0x80000000u);
    advance(1193 - 600);   // to the edge, where the rate changes
    handle(100);
    advance(100 * 50 + 7);
    const uint32_t ms = clock_ms_at(m);
    EXPECT_LE(ms, exact_ms(then));
    EXPECT_GE(ms + 1, exact_ms(then));
}

// Small and odd steps across changes of rate at edges, and the BIOS frame
// before and after: never a step back, always within 1 ms.
TEST_F(TimerClock, MonotonicAcrossRatesAndFrames)
{
    // The BIOS frame first, at the BIOS's rate (mode 2 here), then the
    // timer's from its next edge.
    sim::set_ticks(200);
    sim::m.pit_divisor = 0;
    sim::m.pit_clocks = 0x8000;
    sim::m.if_flag = true;
    const uint32_t first = clock_ms();
    sim::m.if_flag = false;
    now = 200ull * 65536 + 0x8000;
    clock_frame_timer(201ull * 65536, 0x10000);
    sim::m.pit_divisor = 0x10000;
    uint32_t prev = first;
    unsigned backs = 0, off = 0;
    const uint32_t rates[] = {1193, 100, 19886, 65536, 1193};
    for (uint32_t r : rates) {
        // to the next edge, there the new rate
        advance(sim::m.pit_divisor - sim::m.pit_clocks - 1);
        advance(1, true);
        handle(r);
        for (int i = 0; i < 5000; ++i) {
            advance(37 + (uint32_t)i % 211);
            const uint32_t t = clock_ms();
            backs += t < prev;
            const int64_t d = (int64_t)t - (int64_t)exact_ms(now);
            off += d > 0 || d < -1;
            prev = t;
        }
    }
    // Back to the BIOS frame at an edge: the tick count as the BIOS kept it.
    advance(sim::m.pit_divisor - sim::m.pit_clocks - 1);
    advance(1, true);
    handle(0x10000);
    sim::set_ticks((uint32_t)((clock_fast_next - 0x10000) >> 16));
    sim::m.pit_divisor = 0;
    clock_frame_bios(sim::ticks());
    advance(1000);
    const uint32_t t = clock_ms();
    EXPECT_GE(t, prev);
    EXPECT_EQ(backs, 0u);
    EXPECT_EQ(off, 0u);
}

}  // namespace

// A timer whose read-back command latches the count alone: found at the
// first reading, the count read by the latch command from then on, mode 3
// (whose half of the period only the status tells) turned into mode 2 at
// the same divisor and given back at the way out; a timer that answers the
// command is left alone.
extern "C" uint8_t clock_readback;

TEST(ClockReadBack, FoundAndWorkedAround)
{
    struct {
        bool broken;
        uint8_t mode;
        uint8_t found;        // clock_readback after the first reading
        bool reprogrammed;    // channel 0 set to mode 2 by the clock
    } cases[] = {
        {false, 2, 1, false}, {false, 3, 1, false}, {true, 2, 2, false}, {true, 3, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "broken " << c.broken << " mode " << (int)c.mode);
        sim::reset();
        clock_base = clock_ticks = clock_last = 0;
        clock_readback = 0;
        sim::m.pit_no_readback = c.broken;
        sim::m.pit_mode = c.mode;
        sim::set_ticks(1000);
        // The second half of mode 3's period; an odd count in mode 2 (the
        // simulated PIT stands still between the clock's reads, so its
        // count has the parity it has).
        const uint16_t start_clocks = c.mode == 3 ? 0x9000 : 0x9001;
        sim::m.pit_clocks = start_clocks;
        const uint32_t first = clock_ms();
        EXPECT_EQ(clock_readback, c.found);
        const std::vector<uint16_t> set_mode2 = {0x4334, 0x4000, 0x4000};
        std::vector<uint16_t> writes;
        for (uint16_t w : sim::port_writes())
            if ((w >> 8 == 0x43 && (w & 0xFF) != 0xC2 && (w & 0xFF) != 0x00) || w >> 8 == 0x40)
                writes.push_back(w);
        EXPECT_EQ(writes == set_mode2, c.reprogrammed);
        EXPECT_EQ(sim::m.pit_mode, c.reprogrammed ? 2 : c.mode);
        // Where the count went on (not reprogrammed) the first reading is
        // the time's own; from there on every reading is, to the millisecond.
        const uint64_t origin = 1000ull * 65536 + (c.reprogrammed ? 0 : start_clocks);
        if (!c.reprogrammed) {
            EXPECT_LE(first, origin * 1000 / 1193182);
            EXPECT_GE(first + 1, origin * 1000 / 1193182);
        }
        uint64_t gone = 0;
        struct clock_moment m[1];
        uint64_t captured_at = 0;
        uint32_t prev = first;
        for (int i = 0; i < 3000; ++i) {
            sim::pit_advance(1237);
            gone += 1237;
            if (i == 1500) {
                clock_capture(m, 0);
                captured_at = gone;
            }
            const uint32_t t = clock_ms();
            ASSERT_GE(t, prev);
            const int64_t want = (int64_t)((origin + gone) * 1000 / 1193182);
            ASSERT_LE((int64_t)t, want);
            ASSERT_GE((int64_t)t + 1, want) << "at " << i;
            prev = t;
        }
        const int64_t want_at = (int64_t)((origin + captured_at) * 1000 / 1193182);
        const uint32_t at = clock_ms_at(m);
        EXPECT_LE((int64_t)at, want_at);
        EXPECT_GE((int64_t)at + 1, want_at);
        // The way out gives mode 3 back where the clock took it.
        way_out();
        EXPECT_EQ(sim::m.pit_mode, c.mode);
        EXPECT_TRUE(sim::m.faults.empty()) << sim::m.faults[0];
    }
    clock_readback = 0;
}
