// The keyboard handler on the simulated PC. Built once per variant; where the
// variants differ a table carries both expectations and EXT picks one.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "kbisr/kbisr.h"
#include "kbisr/kbcore.h"
#include "platform/sim/sim.h"
#include "tests/host/reset.h"

namespace {

constexpr bool EXT = KBISR_EXTENDED != 0;
using E = sim::event;

// Bytes the tests send, by name.
enum : uint8_t {
    E0 = 0xE0, E1 = 0xE1, ESC = 0x01, ESC_UP = 0x81, ENTER = 0x1C, ENTER_UP = 0x9C,
    CTRL = 0x1D, CTRL_UP = 0x9D, ALT = 0x38, ALT_UP = 0xB8, DEL = 0x53, DEL_UP = 0xD3,
    LSHIFT = 0x2A, LSHIFT_UP = 0xAA, A = 0x1E, A_UP = 0x9E,
};

int callback_calls;
std::vector<uint8_t> callback_saw;  // key_down[port byte & 7Fh] as the callback found it
FAR_FUNCTION(test_callback)
{
    ++callback_calls;
    callback_saw.push_back((uint8_t)key_down[sim::m.port60 & 0x7F]);
}
FAR_FUNCTION(other_callback) { ++callback_calls; }
std::vector<int> depths;  // handler entries active, as each callback found them
FAR_FUNCTION(depth_callback) { depths.push_back(sim::m.isr_depth); }

class Kb : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_pc_and_library();
        callback_calls = 0;
        callback_saw.clear();
        depths.clear();
    }
    void TearDown() override
    {
        for (const auto &f : sim::m.faults)
            ADD_FAILURE() << "simulated PC: " << f;
    }
    static far_ptr isr() { return INTERRUPT_ADDR(kb_isr); }
    static int count(E::kind_t k)
    {
        int n = 0;
        for (const auto &e : sim::m.log)
            n += e.kind == k;
        return n;
    }
    // Every table entry other than the listed indices is zero, and no entry
    // holds a bit other than KEY_MAIN (and KEY_EXT in the extended variant).
    static void only_bits_defined()
    {
        for (int i = 0; i < 128; ++i) {
            for (uint8_t v : {(uint8_t)key_down[i], (uint8_t)key_latch[i]}) {
                EXPECT_EQ(v & ~(EXT ? 0x81 : 0x01), 0) << "index " << i;
            }
        }
    }
};

// ---- recording: byte streams and the tables they leave ----

struct record_case {
    const char *name;
    std::vector<uint8_t> bytes;
    uint8_t index;
    uint8_t down_basic, latch_basic, down_ext, latch_ext;
};

const record_case record_cases[] = {
    {"make", {ENTER}, 0x1C, 0x01, 0x01, 0x01, 0x01},
    {"make then break", {ENTER, ENTER_UP}, 0x1C, 0x00, 0x01, 0x00, 0x01},
    {"keypad ENTER", {E0, ENTER}, 0x1C, 0x01, 0x01, 0x80, 0x80},
    {"keypad ENTER released", {E0, ENTER, E0, ENTER_UP}, 0x1C, 0x00, 0x01, 0x00, 0x80},
    {"both ENTER keys held", {ENTER, E0, ENTER}, 0x1C, 0x01, 0x01, 0x81, 0x81},
    {"main ENTER released, keypad held", {ENTER, E0, ENTER, ENTER_UP}, 0x1C, 0x00, 0x01, 0x80, 0x81},
    {"keypad released, main held", {ENTER, E0, ENTER, E0, ENTER_UP}, 0x1C, 0x00, 0x01, 0x01, 0x81},
    {"plain break leaves the keypad bit", {E0, ENTER, ENTER_UP}, 0x1C, 0x00, 0x01, 0x80, 0x80},
    {"double prefix", {E0, E0, ENTER}, 0x1C, 0x01, 0x01, 0x80, 0x80},
    {"E0 alone is the break of 60h", {0x60, E0}, 0x60, 0x00, 0x01, 0x01, 0x01},
    {"fake SHIFT make behind E0", {E0, LSHIFT}, 0x2A, 0x01, 0x01, 0x80, 0x80},
    {"fake SHIFT break keeps the real one", {LSHIFT, E0, LSHIFT_UP}, 0x2A, 0x00, 0x01, 0x01, 0x01},
    {"right SHIFT faked and released", {E0, 0x36, E0, 0xB6}, 0x36, 0x00, 0x01, 0x00, 0x80},
    {"Pause: CTRL", {E1, CTRL, 0x45, E1, CTRL_UP, 0xC5}, 0x1D, 0x00, 0x01, 0x00, 0x01},
    {"Pause: NumLock code", {E1, CTRL, 0x45, E1, CTRL_UP, 0xC5}, 0x45, 0x00, 0x01, 0x00, 0x01},
    {"keyboard acknowledge FAh", {0x7A, 0xFA}, 0x7A, 0x00, 0x01, 0x00, 0x01},
    {"self-test AAh clears left SHIFT", {LSHIFT, 0xAA}, 0x2A, 0x00, 0x01, 0x00, 0x01},
    {"overrun 00h", {0x00}, 0x00, 0x01, 0x01, 0x01, 0x01},
    {"break without make", {ESC_UP}, 0x01, 0x00, 0x00, 0x00, 0x00},
    {"typematic repeats", {A, A, A}, 0x1E, 0x01, 0x01, 0x01, 0x01},
};

TEST_F(Kb, RecordingTable)
{
    for (const auto &c : record_cases) {
        SetUp();
        for (uint8_t b : c.bytes)
            kb_record(b);
        const uint8_t down = EXT ? c.down_ext : c.down_basic;
        const uint8_t latch = EXT ? c.latch_ext : c.latch_basic;
        EXPECT_EQ((uint8_t)key_down[c.index], down) << c.name;
        EXPECT_EQ((uint8_t)key_latch[c.index], latch) << c.name;
        only_bits_defined();
    }
}

TEST_F(Kb, PrefixStateFollowsTheStream)
{
#if KBISR_EXTENDED
    kb_record(E0);
    EXPECT_EQ(e0_pending, 1);
    kb_record(E0);
    EXPECT_EQ(e0_pending, 1);
    kb_record(ENTER_UP);
    EXPECT_EQ(e0_pending, 0);
    // Kept across install and remove.
    kb_record(E0);
    kb_install(0, 0);
    kb_remove();
    EXPECT_EQ(e0_pending, 1);
#else
    GTEST_SKIP() << "the basic variant has no prefix state";
#endif
}

TEST_F(Kb, EveryByteIsTaken)
{
    // Recorded directly: through the handler, 1Dh 38h 53h would abort.
    for (int b = 0; b < 256; ++b) {
        kb_record((uint16_t)b);
        only_bits_defined();
    }
    // Every make was followed by its break, so nothing is held; but in the
    // extended variant E0h is a prefix, not the break of 60h, and E1h behind
    // it released only KEY_EXT of 61h: both stay held there.
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ((uint8_t)key_down[i], EXT && (i == 0x60 || i == 0x61) ? 0x01 : 0x00) << "index " << i;
}

// ---- queries ----

struct query_case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<int> calls;   // 'p' kb_pressed, 'd' kb_down, with the code after
    std::vector<int16_t> basic, ext;
};

const query_case query_cases[] = {
    {"tap reported once", {ESC, ESC_UP}, {'p', SC_ESC, 'p', SC_ESC}, {1, 0}, {1, 0}},
    {"tap, then down consumes it", {ESC, ESC_UP}, {'d', SC_ESC, 'p', SC_ESC}, {0, 0}, {0, 0}},
    {"held key reported every time", {A}, {'p', 0x1E, 'd', 0x1E, 'p', 0x1E}, {1, 1, 1}, {1, 1, 1}},
    {"break code names the same key", {ESC, ESC_UP}, {'p', 0x81, 'p', SC_ESC}, {1, 0}, {1, 0}},
    {"high bits of the argument ignored", {ESC}, {'p', 0x7F01, 'd', -255}, {1, 1}, {1, 1}},
    {"both ENTER keys", {ENTER, E0, ENTER}, {'p', SC_ENTER}, {1}, {129}},
    {"keypad ENTER alone", {E0, ENTER, E0, ENTER_UP}, {'p', SC_ENTER, 'p', SC_ENTER}, {1, 0}, {128, 0}},
    {"main ENTER alone", {ENTER, ENTER_UP}, {'p', SC_ENTER}, {1}, {1}},
    {"Pause leaves a CTRL press", {E1, CTRL, 0x45, E1, CTRL_UP, 0xC5}, {'p', SC_CTRL, 'p', SC_CTRL}, {1, 0}, {1, 0}},
    {"keypad held, main tapped", {E0, ENTER, ENTER, ENTER_UP}, {'d', SC_ENTER, 'p', SC_ENTER}, {0, 0}, {128, 128}},
};

TEST_F(Kb, QueryTable)
{
    for (const auto &c : query_cases) {
        SetUp();
        kb_install(0, 0);
        for (uint8_t b : c.bytes)
            sim::key(b);
        const auto &want = EXT ? c.ext : c.basic;
        for (size_t i = 0; i < want.size(); ++i) {
            const int op = c.calls[2 * i], code = c.calls[2 * i + 1];
            const int16_t got = op == 'p' ? kb_pressed((int16_t)code) : kb_down((int16_t)code);
            EXPECT_EQ(got, want[i]) << c.name << ", call " << i;
        }
        kb_remove();
    }
}

TEST_F(Kb, QueriesBeforeInstallReadZero)
{
    for (int code = -300; code < 300; ++code) {
        EXPECT_EQ(kb_pressed((int16_t)code), 0);
        EXPECT_EQ(kb_down((int16_t)code), 0);
    }
    EXPECT_EQ(kb_aborted(), 0);
    EXPECT_EQ(count(E::SETVECT), 0);
}

TEST_F(Kb, LatchClearingByVariant)
{
    // The basic variant clears KEY_MAIN only; the extended one the whole byte.
    key_latch[5] = (key_state_t)0x81;
    kb_down(5);
    EXPECT_EQ((uint8_t)key_latch[5], EXT ? 0x00 : 0x80);
    // Results widen by the element type: a basic entry with bit 7 set would
    // read negative (it never arises from bytes, but the widening is fixed).
    key_down[6] = (key_state_t)0x81;
    EXPECT_EQ(kb_down(6), EXT ? 129 : -127);
}

// A byte arriving at any point of a query is reported by that query or the
// next one for the same code, never lost, never both.
TEST_F(Kb, ByteArrivingInsideAQueryIsNeverLost)
{
    for (int pressed = 0; pressed < 2; ++pressed) {
        for (unsigned at = 1; at <= 2; ++at) {  // the query's two operations
            SetUp();
            kb_install(0, 0);
            sim::keys({A, A_UP});
            kb_pressed(0x1E);  // the earlier tap is consumed
            sim::key_before_op(at, A);
            const int16_t first = pressed ? kb_pressed(0x1E) : kb_down(0x1E);
            sim::key(A_UP);
            const int16_t second = kb_pressed(0x1E);
            const int16_t third = kb_pressed(0x1E);
            EXPECT_EQ((first != 0) + (second != 0), 1) << "arrival before op " << at;
            EXPECT_EQ(third, 0);
            EXPECT_TRUE(sim::m.scheduled.empty() && sim::m.queue.empty());
        }
    }
}

// ---- install and remove ----

TEST_F(Kb, RemoveBeforeInstallDoesNothing)
{
    kb_remove();
    kb_remove();
    EXPECT_EQ(count(E::SETVECT), 0);
    EXPECT_EQ(sim::vector(9), sim::BIOS_KBD);
}

TEST_F(Kb, InstallHooksOnceRemoveRestoresOnce)
{
    kb_install(1, 0);
    EXPECT_EQ(sim::vector(9), isr());
    EXPECT_EQ(old_kbd_vector.whole, sim::BIOS_KBD);
    kb_install(0, FAR_ADDR(test_callback));  // re-configure while hooked
    EXPECT_EQ(count(E::SETVECT), 1);
    EXPECT_EQ(chain_to_bios, 0);
    EXPECT_EQ(callback_enabled, 1);
    kb_remove();
    kb_remove();
    kb_remove();
    EXPECT_EQ(count(E::SETVECT), 2);
    EXPECT_EQ(sim::vector(9), sim::BIOS_KBD);
    EXPECT_EQ(old_kbd_vector.whole, 0u);
    // The mode, the callback and the flag stay as they were.
    EXPECT_EQ(callback_enabled, 1);
    EXPECT_EQ(user_callback.whole, FAR_ADDR(test_callback));
}

TEST_F(Kb, InstallKeepsAnyNonZeroModeAndClearsState)
{
    kb_install(1, 0);
    sim::keys({A, ESC, ESC_UP});
    hard_abort = 1;
    kb_install(-2, 0);
    EXPECT_EQ(chain_to_bios, -2);
    EXPECT_EQ(hard_abort, 0);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(key_down[i] | key_latch[i], 0);
    // A key held across the re-install reads as up until it repeats; its
    // break changes nothing.
    EXPECT_EQ(kb_pressed(0x1E), 0);
    sim::key(A_UP);
    EXPECT_EQ(kb_pressed(0x1E), 0);
    sim::key(A);
    EXPECT_EQ(kb_pressed(0x1E), 1);
    kb_remove();
}

// The short sections that hold interrupts off give the flag back as they
// found it: on stays on, off stays off.
TEST_F(Kb, OperationsLeaveTheInterruptFlagAsTheyFoundIt)
{
    for (bool on : {true, false}) {
        SetUp();
        sim::m.if_flag = on;
        kb_install(0, FAR_ADDR(test_callback));
        EXPECT_EQ(sim::m.if_flag, on);
        kb_pressed(SC_ESC);
        kb_down(SC_ESC);
        EXPECT_EQ(sim::m.if_flag, on);
        kb_remove();
        EXPECT_EQ(sim::m.if_flag, on);
    }
}

// ---- how each interrupt ends ----

TEST_F(Kb, ExclusiveModeAcknowledgesAndKeepsTheByte)
{
    kb_install(0, 0);
    sim::key(A);
    EXPECT_EQ(sim::port_writes(), (std::vector<uint16_t>{0x61B0, 0x6130, 0x2020}));
    EXPECT_TRUE(sim::m.bios.empty());
    EXPECT_EQ(sim::m.port61, 0x30);
    kb_remove();
}

TEST_F(Kb, ChainingModePassesEveryByteOn)
{
    kb_install(1, FAR_ADDR(test_callback));
    const std::vector<uint8_t> bytes = {A, A_UP, E0, ENTER, E0, ENTER_UP};
    for (uint8_t b : bytes)
        sim::key(b);
    EXPECT_EQ(sim::m.bios, bytes);
    EXPECT_TRUE(sim::port_writes().empty());  // the BIOS acknowledges, not us
    // Per byte: the callback, then the transfer, then the BIOS.
    std::vector<E::kind_t> order;
    for (const auto &e : sim::m.log)
        if (e.kind == E::CALLBACK || e.kind == E::CHAIN || e.kind == E::BIOS_KEY)
            order.push_back(e.kind);
    ASSERT_EQ(order.size(), 3 * bytes.size());
    for (size_t i = 0; i < order.size(); i += 3) {
        EXPECT_EQ(order[i], E::CALLBACK);
        EXPECT_EQ(order[i + 1], E::CHAIN);
        EXPECT_EQ(order[i + 2], E::BIOS_KEY);
    }
    for (const auto &e : sim::m.log) {
        if (e.kind == E::CHAIN) {
            EXPECT_EQ(e.b, sim::BIOS_KBD);
        }
    }
    kb_remove();
}

TEST_F(Kb, CallbackSeesEveryByteAfterItIsRecorded)
{
    kb_install(0, FAR_ADDR(test_callback));
    sim::keys({A, E0, ENTER, 0xFA, 0x00, A_UP});
    EXPECT_EQ(callback_calls, 6);
    // The table already holds the byte when the callback runs.
    EXPECT_EQ(callback_saw[0], 0x01);
    EXPECT_EQ(callback_saw[2], EXT ? 0x80 : 0x01);
    EXPECT_EQ(callback_saw[5], 0x00);
    kb_remove();
}

// ---- the hard abort ----

struct chord_case {
    const char *name;
    std::vector<uint8_t> bytes;  // the last one completes the chord
};

const chord_case chord_cases[] = {
    {"CTRL ALT DEL", {CTRL, ALT, DEL}},
    {"CTRL DEL ALT", {CTRL, DEL, ALT}},
    {"ALT CTRL DEL", {ALT, CTRL, DEL}},
    {"ALT DEL CTRL", {ALT, DEL, CTRL}},
    {"DEL CTRL ALT", {DEL, CTRL, ALT}},
    {"DEL ALT CTRL", {DEL, ALT, CTRL}},
    {"CTRL ALT ESC", {CTRL, ALT, ESC}},
    {"ESC ALT CTRL", {ESC, ALT, CTRL}},
    {"right CTRL", {E0, CTRL, ALT, DEL}},
    {"right ALT", {CTRL, E0, ALT, DEL}},
    {"right CTRL and ALT, separate DEL", {E0, CTRL, E0, ALT, E0, DEL}},
    {"Pause completes it", {ALT, DEL, E1, CTRL}},
    {"repeat of a held key completes it", {CTRL, ALT, A, DEL}},
};

TEST_F(Kb, ChordInEveryOrderAbortsOnItsLastMake)
{
    for (int chain = 0; chain < 2; ++chain) {
        for (const auto &c : chord_cases) {
            SetUp();
            kb_install((int16_t)chain, FAR_ADDR(test_callback));
            for (size_t i = 0; i + 1 < c.bytes.size(); ++i) {
                sim::key(c.bytes[i]);
                ASSERT_EQ(kb_aborted(), 0) << c.name << " byte " << i;
            }
            const size_t bios_before = sim::m.bios.size();
            sim::key(c.bytes.back());
            EXPECT_EQ(kb_aborted(), 1) << c.name;
            EXPECT_EQ(sim::vector(9), sim::BIOS_KBD) << c.name;
            EXPECT_EQ(old_kbd_vector.whole, 0u) << c.name;
            EXPECT_EQ(sim::m.bios.size(), bios_before) << c.name << ": completing byte passed on";
            EXPECT_EQ(callback_calls, (int)c.bytes.size()) << c.name;
            // After the abort the BIOS has the keyboard; the callback is gone.
            sim::keys({DEL_UP, ALT_UP, CTRL_UP});
            EXPECT_EQ(callback_calls, (int)c.bytes.size()) << c.name;
            EXPECT_EQ(sim::m.bios.size(), bios_before + 3) << c.name;
            kb_remove();
            EXPECT_EQ(sim::vector(9), sim::BIOS_KBD);
        }
    }
}

// Both CTRL keys down, the left one released: only the extended variant
// still knows the right one is held.
TEST_F(Kb, TwinReleasedChordByVariant)
{
    kb_install(0, 0);
    sim::keys({CTRL, E0, CTRL, CTRL_UP, ALT, ESC});
    EXPECT_EQ(kb_aborted(), EXT ? 1 : 0);
    kb_remove();
}

TEST_F(Kb, NoAbortWithoutTheWholeChord)
{
    const std::vector<std::vector<uint8_t>> near_misses = {
        {CTRL, DEL}, {ALT, DEL}, {CTRL, ALT}, {CTRL, ALT, ALT_UP, DEL}, {CTRL, ALT, A},
        {CTRL, CTRL_UP, ALT, ESC}, {ALT, E0, CTRL, E0, CTRL_UP, DEL},
    };
    for (const auto &bytes : near_misses) {
        SetUp();
        kb_install(0, 0);
        for (uint8_t b : bytes)
            sim::key(b);
        EXPECT_EQ(kb_aborted(), 0);
        EXPECT_EQ(sim::vector(9), isr());
        kb_remove();
    }
}

TEST_F(Kb, AbortWritesTheVectorSegmentFirstWithInterruptsOff)
{
    kb_install(0, 0);
    sim::keys({CTRL, ALT});
    sim::m.log.clear();
    sim::key(DEL);
    std::vector<E> relevant;
    for (const auto &e : sim::m.log)
        if (e.kind == E::VECTOR_WRITE || e.kind == E::IRQ_DISABLE || e.kind == E::IRQ_ENABLE)
            relevant.push_back(e);
    // enable at entry, disable, segment word, offset word, enable, and
    // disabled again for the end of interrupt
    ASSERT_EQ(relevant.size(), 6u);
    EXPECT_EQ(relevant[0].kind, E::IRQ_ENABLE);
    EXPECT_EQ(relevant[1].kind, E::IRQ_DISABLE);
    EXPECT_EQ(relevant[2].kind, E::VECTOR_WRITE);
    EXPECT_EQ(relevant[2].a, 0x26);
    EXPECT_EQ(relevant[2].b, far_seg(sim::BIOS_KBD));
    EXPECT_EQ(relevant[3].a, 0x24);
    EXPECT_EQ(relevant[3].b, far_off(sim::BIOS_KBD));
    EXPECT_EQ(relevant[4].kind, E::IRQ_ENABLE);
    EXPECT_EQ(relevant[5].kind, E::IRQ_DISABLE);
    // Finished by the handler itself, as in exclusive mode.
    EXPECT_EQ(sim::port_writes(), (std::vector<uint16_t>{0x61B0, 0x6130, 0x2020}));
}

TEST_F(Kb, AbortInExclusiveModeHidesTheChordFromTheBios)
{
    kb_install(0, 0);
    sim::keys({CTRL, ALT, ESC});
    EXPECT_TRUE(sim::m.bios.empty());
    sim::keys({ESC_UP, ALT_UP, CTRL_UP});
    EXPECT_EQ(sim::m.bios, (std::vector<uint8_t>{ESC_UP, ALT_UP, CTRL_UP}));
    // The chord's keys stay held in the tables until the next install.
    EXPECT_NE(kb_down(SC_CTRL), 0);
    EXPECT_NE(kb_down(SC_ESC), 0);
}

TEST_F(Kb, AbortThenRemoveThenReinstall)
{
    kb_install(1, 0);
    sim::keys({CTRL, ALT, DEL});
    const int setvects = count(E::SETVECT);
    kb_remove();
    EXPECT_EQ(count(E::SETVECT), setvects);
    EXPECT_EQ(kb_aborted(), 1);
    kb_install(0, 0);
    EXPECT_EQ(kb_aborted(), 0);
    EXPECT_EQ(sim::vector(9), isr());
    EXPECT_EQ(old_kbd_vector.whole, sim::BIOS_KBD);
    kb_remove();
    EXPECT_EQ(sim::vector(9), sim::BIOS_KBD);
}

// ---- the BIOS's keyboard flags when it gets the keyboard back ----

// The chord held on after the abort: the keyboard repeats the last key, and
// each repeat now reaches the BIOS, which restarts the machine if its flags
// still say CTRL and ALT (the simulated BIOS keeps them, as a PC BIOS does).
TEST_F(Kb, ChordHeldAfterTheAbortNeverRestarts)
{
    const std::vector<std::vector<uint8_t>> chords = {
        {CTRL, ALT, DEL}, {ALT, CTRL, DEL}, {CTRL, ALT, ESC}, {E0, CTRL, E0, ALT, E0, DEL},
    };
    for (int chain = 0; chain < 2; ++chain) {
        for (const auto &chord : chords) {
            SetUp();
            kb_install((int16_t)chain, 0);
            for (uint8_t b : chord)
                sim::key(b);
            ASSERT_EQ(kb_aborted(), 1);
            const uint8_t last = chord.back();
            for (int i = 0; i < 5; ++i)
                sim::keys({E0, last});  // typematic repeats (E0h kept for the grey DEL)
            EXPECT_EQ(sim::m.bda[0x17] & 0x0C, 0) << "chain " << chain;
            EXPECT_EQ(sim::m.bda[0x18] & 0x03, 0);
            EXPECT_EQ(sim::m.bda[0x96] & 0x0C, 0);
            sim::keys({(uint8_t)(last | 0x80), ALT_UP, CTRL_UP});
            EXPECT_EQ(sim::m.bda[0x17] & 0x0F, 0);
            EXPECT_FALSE(sim::m.restarted) << "chain " << chain;
        }
    }
}

// In exclusive mode the BIOS sees no byte; kb_remove leaves its SHIFT, CTRL
// and ALT flags as the keys really are, and keeps the lock states (a program
// that uses the key events has them toggled by the handler: kbevent_test).
TEST_F(Kb, RemoveAfterExclusiveModeGivesTheBiosTheHeldKeys)
{
    struct flags_case {
        const char *name;
        uint8_t before17;              // 40:17h when the handler is installed
        std::vector<uint8_t> bytes;    // seen by the handler alone
        uint8_t basic17, basic18, basic96, ext17, ext18, ext96;
        uint8_t before96 = 0;          // 40:96h when the handler is installed
    };
    const std::vector<flags_case> cases = {
        {"SHIFT held at install, released", 0x02, {LSHIFT_UP}, 0x00, 0, 0, 0x00, 0, 0},
        {"SHIFT pressed, held", 0x00, {LSHIFT}, 0x02, 0, 0, 0x02, 0, 0},
        {"right SHIFT", 0x00, {0x36}, 0x01, 0, 0, 0x01, 0, 0},
        {"CTRL held, CAPS LOCK on kept", 0x40, {CTRL}, 0x44, 0x01, 0, 0x44, 0x01, 0},
        {"right CTRL and ALT", 0x00, {E0, CTRL, E0, ALT}, 0x0C, 0x03, 0, 0x0C, 0, 0x0C},
        {"ALT pressed and released", 0x00, {ALT, ALT_UP}, 0x00, 0, 0, 0x00, 0, 0},
        // The fake SHIFT before a grey key: only the extended variant tells it
        // from the real one.
        {"fake SHIFT around a grey key", 0x00, {E0, LSHIFT, E0, 0x47}, 0x02, 0, 0, 0x00, 0, 0},
        {"CAPS LOCK held", 0x00, {0x3A}, 0x00, 0x40, 0, 0x00, 0x40, 0},
        // The BIOS took an E0h just before the hook and the handler its key:
        // the BIOS's prefix flag is stale and goes; an E0h the handler took
        // last is the BIOS's to finish.
        {"a stale E0h of the BIOS's", 0x00, {0x1C, 0x9C}, 0, 0, 0x10, 0, 0, 0x10, 0x12},
        {"E0h taken last", 0x00, {0x1E, 0x9E, E0}, 0, 0, 0x12, 0, 0, 0x12, 0x10},
        {"E1h taken last", 0x00, {0xE1}, 0, 0, 0x11, 0, 0, 0x11, 0x10},
    };
    for (const auto &c : cases) {
        SetUp();
        sim::m.bda[0x17] = c.before17;
        sim::m.bda[0x96] = c.before96;
        kb_install(0, 0);
        for (uint8_t b : c.bytes)
            sim::key(b);
        EXPECT_TRUE(sim::m.bios.empty());
        kb_remove();
        EXPECT_EQ(sim::m.bda[0x17], EXT ? c.ext17 : c.basic17) << c.name;
        EXPECT_EQ(sim::m.bda[0x18], EXT ? c.ext18 : c.basic18) << c.name;
        EXPECT_EQ(sim::m.bda[0x96], EXT ? c.ext96 : c.basic96) << c.name;
    }
    // In chaining mode the BIOS keeps its own flags: kb_remove leaves them.
    SetUp();
    kb_install(1, 0);
    sim::key(LSHIFT);
    kb_remove();
    EXPECT_EQ(sim::m.bda[0x17], 0x02);
    EXPECT_EQ(count(E::BDA_WRITE), 0);
}

// An abort in exclusive mode hands the BIOS the SHIFT state as well, CTRL and
// ALT released; a switch back to chaining mode hands it everything.
TEST_F(Kb, AbortAndSwitchToChainingHandTheBiosItsFlags)
{
    sim::m.bda[0x17] = 0x20;  // NUM LOCK on
    kb_install(0, 0);
    sim::keys({LSHIFT, CTRL, ALT, DEL});
    ASSERT_EQ(kb_aborted(), 1);
    EXPECT_EQ(sim::m.bda[0x17], 0x22);
    EXPECT_EQ(sim::m.bda[0x18] & 0x03, 0);

    // In chaining mode the BIOS had the grey DEL's E0h, not the DEL the
    // abort took: its prefix flag goes, or the next key after the program
    // would be a grey one for it.
    SetUp();
    kb_install(1, 0);
    sim::keys({CTRL, ALT, E0, DEL});
    ASSERT_EQ(kb_aborted(), 1);
    EXPECT_EQ(sim::m.bda[0x96] & 0x03, 0);
    EXPECT_EQ(sim::m.bda[0x17] & 0x0C, 0);

    SetUp();
    kb_install(0, 0);
    sim::keys({ALT});
    kb_install(1, 0);
    EXPECT_EQ(sim::m.bda[0x17], 0x08);
    sim::keys({ALT_UP});  // seen by the BIOS now
    EXPECT_EQ(sim::m.bda[0x17], 0x00);
    kb_remove();
}

// The right CTRL and ALT held across kb_install: the BIOS has them in 40:96h
// (and 40:17h) from before. However the handler lets go (kb_remove, a hard
// abort, a switch to chaining mode) the BIOS must not keep a right-hand key
// held that is up, nor one the chord had down.
TEST_F(Kb, RightCtrlAndAltHeldAcrossInstallLeaveTheBiosFlagsRight)
{
    enum end_t { REMOVE, SWITCH, ABORT };
    struct flags {
        uint8_t f17, f18, f96;
    };
    struct right_case {
        const char *name;
        std::vector<uint8_t> before;  // seen by the BIOS before kb_install
        std::vector<uint8_t> hooked;  // sent while the handler is hooked
        end_t end;                    // how the handler lets go
        flags excl_basic, excl_ext, chain;
    };
    // 40:96h keeps its keyboard-type bit (10h, a 101-key keyboard) throughout.
    const std::vector<right_case> cases = {
        {"right CTRL released, removed", {E0, CTRL}, {E0, CTRL_UP}, REMOVE,
         {0, 0, 0x10}, {0, 0, 0x10}, {0, 0, 0x10}},
        {"right ALT released, removed", {E0, ALT}, {E0, ALT_UP}, REMOVE,
         {0, 0, 0x10}, {0, 0, 0x10}, {0, 0, 0x10}},
        // Held all along but never repeated: the handler cannot know it.
        {"right CTRL and ALT not repeated, removed", {E0, CTRL, E0, ALT}, {}, REMOVE,
         {0, 0, 0x10}, {0, 0, 0x10}, {0x0C, 0, 0x1C}},
        // Repeated: the basic variant counts the right CTRL as the left one.
        {"right CTRL repeated, removed", {E0, CTRL}, {E0, CTRL}, REMOVE,
         {0x04, 0x01, 0x10}, {0x04, 0, 0x14}, {0x04, 0, 0x14}},
        {"right ALT released, switched to chaining", {E0, ALT}, {E0, ALT_UP}, SWITCH,
         {0, 0, 0x10}, {0, 0, 0x10}, {0, 0, 0x10}},
        {"right CTRL and ALT released, left CTRL pressed, switched", {E0, CTRL, E0, ALT},
         {E0, CTRL_UP, E0, ALT_UP, CTRL}, SWITCH, {0x04, 0x01, 0x10}, {0x04, 0x01, 0x10}, {0x04, 0x01, 0x10}},
        // The chord: CTRL and ALT read as released by the BIOS at once.
        {"right CTRL held into the chord", {E0, CTRL}, {E0, CTRL, ALT, DEL}, ABORT,
         {0, 0, 0x10}, {0, 0, 0x10}, {0, 0, 0x10}},
        {"right ALT held into the chord", {E0, ALT}, {E0, ALT, CTRL, ESC}, ABORT,
         {0, 0, 0x10}, {0, 0, 0x10}, {0, 0, 0x10}},
        {"right CTRL and ALT, chord with the grey DEL", {E0, CTRL, E0, ALT}, {E0, CTRL, E0, ALT, E0, DEL}, ABORT,
         {0, 0, 0x10}, {0, 0, 0x10}, {0, 0, 0x10}},
    };
    // 40:96h bit 1 is the BIOS's own E0h flag (set by the grey DEL's prefix,
    // whose code the chord keeps from it): not the library's to set.
    const auto now = [] {
        return flags{sim::m.bda[0x17], sim::m.bda[0x18], (uint8_t)(sim::m.bda[0x96] & ~0x02)};
    };
    const auto show = [](const flags &f) {
        char s[40];
        snprintf(s, sizeof s, "%02X %02X %02X", f.f17, f.f18, f.f96);
        return std::string(s);
    };
    for (int chain = 0; chain < 2; ++chain) {
        for (const auto &c : cases) {
            SetUp();
            sim::m.bda[0x96] = 0x10;
            for (uint8_t b : c.before)
                sim::key(b);
            const std::string name = std::string(c.name) + (chain ? ", chaining" : ", exclusive");
            ASSERT_NE(sim::m.bda[0x96] & 0x0C, 0) << name << ": the BIOS keeps the right-hand keys";
            kb_install((int16_t)chain, 0);
            for (uint8_t b : c.hooked)
                sim::key(b);
            ASSERT_EQ(kb_aborted(), c.end == ABORT ? 1 : 0) << name;
            if (c.end == SWITCH)
                kb_install(1, 0);
            else if (c.end == REMOVE)
                kb_remove();
            const flags want = chain ? c.chain : EXT ? c.excl_ext : c.excl_basic;
            EXPECT_EQ(show(now()), show(want)) << name;
            // Nothing changes them afterwards but the keys themselves.
            kb_remove();
            EXPECT_EQ(show(now()), show(want)) << name << ", after kb_remove";
            EXPECT_EQ(sim::vector(9), sim::BIOS_KBD) << name;
        }
    }
}

// ---- races a test can provoke ----

// The chord completing at any point inside kb_remove never leaves a null or
// stale vector behind.
TEST_F(Kb, AbortArrivingInsideRemove)
{
    for (int chain = 0; chain < 2; ++chain) {
        // Up to the last operation of kb_remove (exclusive mode also writes
        // the BIOS's flags).
        for (unsigned at = 1;; ++at) {
            SetUp();
            kb_install((int16_t)chain, 0);
            sim::keys({CTRL, ALT});
            sim::key_before_op(at, DEL);
            kb_remove();
            if (!sim::m.scheduled.empty())
                break;
            sim::keys({DEL_UP});
            // Arriving once the vector is back, DEL is the BIOS's: with CTRL
            // and ALT held (seen by the BIOS in chaining mode, handed to it in
            // exclusive mode) it restarts the machine, as the user asked with
            // no handler hooked.
            const bool to_bios = std::count(sim::m.bios.begin(), sim::m.bios.end(), DEL) != 0;
            EXPECT_EQ(kb_aborted(), to_bios ? 0 : 1) << "arrival before op " << at;
            EXPECT_EQ(sim::m.restarted, to_bios) << "arrival before op " << at;
            EXPECT_EQ(sim::vector(9), sim::BIOS_KBD) << "arrival before op " << at;
            EXPECT_EQ(old_kbd_vector.whole, 0u);
            kb_remove();
            EXPECT_EQ(sim::vector(9), sim::BIOS_KBD);
        }
    }
}

// A byte that comes while the handler finishes is served once the handler
// has left (the end of interrupt is sent with interrupts off), never nested
// inside it, and both are recorded.
TEST_F(Kb, ByteDuringTheEndOfInterruptWaitsForTheIret)
{
    kb_install(0, FAR_ADDR(depth_callback));
    // Ops inside the handler: enable, read, callback, disable, read 61h,
    // write, write, then the end of interrupt.
    for (unsigned at = 4; at <= 8; ++at) {
        sim::key_before_op(at, ESC);
        sim::key(A);
    }
    EXPECT_EQ(depths, std::vector<int>(10, 1));
    EXPECT_EQ(kb_pressed(0x1E), 1);
    EXPECT_EQ(kb_pressed(SC_ESC), 1);
    kb_remove();
}

// ---- console break ----

TEST_F(Kb, ConsoleBreakWhileHookedLeavesNoVectorBehind)
{
    // Without the program's break handler DOS would end the program with
    // vector 9 still pointing at the handler: the simulated PC shows that.
    kb_install(1, 0);
    sim::console_break();
    EXPECT_TRUE(sim::m.terminated);
    EXPECT_EQ(sim::m.vector9_at_end, isr());
    kb_remove();

    SetUp();
    break_handler_install();
    kb_install(1, 0);
    sim::console_break();
    EXPECT_FALSE(sim::m.terminated);  // the program goes on, still hooked
    EXPECT_EQ(sim::vector(9), isr());
    sim::key(A);
    EXPECT_EQ(sim::m.bios, std::vector<uint8_t>{A});
    kb_remove();
    EXPECT_EQ(sim::vector(9), sim::BIOS_KBD);
}


// ---- the filter: bytes kept from the BIOS in chaining mode ----

std::vector<uint8_t> keep_set;  // the filter callback keeps these bytes
std::vector<uint8_t> filter_saw;
FAR_FUNCTION(filter_callback)
{
    filter_saw.push_back((uint8_t)kb_byte);
    if (std::find(keep_set.begin(), keep_set.end(), kb_byte) != keep_set.end())
        kb_keep();
}

struct filter_case {
    const char *name;
    std::vector<uint8_t> keep;   // bytes the callback keeps
    std::vector<uint8_t> bytes;  // sent in chaining mode
    std::vector<uint8_t> bios;   // what the BIOS receives
};

const filter_case filter_cases[] = {
    {"nothing kept", {}, {A, 0x3B, 0xBB, A_UP}, {A, 0x3B, 0xBB, A_UP}},
    {"F1 make and break kept", {0x3B, 0xBB}, {A, 0x3B, 0xBB, A_UP}, {A, A_UP}},
    {"F1 repeats kept", {0x3B, 0xBB}, {0x3B, 0x3B, 0x3B, 0xBB, A}, {A}},
    {"kept at E0h: the key's code too", {E0}, {E0, ENTER, ENTER, E0, ENTER_UP, ENTER_UP},
     {ENTER, ENTER_UP}},
    {"kept at the code after E0h: the BIOS has the E0h", {0x5B, 0xDB}, {E0, 0x5B, E0, 0xDB, A},
     {E0, E0, A}},
    {"kept at E1h: Pause's two triples", {E1}, {E1, CTRL, 0x45, E1, CTRL_UP, 0xC5, A}, {A}},
    {"Pause's first triple alone", {}, {E1, CTRL, 0x45}, {E1, CTRL, 0x45}},
    {"kept E0h then a byte it does not cover", {E0}, {E0, ENTER, A, A_UP}, {A, A_UP}},
    {"every byte kept", {A, A_UP, E0, ENTER, ENTER_UP}, {A, E0, ENTER, E0, ENTER_UP, A_UP}, {}},
    {"a reply between two kept keys", {0x3B, 0xBB}, {0x3B, 0xFA, 0xBB}, {0xFA}},
};

TEST_F(Kb, FilterKeepsBytesFromTheBiosTable)
{
    for (const auto &c : filter_cases) {
        SetUp();
        keep_set = c.keep;
        filter_saw.clear();
        kb_install(1, FAR_ADDR(filter_callback));
        for (uint8_t b : c.bytes)
            sim::key(b);
        EXPECT_EQ(sim::m.bios, c.bios) << c.name;
        // The callback saw every byte, and the handler ended each kept one
        // itself (port B pulse and end of interrupt).
        EXPECT_EQ(filter_saw, c.bytes) << c.name;
        const size_t kept = c.bytes.size() - c.bios.size();
        EXPECT_EQ(sim::port_writes().size(), 3 * kept) << c.name;
        EXPECT_FALSE(sim::m.irq1_in_service) << c.name;
        EXPECT_EQ(kb_keeping, 0) << c.name;
        // The tables have every byte whoever got it.
        for (uint8_t b : c.bytes) {
            if (b < 0x80 && b != 0x45) {
                EXPECT_NE(key_latch[b], 0) << c.name << " byte " << (int)b;
            }
        }
        kb_remove();
    }
}

TEST_F(Kb, FilterKeptCodeAfterE0MakesTheBiosForgetThePrefix)
{
    keep_set = {0x5B};
    kb_install(1, FAR_ADDR(filter_callback));
    sim::keys({E0, 0x5B});
    EXPECT_EQ(sim::m.bda[0x96] & 0x03, 0);
    // The next CTRL is the left one for the BIOS, not the right.
    sim::key(CTRL);
    EXPECT_EQ(sim::m.bda[0x18] & 0x01, 0x01);
    EXPECT_EQ(sim::m.bda[0x96] & 0x04, 0);
    kb_remove();
}

TEST_F(Kb, FilterKeepingASHIFTReleaseLeavesTheBiosFlagsRight)
{
    keep_set = {LSHIFT_UP, CTRL_UP};
    kb_install(1, FAR_ADDR(filter_callback));
    sim::keys({LSHIFT, CTRL});
    EXPECT_EQ(sim::m.bda[0x17] & 0x06, 0x06);
    sim::keys({LSHIFT_UP, CTRL_UP});
    EXPECT_EQ(sim::m.bios, (std::vector<uint8_t>{LSHIFT, CTRL}));
    EXPECT_EQ(sim::m.bda[0x17] & 0x06, 0);
    EXPECT_EQ(sim::m.bda[0x18] & 0x01, 0);
    kb_remove();
}

TEST_F(Kb, FilterNeverKeepsTheChord)
{
    const std::vector<uint8_t> all = {CTRL, ALT, DEL, ESC, E0, CTRL_UP, ALT_UP, DEL_UP};
    for (const auto &c : chord_cases) {
        SetUp();
        keep_set = all;
        kb_install(1, FAR_ADDR(filter_callback));
        sim::keys(std::initializer_list<uint8_t>{});
        for (uint8_t b : c.bytes)
            sim::key(b);
        EXPECT_EQ(kb_aborted(), 1) << c.name;
        EXPECT_EQ(sim::vector(9), sim::BIOS_KBD) << c.name;
        // The BIOS, which saw none of it, finds CTRL and ALT released and
        // gets the keyboard back: the DEL held repeating restarts nothing.
        EXPECT_EQ(sim::m.bda[0x17] & 0x0C, 0) << c.name;
        sim::keys({DEL, DEL});
        EXPECT_FALSE(sim::m.restarted) << c.name;
        kb_remove();
        // A new install keeps nothing that was asked before the chord.
        keep_set.clear();
        kb_install(1, FAR_ADDR(filter_callback));
        const size_t before = sim::m.bios.size();
        sim::key(A);
        EXPECT_EQ(sim::m.bios.size(), before + 1) << c.name;
        kb_remove();
    }
}

TEST_F(Kb, FilterDoesNothingInExclusiveModeOrUnhooked)
{
    keep_set = {A, E0};
    kb_install(0, FAR_ADDR(filter_callback));
    sim::keys({A, E0});
    EXPECT_EQ(kb_keeping, 0);
    kb_install(1, FAR_ADDR(filter_callback));  // to chaining mode
    keep_set.clear();
    sim::keys({ENTER, A_UP});
    EXPECT_EQ(sim::m.bios, (std::vector<uint8_t>{ENTER, A_UP}));
    kb_remove();
    kb_keep();  // unhooked: nothing to keep
    EXPECT_EQ(kb_keeping, 0);
}

TEST_F(Kb, FilterKeepsInterceptedBytes)
{
    // A byte from the BIOS's keyboard intercept with no IRQ 1: kept, the
    // intercept's answer tells the BIOS to ignore it.
    keep_set = {0x3B, E0};
    kb_install(1, FAR_ADDR(filter_callback));
    EXPECT_TRUE(kb_intercepted_byte(A));
    EXPECT_FALSE(kb_intercepted_byte(0x3B));
    EXPECT_FALSE(kb_intercepted_byte(E0));
    EXPECT_FALSE(kb_intercepted_byte(ENTER));
    EXPECT_TRUE(kb_intercepted_byte(A_UP));
    EXPECT_EQ(kb_keeping, 0);
    kb_remove();
}

}  // namespace
