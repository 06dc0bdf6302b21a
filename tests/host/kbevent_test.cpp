// Key events, modifiers, locks, text and key names on the simulated PC, with
// the real handler. Built once per variant: the events are the same in both,
// the latch follows the variant's tables.
#include <gtest/gtest.h>
#include <string.h>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "kbisr/kbevent.h"
#include "kbisr/kbisr.h"
#include "kbisr/kbcore.h"
#include "platform/sim/sim.h"
#include "tests/layouts.h"
#include "tests/host/reset.h"
#include "tests/host/event_model.h"

extern "C" uint32_t clock_base, clock_ticks, clock_last;  // platform/common/clock.cpp

namespace {

constexpr bool EXT = KBISR_EXTENDED != 0;
using E = sim::event;

struct ev {
    uint8_t key, flags;
    bool operator==(const ev &o) const { return key == o.key && flags == o.flags; }
};

std::ostream &operator<<(std::ostream &os, const ev &e)
{
    char buf[40];
    snprintf(buf, sizeof buf, "{%02X %s%s%s%s}", e.key, e.flags & KB_BREAK ? "break" : "make",
             e.flags & KB_REPEAT ? " repeat" : "", e.flags & KB_E0 ? " E0" : "", e.flags & KB_LOST ? " lost" : "");
    return os << buf;
}

constexpr uint8_t M = 0, B = KB_BREAK, R = KB_REPEAT, X = KB_E0, L = KB_LOST;

std::vector<uint8_t> callback_bytes;
FAR_FUNCTION(byte_callback) { callback_bytes.push_back((uint8_t)kb_byte); }

class Ev : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_pc_and_library();
        kb_head = kb_tail = 0;
        kb_drops = 0;
        kb_prefix = kb_ctx = 0;
        kb_keys = 0;
        kb_byte = 0;
        memset(kb_held_keys, 0, sizeof kb_held_keys);
        kb_release = kb_last_mods = 0;
        kb_last_time = 0;
        memset(kb_strikes, 0, sizeof kb_strikes);
        clock_base = clock_ticks = clock_last = 0;
        callback_bytes.clear();
    }
    void TearDown() override
    {
        for (const auto &f : sim::m.faults)
            ADD_FAILURE() << "simulated PC: " << f;
    }
    static std::vector<ev> events()
    {
        std::vector<ev> out;
        kb_event_t e;
        while (kb_event(&e))
            out.push_back({e.key, e.flags});
        return out;
    }
    static void send(const std::vector<uint8_t> &bytes)
    {
        for (uint8_t b : bytes)
            sim::key(b);
    }
    static int count(E::kind_t k, uint16_t a)
    {
        int n = 0;
        for (const auto &e : sim::m.log)
            n += e.kind == k && e.a == a;
        return n;
    }
};

// ---- the events of byte streams ----

struct stream_case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<ev> want;
};

const stream_case stream_cases[] = {
    {"tap", {0x1E, 0x9E}, {{SC_A, M}, {SC_A, B}}},
    {"typematic repeats", {0x1E, 0x1E, 0x1E, 0x9E}, {{SC_A, M}, {SC_A, R}, {SC_A, R}, {SC_A, B}}},
    {"keypad ENTER", {0xE0, 0x1C, 0xE0, 0x9C}, {{SC_KP_ENTER, X}, {SC_KP_ENTER, B | X}}},
    {"both ENTER keys, interleaved", {0x1C, 0xE0, 0x1C, 0x9C, 0xE0, 0x1C, 0xE0, 0x9C},
     {{SC_ENTER, M}, {SC_KP_ENTER, X}, {SC_ENTER, B}, {SC_KP_ENTER, R | X}, {SC_KP_ENTER, B | X}}},
    {"twins held apart", {0x1D, 0xE0, 0x1D, 0x9D, 0x1D},
     {{SC_LCTRL, M}, {SC_RCTRL, X}, {SC_LCTRL, B}, {SC_LCTRL, M}}},
    {"double prefix", {0xE0, 0xE0, 0x1C}, {{SC_KP_ENTER, X}}},
    {"Pause, as a keyboard sends it", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {{SC_PAUSE, M}, {SC_PAUSE, B}}},
    {"CTRL+Pause as DOSBox sends it", {0x1D, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x9D},
     {{SC_LCTRL, M}, {SC_PAUSE, M}, {SC_PAUSE, B}, {SC_LCTRL, B}}},
    {"Break (CTRL+Pause on a keyboard)", {0xE0, 0x46, 0xE0, 0xC6}, {{SC_BREAK, X}, {SC_BREAK, B | X}}},
    {"Print Screen with its fake SHIFT", {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA},
     {{SC_PRINTSCREEN, X}, {SC_PRINTSCREEN, B | X}}},
    {"SysRq", {0x54, 0xD4}, {{SC_SYSRQ, M}, {SC_SYSRQ, B}}},
    {"grey arrow with NUM LOCK's fake SHIFTs", {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA},
     {{SC_ARROW_UP, X}, {SC_ARROW_UP, B | X}}},
    {"grey key with SHIFT held: the fake release", {0x2A, 0xE0, 0xAA, 0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x2A, 0xAA},
     {{SC_LSHIFT, M}, {SC_HOME, X}, {SC_HOME, B | X}, {SC_LSHIFT, B}}},
    {"right SHIFT faked", {0xE0, 0x36, 0xE0, 0xB6}, {}},
    {"keypad arrow without prefix", {0x48, 0xC8}, {{SC_KP_8, M}, {SC_KP_8, B}}},
    {"Windows and menu keys", {0xE0, 0x5B, 0xE0, 0x5C, 0xE0, 0x5D, 0xE0, 0xDD, 0xE0, 0xDC, 0xE0, 0xDB},
     {{SC_LWIN, X}, {SC_RWIN, X}, {SC_MENU, X}, {SC_MENU, B | X}, {SC_RWIN, B | X}, {SC_LWIN, B | X}}},
    {"E1h without its tail", {0xE1, 0x1E, 0x9E}, {{SC_A, M}, {SC_A, B}}},
    {"E1h 1Dh, then another key", {0xE1, 0x1D, 0x1E}, {{SC_A, M}}},
    {"E1h 1Dh 1Dh: the second is CTRL", {0xE1, 0x1D, 0x1D}, {{SC_LCTRL, M}}},
    {"E1h then E0h", {0xE1, 0xE0, 0x1C}, {{SC_KP_ENTER, X}}},
    {"E0h then E1h", {0xE0, 0xE1, 0x1D, 0x45}, {{SC_PAUSE, M}}},
    {"replies are no keys", {0xFA, 0xFE, 0xEE, 0x00, 0xFF}, {}},
    {"a reply inside a prefixed key", {0xE0, 0xFA, 0x48}, {{SC_ARROW_UP, X}}},
    {"a reply inside Pause", {0xE1, 0x1D, 0xFA, 0x45}, {{SC_PAUSE, M}}},
    {"overrun ends a prefix", {0xE0, 0x00, 0x48}, {{SC_KP_8, M}}},
    {"self-test AAh reads as left SHIFT up", {0xAA}, {{SC_LSHIFT, B}}},
    {"break without make", {0x81}, {{SC_ESC, B}}},
    {"E0h 60h is no prefix twice", {0x60, 0xE0, 0x60}, {{0x60, M}, {0xE0, X}}},
};

TEST_F(Ev, StreamTable)
{
    for (int chain = 0; chain < 2; ++chain) {
        for (const auto &c : stream_cases) {
            SetUp();
            kb_install((int16_t)chain, 0);
            send(c.bytes);
            EXPECT_EQ(events(), c.want) << c.name << (chain ? ", chaining" : ", exclusive");
            EXPECT_EQ(kb_dropped(), 0u);
            kb_remove();
        }
    }
}

// An event's key compared with an arrow name is true for either arrow of
// that direction, the grey one and the keypad's; the twins' own names and
// the table queries stay exact.
TEST_F(Ev, ArrowNamesMatchEitherArrowInAComparison)
{
    kb_install(0, 0);
    send({0xE0, 0x48, 0xE0, 0xC8, 0x4B, 0xCB});  // grey UP, keypad LEFT (4)
    kb_event_t grey{}, keypad{}, ev{};
    ASSERT_TRUE(kb_event(&grey));
    ASSERT_TRUE(kb_event(&ev));
    ASSERT_TRUE(kb_event(&keypad));
    EXPECT_TRUE(grey.key == SC_UP);
    EXPECT_FALSE(grey.key != SC_UP);
    EXPECT_TRUE(SC_UP == grey.key);
    EXPECT_FALSE(grey.key == SC_DOWN);
    EXPECT_TRUE(grey.key == SC_ARROW_UP);
    EXPECT_FALSE(grey.key == SC_KP_8);
    EXPECT_TRUE(keypad.key == SC_LEFT);
    EXPECT_TRUE(keypad.key == SC_KP_4);
    EXPECT_FALSE(keypad.key == SC_ARROW_LEFT);
    // The value itself is the key's own number.
    EXPECT_EQ((int)grey.key, 0xC8);
    EXPECT_EQ((int)SC_UP, 0x48);
    kb_remove();
}

// The model agrees on every byte after every prefix state, with every
// modifier byte around it, and across three-byte streams of the bytes that
// matter to the decoding.
TEST_F(Ev, EveryByteAfterEveryPrefixMatchesTheModel)
{
    const std::vector<std::vector<uint8_t>> leads = {{}, {0xE0}, {0xE1}, {0xE1, 0x1D}, {0xE1, 0x9D}, {0xE0, 0xE0}};
    for (const auto &lead : leads) {
        for (int b = 0; b < 256; ++b) {
            SetUp();
            kb_install(0, 0);
            event_model m;
            std::vector<uint8_t> bytes = lead;
            bytes.push_back((uint8_t)b);
            bytes.push_back(0x1E);  // the prefix state after it shows in the next byte
            std::vector<ev> want;
            for (uint8_t x : bytes) {
                const model_event e = m.byte(x);
                if (e.some)
                    want.push_back({e.key, e.flags});
            }
            send(bytes);
            ASSERT_EQ(events(), want) << "byte " << b << " after " << lead.size() << " lead bytes";
            ASSERT_EQ(kb_mods(), m.mods()) << "byte " << b;
            kb_remove();
        }
    }
    const uint8_t alphabet[] = {0x00, 0x1D, 0x2A, 0x36, 0x38, 0x3A, 0x45, 0x46, 0x48, 0x60, 0x61,
                                0xE0, 0xE1, 0xFA, 0x9D, 0xAA, 0xB6, 0xB8, 0xBA, 0xC5, 0xC6, 0xC8, 0xFF};
    for (uint8_t a : alphabet)
        for (uint8_t b : alphabet)
            for (uint8_t c : alphabet) {
                SetUp();
                kb_install(0, 0);
                event_model m;
                std::vector<ev> want;
                std::vector<uint8_t> mods;
                for (uint8_t x : {a, b, c}) {
                    const model_event e = m.byte(x);
                    if (e.some)
                        want.push_back({e.key, e.flags}), mods.push_back(e.mods);
                }
                send({a, b, c});
                kb_event_t e;
                for (size_t i = 0; i < want.size(); ++i) {
                    ASSERT_TRUE(kb_event(&e)) << std::hex << +a << " " << +b << " " << +c;
                    ASSERT_EQ((ev{e.key, e.flags}), want[i]) << std::hex << +a << " " << +b << " " << +c;
                    ASSERT_EQ(e.mods, mods[i]) << std::hex << +a << " " << +b << " " << +c;
                }
                ASSERT_FALSE(kb_event(&e));
                ASSERT_EQ(kb_mods(), m.mods()) << std::hex << +a << " " << +b << " " << +c;
                kb_remove();
            }
}

// ---- modifiers and locks ----

struct mods_case {
    const char *name;
    uint8_t bios17, bios18, bios96;  // the BIOS's flags at install
    std::vector<uint8_t> bytes;
    uint16_t want;
    int toggles;  // lock toggles: in exclusive mode, writes of 40:17h
};

const mods_case mods_cases[] = {
    {"left SHIFT", 0, 0, 0, {0x2A}, KB_SHIFT | KB_LSHIFT, 0},
    {"left SHIFT released", 0, 0, 0, {0x2A, 0xAA}, 0, 0},
    {"right SHIFT", 0, 0, 0, {0x36}, KB_SHIFT | KB_RSHIFT, 0},
    {"both SHIFTs, left released", 0, 0, 0, {0x2A, 0x36, 0xAA}, KB_SHIFT | KB_RSHIFT, 0},
    {"right CTRL and right ALT", 0, 0, 0, {0xE0, 0x1D, 0xE0, 0x38}, KB_CTRL | KB_ALT | KB_RCTRL | KB_RALT, 0},
    {"right CTRL released, left held", 0, 0, 0, {0x1D, 0xE0, 0x1D, 0xE0, 0x9D}, KB_CTRL | KB_LCTRL, 0},
    {"left ALT", 0, 0, 0, {0x38}, KB_ALT | KB_LALT, 0},
    {"fake SHIFT alone", 0, 0, 0, {0xE0, 0x2A}, 0, 0},
    {"fake SHIFT release keeps the real one", 0, 0, 0, {0x2A, 0xE0, 0xAA, 0xE0, 0x48}, KB_SHIFT | KB_LSHIFT, 0},
    {"Pause holds no CTRL and toggles no NUM LOCK", 0, 0, 0, {0xE1, 0x1D, 0x45}, 0, 0},
    {"Pause while CTRL is held", 0, 0, 0, {0x1D, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, KB_CTRL | KB_LCTRL, 0},
    {"CAPS LOCK tapped", 0, 0, 0, {0x3A, 0xBA}, KB_CAPS, 1},
    {"CAPS LOCK tapped twice", 0, 0, 0, {0x3A, 0xBA, 0x3A, 0xBA}, 0, 2},
    {"CAPS LOCK held: repeats toggle nothing", 0, 0, 0, {0x3A, 0x3A, 0x3A, 0xBA}, KB_CAPS, 1},
    {"NUM LOCK", 0, 0, 0, {0x45, 0xC5}, KB_NUM, 1},
    {"SCROLL LOCK", 0, 0, 0, {0x46, 0xC6}, KB_SCROLL, 1},
    {"Break toggles no SCROLL LOCK", 0, 0, 0, {0xE0, 0x46, 0xE0, 0xC6}, 0, 0},
    {"E0h 3Ah is no CAPS LOCK", 0, 0, 0, {0xE0, 0x3A, 0xE0, 0xBA}, 0, 0},
    {"NUM LOCK on at install, toggled off", 0x20, 0, 0, {0x45, 0xC5}, 0, 1},
    {"all locks on at install", 0x70, 0, 0, {}, KB_CAPS | KB_NUM | KB_SCROLL, 0},
    {"SHIFTs held at install", 0x03, 0, 0, {0xAA}, KB_SHIFT | KB_RSHIFT, 0},
    {"CTRLs and ALTs held at install", 0x0C, 0x03, 0x0C, {}, KB_CTRL | KB_ALT | KB_LCTRL | KB_RCTRL | KB_LALT | KB_RALT, 0},
    {"CAPS LOCK key held at install: its repeat toggles nothing", 0x00, 0x40, 0, {0x3A, 0xBA}, 0, 0},
    {"left Windows key", 0, 0, 0, {0xE0, 0x5B}, KB_WIN | KB_LWIN, 0},
    {"right Windows key", 0, 0, 0, {0xE0, 0x5C}, KB_WIN | KB_RWIN, 0},
    {"Menu key", 0, 0, 0, {0xE0, 0x5D}, KB_MENU, 0},
    {"Windows keys and Menu held with SHIFT", 0, 0, 0, {0x2A, 0xE0, 0x5B, 0xE0, 0x5C, 0xE0, 0x5D},
     KB_SHIFT | KB_LSHIFT | KB_WIN | KB_LWIN | KB_RWIN | KB_MENU, 0},
    {"left Windows released, right held", 0, 0, 0, {0xE0, 0x5B, 0xE0, 0x5C, 0xE0, 0xDB}, KB_WIN | KB_RWIN, 0},
    {"Windows keys repeated and released", 0, 0, 0, {0xE0, 0x5B, 0xE0, 0x5B, 0xE0, 0x5D, 0xE0, 0xDB, 0xE0, 0xDD}, 0, 0},
    {"5Bh-5Dh without E0h are no Windows keys", 0, 0, 0, {0x5B, 0x5C, 0x5D}, 0, 0},
    {"Windows key codes after E1h", 0, 0, 0, {0xE1, 0x5B}, 0, 0},
    {"Windows release without E0h leaves it held", 0, 0, 0, {0xE0, 0x5C, 0xDC}, KB_WIN | KB_RWIN, 0},
};

TEST_F(Ev, ModsTable)
{
    for (int chain = 0; chain < 2; ++chain) {
        for (const auto &c : mods_cases) {
            SetUp();
            sim::m.bda[0x17] = c.bios17;
            sim::m.bda[0x18] = c.bios18;
            sim::m.bda[0x96] = c.bios96;
            kb_install((int16_t)chain, 0);
            send(c.bytes);
            EXPECT_EQ(kb_mods(), c.want) << c.name << (chain ? ", chaining" : ", exclusive");
            // In exclusive mode the BIOS's lock flags follow the handler's at
            // once, one write per toggle; chaining leaves them to the BIOS.
            EXPECT_EQ(sim::m.bda[0x17] & 0x70, chain ? c.bios17 & 0x70 : c.want & 0x70) << c.name;
            EXPECT_EQ(count(E::BDA_WRITE, 0x17), chain ? 0 : c.toggles) << c.name;
            kb_remove();
        }
    }
}

// A re-install while hooked keeps the modifiers, the locks and a prefix
// waiting for its key; a first install takes them from the BIOS again.
TEST_F(Ev, InstallKeepsOrTakesTheModifiers)
{
    kb_install(1, 0);
    send({0x2A, 0x3A, 0xBA, 0xE0});
    kb_install(0, 0);
    EXPECT_EQ(kb_mods(), KB_SHIFT | KB_LSHIFT | KB_CAPS);
    send({0x1C});
    EXPECT_EQ(events(), (std::vector<ev>{{SC_KP_ENTER, X}}));  // the queue was emptied, the prefix kept
    send({0xE0});
    kb_remove();
    sim::m.bda[0x17] = 0x20;
    kb_install(0, 0);
    EXPECT_EQ(kb_mods(), KB_NUM);
    send({0x1C});
    EXPECT_EQ(events(), (std::vector<ev>{{SC_ENTER, M}}));
    kb_remove();
}

// A BIOS whose int 16h sends the lights itself when its light bits differ
// from its lock flags, taking the next byte for the keyboard's answer
// (sim::bios_int16): while the handler holds the keyboard in exclusive mode
// it never finds a reason to, so the key byte that comes meanwhile is the
// program's; when the BIOS gets the keyboard back, its light bits say what
// the keyboard shows (nothing sent it the lock toggled here) and it sends the
// lights then.
struct int16_case {
    const char *name;
    std::vector<uint8_t> before;  // bytes before the program's console output
    uint8_t during;               // the byte that arrives while the BIOS would poll
    std::vector<uint8_t> after;
    std::vector<ev> events;
};

const int16_case int16_cases[] = {
    {"a letter while CAPS LOCK is down", {0x3A}, 0x1E, {0x9E, 0xBA},
     {{SC_CAPSLOCK, M}, {SC_A, M}, {SC_A, B}, {SC_CAPSLOCK, B}}},
    {"a release after a lock key's make", {0x1E, 0x45}, 0x9E, {0xC5},
     {{SC_A, M}, {SC_NUMLOCK, M}, {SC_A, B}, {SC_NUMLOCK, B}}},
    {"a lock key toggled twice", {0x3A, 0xBA, 0x3A, 0xBA, 0x46, 0xC6}, 0x10, {0x90},
     {{SC_CAPSLOCK, M}, {SC_CAPSLOCK, B}, {SC_CAPSLOCK, M}, {SC_CAPSLOCK, B}, {SC_SCROLLLOCK, M}, {SC_SCROLLLOCK, B},
      {SC_Q, M}, {SC_Q, B}}},
};

TEST_F(Ev, TheBiosFindsNoReasonToSendTheLights)
{
    for (const auto &c : int16_cases) {
        SetUp();
        sim::m.kbd_auto_ack = true;
        kb_install(0, 0);
        send(c.before);
        sim::key_before_op(1, c.during);
        sim::bios_int16();
        irq_restore(irq_save() | 0x200);  // the byte arrives, if the BIOS left it
        send(c.after);
        EXPECT_EQ(sim::m.int16_took, std::vector<uint8_t>()) << c.name;
        EXPECT_EQ(sim::m.kbd_writes, std::vector<uint8_t>()) << c.name;
        EXPECT_EQ(events(), c.events) << c.name;
        const uint8_t locks = (uint8_t)((kb_mods() & (KB_SCROLL | KB_NUM | KB_CAPS)) >> 4);
        EXPECT_EQ(sim::m.bda[0x97] & 0x07, locks) << c.name;
        EXPECT_EQ(sim::m.bda[0x17] & 0x70, locks << 4) << c.name;
        kb_remove();
        // The keyboard still shows what it showed at kb_install: the BIOS now
        // sends it the locks.
        EXPECT_EQ(sim::m.bda[0x97] & 0x07, 0) << c.name;
        sim::bios_int16();
        EXPECT_EQ(sim::m.kbd_writes, locks ? std::vector<uint8_t>({0xED, locks}) : std::vector<uint8_t>())
            << c.name;
    }
}

// In step from the start: a BIOS whose light bits were apart from its locks
// when the program took the keyboard sends nothing while the handler has it,
// and learns at the end that the keyboard still shows what it showed.
TEST_F(Ev, InstallBringsTheLightBitsInStep)
{
    sim::m.bda[0x17] = 0x20;  // NUM LOCK on, its light not yet sent
    sim::m.bda[0x97] = 0x00;
    kb_install(0, 0);
    EXPECT_EQ(sim::m.bda[0x97] & 0x07, 0x02);
    sim::key_before_op(1, 0x1E);
    sim::bios_int16();
    irq_restore(irq_save() | 0x200);
    EXPECT_EQ(events(), (std::vector<ev>{{SC_A, M}}));
    kb_remove();
    EXPECT_EQ(sim::m.bda[0x97] & 0x07, 0x00);
    // Chaining mode leaves the lights to the BIOS.
    sim::m.bda[0x97] = 0x00;
    kb_install(1, 0);
    EXPECT_EQ(sim::m.bda[0x97] & 0x07, 0x00);
    kb_remove();
}

// ---- text ----

TEST_F(Ev, TypedTextWithShiftInExclusiveMode)
{
    kb_install(0, 0);
    // "Hello, World" with the left SHIFT for H and the right one for W.
    send({0x2A, 0x23, 0xA3, 0xAA, 0x12, 0x92, 0x26, 0xA6, 0x26, 0xA6, 0x18, 0x98, 0x33, 0xB3, 0x39, 0xB9,
          0x36, 0x11, 0x91, 0xB6, 0x18, 0x98, 0x13, 0x93, 0x26, 0xA6, 0x20, 0xA0, 0x1C, 0x9C});
    std::string text;
    kb_event_t e;
    while (kb_event(&e))
        if (const uint8_t c = kb_char(&e))
            text += (char)c;
    EXPECT_EQ(text, "Hello, World\r");
    EXPECT_TRUE(sim::m.bios.empty());
    kb_remove();
}

struct char_case {
    uint8_t key, flags, mods;
    uint8_t want;
};

const char_case char_cases[] = {
    {SC_A, 0, 0, 'a'}, {SC_A, 0, KB_SHIFT, 'A'}, {SC_A, 0, KB_CAPS, 'A'}, {SC_A, 0, KB_CAPS | KB_SHIFT, 'a'},
    {SC_A, KB_REPEAT, 0, 'a'}, {SC_A, KB_BREAK, 0, 0}, {SC_Z, 0, KB_CTRL, 26}, {SC_A, 0, KB_CTRL | KB_SHIFT, 1},
    {SC_A, 0, KB_ALT, 0}, {SC_1, 0, 0, '1'}, {SC_1, 0, KB_SHIFT, '!'}, {SC_1, 0, KB_CAPS, '1'},
    {SC_1, 0, KB_CTRL, 0}, {SC_0, 0, KB_SHIFT, ')'}, {SC_MINUS, 0, KB_SHIFT, '_'}, {SC_EQUALS, 0, 0, '='},
    {SC_LBRACKET, 0, KB_SHIFT, '{'}, {SC_SEMICOLON, 0, KB_SHIFT, ':'}, {SC_APOSTROPHE, 0, KB_SHIFT, '"'},
    {SC_GRAVE, 0, KB_SHIFT, '~'}, {SC_BACKSLASH, 0, 0, '\\'}, {SC_COMMA, 0, KB_SHIFT, '<'},
    {SC_SLASH, 0, KB_SHIFT, '?'}, {SC_SPACE, 0, KB_SHIFT, ' '}, {SC_ESC, 0, 0, 27}, {SC_BACKSPACE, 0, 0, 8},
    {SC_TAB, 0, 0, 9}, {SC_ENTER, 0, 0, 13}, {SC_KP_ENTER, KB_E0, 0, 13}, {SC_KP_DIVIDE, KB_E0, 0, '/'},
    {SC_KP_MULTIPLY, 0, 0, '*'}, {SC_KP_MINUS, 0, 0, '-'}, {SC_KP_PLUS, 0, KB_SHIFT, '+'},
    {SC_KP_7, 0, KB_NUM, '7'}, {SC_KP_7, 0, 0, 0}, {SC_KP_7, 0, KB_NUM | KB_SHIFT, 0}, {SC_KP_7, 0, KB_SHIFT, '7'},
    {SC_KP_0, 0, KB_NUM, '0'}, {SC_KP_PERIOD, 0, KB_NUM, '.'}, {SC_102ND, 0, 0, '\\'}, {SC_102ND, 0, KB_SHIFT, '|'},
    {SC_F1, 0, 0, 0}, {SC_LSHIFT, 0, KB_SHIFT, 0}, {SC_PAUSE, 0, 0, 0}, {SC_ARROW_UP, KB_E0, KB_NUM, 0},
    {SC_HOME, KB_E0, 0, 0}, {SC_CAPSLOCK, 0, 0, 0},
};

TEST_F(Ev, CharTable)
{
    for (const auto &c : char_cases) {
        const kb_event_t e = {c.key, c.flags, c.mods, 0};
        EXPECT_EQ(kb_char(&e), c.want) << "key " << std::hex << +c.key << " mods " << +c.mods;
    }
    // Every key with every context: a character below 128, none for a break.
    for (int key = 0; key < 256; ++key)
        for (int mods = 0; mods < 128; ++mods) {
            kb_event_t e = {(uint8_t)key, 0, (uint8_t)mods, 0};
            EXPECT_LT(kb_char(&e), 128);
            e.flags = KB_BREAK;
            EXPECT_EQ(kb_char(&e), 0);
        }
}

// The US layout, key by key in make-code order (each row's keys have
// consecutive codes): what each key's legend says it types without and with
// SHIFT.
struct layout_row {
    uint8_t first;
    const char *plain, *shifted;
};

const layout_row us_layout[] = {
    {SC_1, "1234567890-=", "!@#$%^&*()_+"},
    {SC_Q, "qwertyuiop[]", "QWERTYUIOP{}"},
    {SC_A, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {SC_BACKSLASH, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {SC_SPACE, " ", " "},
    {SC_102ND, "\\", "|"},
};

// Every character key of the layout with every modifier that matters: SHIFT
// gives the upper legend; CAPS LOCK capitalizes letters only (and SHIFT then
// gives them small again) and leaves signs as they are; NUM LOCK and a
// typematic repeat change nothing; CTRL gives a letter's control code and
// nothing for a sign; ALT and a break give nothing.
TEST_F(Ev, UsLayoutEveryCharacterKey)
{
    for (const auto &row : us_layout) {
        ASSERT_EQ(strlen(row.plain), strlen(row.shifted));
        for (size_t i = 0; row.plain[i]; ++i) {
            const uint8_t key = (uint8_t)(row.first + i);
            const uint8_t lo = (uint8_t)row.plain[i], hi = (uint8_t)row.shifted[i];
            const bool letter = lo >= 'a' && lo <= 'z';
            const struct {
                uint8_t flags, mods, want;
            } checks[] = {
                {0, 0, lo},
                {0, KB_SHIFT, hi},
                {0, KB_CAPS, letter ? hi : lo},
                {0, KB_CAPS | KB_SHIFT, letter ? lo : hi},
                {0, KB_NUM, lo},
                {0, KB_NUM | KB_SHIFT, hi},
                {0, KB_SCROLL | KB_SHIFT, hi},
                {KB_REPEAT, KB_SHIFT, hi},
                {KB_REPEAT, 0, lo},
                {0, KB_CTRL, (uint8_t)(letter ? lo & 0x1F : 0)},
                {0, KB_CTRL | KB_SHIFT, (uint8_t)(letter ? lo & 0x1F : 0)},
                {0, KB_ALT, 0},
                {0, KB_ALT | KB_SHIFT, 0},
                {KB_BREAK, 0, 0},
                {KB_BREAK, KB_SHIFT, 0},
            };
            for (const auto &c : checks) {
                const kb_event_t e = {key, c.flags, c.mods, 0};
                EXPECT_EQ(kb_char(&e), c.want)
                    << "key " << std::hex << +key << " ('" << (char)lo << "' / '" << (char)hi << "') flags " << +c.flags
                    << " mods " << +c.mods;
            }
        }
    }
}

// The main block types every printable character, each from one key alone
// (with or without SHIFT), the space from SPACE either way. The keypad's *
// (37h, among the main block's codes) and the 102nd key's \ and | are the
// layout's only second ways.
TEST_F(Ev, UsLayoutTypesEveryPrintableCharacterOnce)
{
    std::map<int, std::vector<std::string>> typed;  // character -> the ways it is typed
    for (int key = 0; key < 0x80; ++key) {
        if (key == SC_KP_MULTIPLY || key == SC_102ND || (key >= SC_KP_7 && key <= SC_KP_PERIOD))
            continue;
        for (uint8_t mods : {(uint8_t)0, (uint8_t)KB_SHIFT}) {
            const kb_event_t e = {(uint8_t)key, 0, mods, 0};
            const uint8_t c = kb_char(&e);
            if (c >= 0x20 && c < 0x7F && !(c == ' ' && mods))
                {
                char way[16];
                snprintf(way, sizeof way, "%02X%s", key, mods ? "+SHIFT" : "");
                typed[c].push_back(way);
            }
        }
    }
    for (int c = 0x20; c < 0x7F; ++c) {
        std::string ways;
        for (const auto &w : typed[c])
            ways += " " + w;
        EXPECT_EQ(typed[c].size(), 1u) << "'" << (char)c << "' typed by key (hex):" << ways;
    }
}

TEST_F(Ev, KeyNames)
{
    const struct {
        uint8_t key;
        const char *name;
    } cases[] = {
        {SC_ESC, "ESC"}, {SC_A, "A"}, {SC_1, "1"}, {SC_MINUS, "-"}, {SC_BACKSLASH, "\\"}, {SC_F1, "F1"},
        {SC_F12, "F12"}, {SC_LSHIFT, "LSHIFT"}, {SC_RCTRL, "RCTRL"}, {SC_KP_ENTER, "KP ENTER"},
        {SC_KP_8, "KP 8"}, {SC_ARROW_UP, "UP"}, {SC_PAUSE, "PAUSE"}, {SC_PRINTSCREEN, "PRINT SCREEN"},
        {SC_MENU, "MENU"}, {0x7C, "7Ch"}, {0xFC, "E0 7Ch"}, {0x00, "00h"}, {0x80, "E0 00h"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(kb_key_name(c.key), c.name) << std::hex << +c.key;
    // Every key number has a name of its own.
    std::set<std::string> names;
    for (int key = 0; key < 256; ++key) {
        const std::string n = kb_key_name((uint8_t)key);
        EXPECT_FALSE(n.empty());
        EXPECT_LE(n.size(), 12u);
        EXPECT_TRUE(names.insert(n).second) << n;
    }
}

// ---- the queue ----

// A queue left unread: the first 255 bytes kept in order, the rest counted;
// the keys held where bytes were lost are released by KB_LOST events, and
// bytes after the reader made room come after them.
TEST_F(Ev, FullQueueDropsTheNewestAndCounts)
{
    struct full_case {
        const char *name;
        unsigned taps;   // A taps (two bytes each) sent unread
        unsigned after;  // B taps sent after the first read
    };
    const full_case cases[] = {
        {"one short of full", 127, 0}, {"exactly full, a make last", 128, 0}, {"full by a break", 128, 1},
        {"far over", 1000, 2},
    };
    for (const auto &c : cases) {
        SetUp();
        kb_install(0, 0);
        for (unsigned i = 0; i < c.taps; ++i)
            send({0x1E, 0x9E});
        const unsigned sent = 2 * c.taps;
        const unsigned kept = sent < 255 ? sent : 255;
        EXPECT_EQ(kb_dropped(), sent - kept) << c.name;
        kb_event_t e;
        ASSERT_TRUE(kb_event(&e));  // room for the later taps
        for (unsigned i = 0; i < c.after; ++i)
            send({0x30, 0xB0});
        std::vector<ev> got = events();
        got.insert(got.begin(), {e.key, e.flags});
        std::vector<ev> want;
        for (unsigned i = 0; i < kept; ++i)
            want.push_back({SC_A, (uint8_t)(i % 2 ? B : M)});
        if (sent > kept && kept % 2)
            want.push_back({SC_A, B | L});  // the lost break, made up
        for (unsigned i = 0; i < c.after; ++i) {
            // One entry was freed: the first B tap's make fits, then the queue is full again.
            if (sent > kept) {
                if (i == 0)
                    want.push_back({SC_B, M}), want.push_back({SC_B, B | L});
            } else {
                want.push_back({SC_B, M}), want.push_back({SC_B, B});
            }
        }
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(kb_dropped(), sent - kept + (sent > kept && c.after ? 2 * c.after - 1 : 0)) << c.name;
        kb_remove();
    }
}

TEST_F(Ev, UnreadForHoursThenRead)
{
    kb_install(0, 0);
    // A held key repeating: 100000 makes, then its break.
    for (int i = 0; i < 100000; ++i)
        sim::key(0x2D);
    sim::key(0xAD);
    EXPECT_EQ(kb_dropped(), 100001u - 255u);
    const std::vector<ev> got = events();
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got[0], (ev{SC_X, M}));
    for (size_t i = 1; i < 255; ++i)
        EXPECT_EQ(got[i], (ev{SC_X, R}));
    EXPECT_EQ(got[255], (ev{SC_X, B | L}));
    // Nothing stuck: the queue works as new.
    send({0x2D, 0xAD});
    EXPECT_EQ(events(), (std::vector<ev>{{SC_X, M}, {SC_X, B}}));
    kb_remove();
}

TEST_F(Ev, DropCountStopsAtItsLargest)
{
    kb_install(0, 0);
    for (int i = 0; i < 255; ++i)
        sim::key(0x1E);
    kb_drops = 0xFFFFFFFDu;
    for (int i = 0; i < 5; ++i)
        sim::key(0x1E);
    EXPECT_EQ(kb_dropped(), 0xFFFFFFFFu);
    kb_install(0, 0);
    EXPECT_EQ(kb_dropped(), 0u);
    kb_remove();
}

// kb_flush forgets the queue and the latches; keys the events left held are
// released by KB_LOST events; held keys stay held in the tables.
TEST_F(Ev, FlushForgetsEventsAndLatches)
{
    kb_install(0, 0);
    send({0x1E, 0x9E, 0x30});
    kb_event_t e;
    ASSERT_TRUE(kb_event(&e));  // A down
    send({0x01, 0x81});
    kb_flush();
    EXPECT_EQ(events(), (std::vector<ev>{{SC_A, B | L}}));
    EXPECT_EQ(kb_pressed(SC_ESC), 0);
    EXPECT_EQ(kb_latched(SC_B), 0);
    EXPECT_NE(kb_down(SC_B), 0);
    send({0xB0});
    EXPECT_EQ(events(), (std::vector<ev>{{SC_B, B}}));
    kb_remove();
}

// A byte arriving at either platform operation of kb_flush (interrupts off,
// on again) is flushed or read, once, never half.
TEST_F(Ev, ByteArrivingInsideFlush)
{
    for (unsigned at = 1; at <= 2; ++at) {
        SetUp();
        kb_install(0, 0);
        send({0x1E, 0x9E});
        sim::key_before_op(at, 0x30);
        kb_flush();
        const std::vector<ev> got = events();
        EXPECT_TRUE(got.empty() || got == (std::vector<ev>{{SC_B, M}})) << "op " << at;
        EXPECT_TRUE(sim::m.scheduled.empty());
        kb_remove();
    }
}

// ---- the latch alone ----

struct latch_case {
    const char *name;
    std::vector<uint8_t> bytes;
    int16_t code;
    std::vector<int16_t> basic, ext;  // kb_latched, kb_latched, kb_down
};

const latch_case latch_cases[] = {
    {"tap", {0x01, 0x81}, SC_ESC, {1, 0, 0}, {1, 0, 0}},
    {"held key: the latch once, the held state after", {0x1E}, SC_A, {1, 0, 1}, {1, 0, 1}},
    {"repeat sets the latch again", {0x1E, 0x1E}, SC_A, {1, 0, 1}, {1, 0, 1}},
    {"keypad ENTER", {0xE0, 0x1C, 0xE0, 0x9C}, SC_KP_ENTER, {1, 0, 0}, {128, 0, 0}},
    {"both ENTER keys", {0x1C, 0xE0, 0x1C}, SC_ENTER, {1, 0, 1}, {129, 0, 129}},
    {"nothing", {}, SC_A, {0, 0, 0}, {0, 0, 0}},
};

TEST_F(Ev, LatchTable)
{
    for (const auto &c : latch_cases) {
        SetUp();
        kb_install(0, 0);
        send(c.bytes);
        const auto &want = EXT ? c.ext : c.basic;
        EXPECT_EQ(kb_latched(c.code), want[0]) << c.name;
        EXPECT_EQ(kb_latched(c.code), want[1]) << c.name;
        EXPECT_EQ(kb_down(c.code), want[2]) << c.name;
        kb_remove();
    }
}

// ---- the byte in the callback ----

TEST_F(Ev, CallbackSeesTheByteWithoutThePort)
{
    const std::vector<uint8_t> bytes = {0x1E, 0xE0, 0x1C, 0xFA, 0x00, 0xE1, 0x1D, 0x45, 0x9E, 0xFF};
    for (int chain = 0; chain < 2; ++chain) {
        SetUp();
        kb_install((int16_t)chain, FAR_ADDR(byte_callback));
        send(bytes);
        EXPECT_EQ(callback_bytes, bytes);
        kb_remove();
    }
}

// ---- one press once: kb_struck ----

struct struck_case {
    const char *name;
    std::vector<uint8_t> bytes;
    int16_t code;
    std::vector<int16_t> basic, ext;  // kb_struck, kb_struck, kb_latched
};

// A repeat is a make of a key the table holds down already: no press.
const struck_case struck_cases[] = {
    {"tap", {0x19, 0x99}, SC_P, {1, 0, 1}, {1, 0, 1}},
    {"held with 22 repeats: one press", std::vector<uint8_t>(23, 0x19), SC_P, {1, 0, 1}, {1, 0, 1}},
    {"two taps between two questions: one press", {0x19, 0x99, 0x19, 0x99}, SC_P, {1, 0, 1}, {1, 0, 1}},
    {"break alone", {0x99}, SC_P, {0, 0, 0}, {0, 0, 0}},
    {"nothing", {}, SC_P, {0, 0, 0}, {0, 0, 0}},
    {"keypad ENTER", {0xE0, 0x1C, 0xE0, 0x1C, 0xE0, 0x9C}, SC_KP_ENTER, {1, 0, 1}, {128, 0, 128}},
    // The basic variant's table holds the twins as one key: the second is a
    // repeat there, a press of its own in the extended one.
    {"right CTRL while the left is held", {0x1D, 0xE0, 0x1D}, SC_LCTRL, {1, 0, 1}, {129, 0, 129}},
    {"prefix alone", {0xE0}, 0x60, {0, 0, 0}, {0, 0, 0}},
    {"a reply between repeats", {0x1E, 0xFA, 0x1E}, SC_A, {1, 0, 1}, {1, 0, 1}},
};

TEST_F(Ev, StruckTable)
{
    for (int chain = 0; chain < 2; ++chain) {
        for (const auto &c : struck_cases) {
            SetUp();
            kb_install((int16_t)chain, 0);
            send(c.bytes);
            const auto &want = EXT ? c.ext : c.basic;
            EXPECT_EQ(kb_struck(c.code), want[0]) << c.name;
            EXPECT_EQ(kb_struck(c.code), want[1]) << c.name;
            EXPECT_EQ(kb_latched(c.code), want[2]) << c.name;
            kb_remove();
        }
    }
}

// Asked after every byte of a held key, as a game's loop asks: the latch
// reports every repeat, kb_struck the press alone; a new press after the
// release is struck again.
TEST_F(Ev, StruckOncePerPressAskedAfterEveryByte)
{
    kb_install(0, 0);
    int struck = 0, latched = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 23; ++i) {
            sim::key(0x19);
            struck += kb_struck(SC_P) != 0;
            latched += kb_latched(SC_P) != 0;
        }
        sim::key(0x99);
        struck += kb_struck(SC_P) != 0;
    }
    EXPECT_EQ(struck, 2);
    EXPECT_EQ(latched, 46);
    kb_remove();
}

// kb_install and kb_flush forget a strike as they forget the latch.
TEST_F(Ev, InstallAndFlushForgetStrikes)
{
    kb_install(0, 0);
    send({0x19, 0x99});
    kb_install(0, 0);
    EXPECT_EQ(kb_struck(SC_P), 0);
    send({0x19, 0x99});
    kb_flush();
    EXPECT_EQ(kb_struck(SC_P), 0);
    send({0x19});
    EXPECT_NE(kb_struck(SC_P), 0);
    kb_remove();
}

// ---- a look at the next event ----

TEST_F(Ev, PeekLeavesTheEventQueued)
{
    struct peek_case {
        const char *name;
        std::vector<uint8_t> bytes;
        std::vector<ev> want;  // the events, each peeked twice then read
    };
    const peek_case cases[] = {
        {"tap", {0x1E, 0x9E}, {{SC_A, M}, {SC_A, B}}},
        {"repeat", {0x1E, 0x1E}, {{SC_A, M}, {SC_A, R}}},
        {"prefixed keys", {0xE0, 0x1C, 0xE0, 0x9C}, {{SC_KP_ENTER, X}, {SC_KP_ENTER, B | X}}},
        {"Pause past its first bytes", {0xE1, 0x1D, 0x45}, {{SC_PAUSE, M}}},
        {"replies and fake SHIFTs passed over", {0xFA, 0xE0, 0x2A, 0x1E}, {{SC_A, M}}},
        {"nothing", {0xFA, 0xE0}, {}},
    };
    for (const auto &c : cases) {
        SetUp();
        kb_install(0, 0);
        send(c.bytes);
        std::vector<ev> got;
        kb_event_t p, q, e;
        for (;;) {
            if (!kb_peek(&p)) {
                EXPECT_EQ(kb_event(&e), 0) << c.name;
                break;
            }
            ASSERT_TRUE(kb_peek(&q)) << c.name;
            ASSERT_TRUE(kb_event(&e)) << c.name;
            EXPECT_TRUE(p.key == q.key && p.flags == q.flags && p.mods == q.mods && p.time == q.time) << c.name;
            EXPECT_TRUE(p.key == e.key && p.flags == e.flags && p.mods == e.mods && p.time == e.time) << c.name;
            got.push_back({e.key, e.flags});
        }
        EXPECT_EQ(got, c.want) << c.name;
        kb_remove();
    }
}

// The made-up releases after kb_flush are peeked like any event.
TEST_F(Ev, PeekAtLostReleases)
{
    kb_install(0, 0);
    send({0x1E, 0x30});
    kb_event_t e, p;
    ASSERT_TRUE(kb_event(&e));
    ASSERT_TRUE(kb_event(&e));
    kb_flush();
    ASSERT_TRUE(kb_peek(&p));
    EXPECT_EQ(p.key, SC_A);
    EXPECT_EQ(p.flags, B | L);
    EXPECT_EQ(events(), (std::vector<ev>{{SC_A, B | L}, {SC_B, B | L}}));
    EXPECT_EQ(kb_peek(&p), 0);
    kb_remove();
}

// ---- timestamps ----

// Each event has the clock's time when the handler took its last byte;
// times never go back, across the timer's tick and midnight, in both modes.
TEST_F(Ev, TimestampsFromTheClock)
{
    for (uint8_t mode : {2, 3}) {
        SetUp();
        sim::m.pit_mode = mode;
        sim::set_ticks(0x1800B0 - 3);
        kb_install(0, 0);
        // A byte every 7 ms or so, some of them a prefix.
        const uint8_t bytes[] = {0x1E, 0x9E, 0xE0, 0x1C, 0xE0, 0x9C, 0x30, 0xB0, 0x2A, 0xAA};
        std::vector<uint32_t> want;
        uint32_t prev = 0;
        for (int i = 0; i < 60; ++i) {
            const uint8_t b = bytes[i % 10];
            sim::pit_advance(8353 + (uint32_t)i * 31);
            const uint32_t now = clock_ms();
            sim::key(b);
            if (b != 0xE0)
                want.push_back(now);
            kb_event_t e;
            if (i % 3 == 2) {
                // Read now and then: the events' times are those of their bytes.
                while (kb_event(&e)) {
                    ASSERT_FALSE(want.empty());
                    EXPECT_EQ(e.time, want.front()) << "mode " << (int)mode << " byte " << i;
                    EXPECT_GE(e.time, prev);
                    prev = e.time;
                    want.erase(want.begin());
                }
            }
        }
        EXPECT_LT(sim::ticks(), 100u);  // midnight passed
        kb_remove();
    }
}

// Events read two hours later, past midnight and past 65536 ticks: each has
// the clock's time of its byte, the peek as the take; bytes from the BIOS's
// keyboard intercept too, one of them at a tick's edge whose IRQ 0 waits.
TEST_F(Ev, TimestampsOfEventsReadHoursLater)
{
    const auto pass = [](uint64_t clocks) {
        for (; clocks > 0x40000000u; clocks -= 0x40000000u)
            sim::pit_advance(0x40000000u);
        sim::pit_advance((uint32_t)clocks);
    };
    for (uint8_t mode : {2, 3}) {
        SetUp();
        sim::m.pit_mode = mode;
        sim::set_ticks(0x1800B0 - 40);
        kb_install(0, 0);
        const uint8_t bytes[] = {0x1E, 0x9E, 0x30, 0xB0};
        std::vector<uint32_t> want;
        for (int i = 0; i < 12; ++i) {
            pass(1193182 / 3 + (uint32_t)i * 4099);
            const uint8_t b = bytes[i % 4];
            if (i % 3 == 1) {
                // Interrupts off up to the tick's edge: its IRQ 0 waits.
                sim::m.if_flag = false;
                if (i == 4)
                    sim::pit_advance(0x10000u - sim::m.pit_clocks);
                want.push_back(clock_ms());
                EXPECT_FALSE(kb_intercepted_byte(b));
                irq_enable();
            } else {
                want.push_back(clock_ms());
                sim::key(b);
            }
        }
        EXPECT_LT(sim::ticks(), 100u);  // midnight passed
        pass(2 * 3600ull * 1193182);
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "mode " << (int)mode << " event " << i);
            kb_event_t p, e;
            ASSERT_TRUE(kb_peek(&p));
            ASSERT_TRUE(kb_event(&e));
            EXPECT_EQ(p.time, want[i]);
            EXPECT_EQ(e.time, want[i]);
        }
        kb_remove();
    }
}

// A key held 1.2 s: the hold is the break's time less the make's.
TEST_F(Ev, HoldTimeFromTimestamps)
{
    kb_install(0, 0);
    sim::key(0x19);
    for (int i = 0; i < 22; ++i) {
        sim::pit_advance(i == 0 ? 596591 : 39375);  // 500 ms, then 33 ms
        sim::key(0x19);
    }
    sim::pit_advance(1193182 * 12 / 10 - 596591 - 21 * 39375);
    sim::key(0x99);
    kb_event_t e;
    uint32_t down = 0, up = 0;
    int presses = 0, repeats = 0;
    while (kb_event(&e)) {
        if (e.flags & KB_BREAK)
            up = e.time;
        else if (e.flags & KB_REPEAT)
            ++repeats;
        else
            ++presses, down = e.time;
    }
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(repeats, 22);
    EXPECT_NEAR((double)(up - down), 1200.0, 1.0);
    kb_remove();
}

// An event is never before the one read before it: a release that lands
// inside kb_flush or kb_install, after the queue was emptied and before the
// clock's reading that the made-up releases carry, with time passing right
// after it, still reads at that time or later. Every landing place in turn.
TEST_F(Ev, NoEventBeforeTheFlushOrInstallItCameInside)
{
    for (int install = 0; install < 2; ++install)
        for (unsigned n = 1; n < 80; ++n) {
            SetUp();
            kb_install(0, 0);
            sim::key(0x1E);
            kb_event_t e;
            ASSERT_TRUE(kb_event(&e));  // A held by the reader: kb_flush makes up its release
            sim::pit_advance(50000);
            sim::key_before_op(n, 0x9E);
            sim::time_before_op(n + 2, 5 * 1193);  // after the byte's interrupt
            if (install)
                kb_install(0, 0);
            else
                kb_flush();
            sim::pit_advance(1000);
            sim::key(0x30);
            uint32_t prev = 0;
            while (kb_event(&e)) {
                EXPECT_GE(e.time, prev) << (install ? "kb_install" : "kb_flush") << ", byte before op " << n;
                prev = e.time;
            }
            kb_remove();
        }
}

// The made-up releases of kb_flush carry its time.
TEST_F(Ev, LostReleaseHasTheFlushTime)
{
    kb_install(0, 0);
    sim::key(0x1E);
    kb_event_t e;
    ASSERT_TRUE(kb_event(&e));
    sim::pit_advance(1193182);
    const uint32_t now = clock_ms();
    kb_flush();
    ASSERT_TRUE(kb_event(&e));
    EXPECT_EQ(e.flags, B | L);
    EXPECT_GE(e.time, now);
    EXPECT_LE(e.time, now + 1);
    EXPECT_GE(e.time - 1000, 0u);
    kb_remove();
}

// ---- the wait with the processor halted ----

int halt_script_step;
const std::vector<uint8_t> *halt_script;
// Each hlt: the next byte of the script arrives (the keyboard's interrupt
// ends the hlt), or a timer tick when the script is done.
void halt_sends_next()
{
    if (halt_script && halt_script_step < (int)halt_script->size())
        sim::m.queue.push_back((*halt_script)[halt_script_step++]);
    else
        sim::pit_advance(65536);
}

TEST_F(Ev, WaitHaltsUntilAKeyAndEndsOnTheChord)
{
    struct wait_case {
        const char *name;
        std::vector<uint8_t> script;  // one byte per hlt
        std::vector<ev> want;         // the events kb_wait gives before 0
        unsigned halts;
    };
    const wait_case cases[] = {
        {"CTRL+ALT+DEL", {0x1D, 0x38, 0x53}, {{SC_LCTRL, M}, {SC_LALT, M}, {SC_DEL, M}}, 3},
        {"a key, then CTRL+ALT+ESC",
         {0x1E, 0x9E, 0xE0, 0x1D, 0x38, 0x01},
         {{SC_A, M}, {SC_A, B}, {SC_RCTRL, X}, {SC_LALT, M}, {SC_ESC, M}},
         6},
    };
    for (int chain = 0; chain < 2; ++chain) {
        for (const auto &c : cases) {
            SetUp();
            kb_install((int16_t)chain, 0);
            halt_script = &c.script;
            halt_script_step = 0;
            sim::m.on_halt = halt_sends_next;
            std::vector<ev> got;
            kb_event_t e;
            while (kb_wait(&e))
                got.push_back({e.key, e.flags});
            EXPECT_EQ(got, c.want) << c.name;
            EXPECT_EQ(kb_aborted(), 1) << c.name;
            EXPECT_EQ(sim::m.halts, c.halts) << c.name;
            EXPECT_EQ(kb_wait(&e), 0) << c.name;  // and at once from then on
            EXPECT_EQ(sim::m.halts, c.halts) << c.name;
            sim::m.on_halt = nullptr;
            halt_script = nullptr;
            kb_remove();
        }
    }
}

// Timer ticks end a hlt too: the wait halts again until a key comes.
TEST_F(Ev, WaitSleepsThroughTimerTicks)
{
    kb_install(0, 0);
    static int n;
    n = 0;
    sim::m.on_halt = [] {
        if (++n < 5)
            sim::pit_advance(65536);
        else
            sim::m.queue.push_back(0x1E);
    };
    kb_event_t e;
    ASSERT_EQ(kb_wait(&e), 1);
    EXPECT_EQ(e.key, SC_A);
    EXPECT_EQ(sim::m.halts, 5u);
    EXPECT_EQ(sim::ticks(), 4u);
    sim::m.on_halt = nullptr;
    kb_remove();
}

// Queued events come without a hlt. A byte that arrives after the last look
// at the queue but before interrupts go off is seen without a hlt; one that
// arrives after (at the hlt's operation) waits for the sti and ends the hlt
// at once: one hlt, and the byte's event.
TEST_F(Ev, WaitTakesQueuedAndLateBytes)
{
    kb_install(0, 0);
    send({0x1E});
    kb_event_t e;
    ASSERT_EQ(kb_wait(&e), 1);
    EXPECT_EQ(e.key, SC_A);
    EXPECT_EQ(sim::m.halts, 0u);
    for (unsigned at = 1; at <= 2; ++at) {
        const unsigned halts = sim::m.halts;
        sim::key_before_op(at, 0x9E);
        sim::m.on_halt = [] {};
        ASSERT_EQ(kb_wait(&e), 1) << at;
        EXPECT_EQ(e.key, SC_A) << at;
        EXPECT_EQ(e.flags, B) << "op " << at;
        EXPECT_EQ(sim::m.halts, halts + at - 1) << "op " << at;
        EXPECT_TRUE(sim::m.scheduled.empty());
        sim::m.on_halt = nullptr;
        send({0x1E});
        ASSERT_EQ(kb_event(&e), 1);
    }
    kb_remove();
}

// Without the handler (before kb_install, after kb_remove) the wait ends
// at once when nothing is queued, without a hlt; queued events still come.
TEST_F(Ev, WaitWithoutTheHandler)
{
    kb_event_t e;
    EXPECT_EQ(kb_wait(&e), 0);
    kb_install(0, 0);
    send({0x1E, 0x9E});
    kb_remove();
    EXPECT_EQ(kb_wait(&e), 1);
    EXPECT_EQ(kb_wait(&e), 1);
    EXPECT_EQ(kb_wait(&e), 0);
    EXPECT_EQ(sim::m.halts, 0u);
}

// Inside the handler (a callback) the wait and the look are refused.
int16_t in_callback_wait, in_callback_peek;
FAR_FUNCTION(waiting_callback)
{
    kb_event_t e;
    in_callback_wait = kb_wait(&e);
    in_callback_peek = kb_peek(&e);
}

TEST_F(Ev, WaitAndPeekRefusedInsideTheHandler)
{
    kb_install(0, FAR_ADDR(waiting_callback));
    in_callback_wait = in_callback_peek = -1;
    sim::key(0x1E);
    EXPECT_EQ(in_callback_wait, 0);
    EXPECT_EQ(in_callback_peek, 0);
    EXPECT_EQ(sim::m.halts, 0u);
    EXPECT_EQ(sim::m.refused, (std::vector<std::string>{"kb_wait", "kb_peek"}));
    kb_remove();
}

// ---- layouts (tests/layouts.h), in code page 850 ----

// Code page 850 by Unicode code point, for the characters the layouts type
// beyond ASCII (from the code page's chart).
uint8_t cp850(uint32_t u)
{
    static const std::map<uint32_t, uint8_t> chart = {
        {0xA3, 0x9C}, {0xAC, 0xAA}, {0xA6, 0xDD}, {0xB0, 0xF8}, {0xB2, 0xFD}, {0xB3, 0xFC}, {0xA7, 0xF5},
        {0xB5, 0xE6}, {0xA4, 0xCF}, {0xDF, 0xE1}, {0xB4, 0xEF}, {0xA8, 0xF9},
        {0xE0, 0x85}, {0xE8, 0x8A}, {0xEC, 0x8D}, {0xF2, 0x95}, {0xF9, 0x97},
        {0xC0, 0xB7}, {0xC8, 0xD4}, {0xCC, 0xDE}, {0xD2, 0xE3}, {0xD9, 0xEB},
        {0xE1, 0xA0}, {0xE9, 0x82}, {0xED, 0xA1}, {0xF3, 0xA2}, {0xFA, 0xA3}, {0xFD, 0xEC},
        {0xC1, 0xB5}, {0xC9, 0x90}, {0xCD, 0xD6}, {0xD3, 0xE0}, {0xDA, 0xE9}, {0xDD, 0xED},
        {0xE2, 0x83}, {0xEA, 0x88}, {0xEE, 0x8C}, {0xF4, 0x93}, {0xFB, 0x96},
        {0xC2, 0xB6}, {0xCA, 0xD2}, {0xCE, 0xD7}, {0xD4, 0xE2}, {0xDB, 0xEA},
        {0xE4, 0x84}, {0xEB, 0x89}, {0xEF, 0x8B}, {0xF6, 0x94}, {0xFC, 0x81}, {0xFF, 0x98},
        {0xC4, 0x8E}, {0xCB, 0xD3}, {0xCF, 0xD8}, {0xD6, 0x99}, {0xDC, 0x9A},
        {0xE3, 0xC6}, {0xF5, 0xE4}, {0xF1, 0xA4}, {0xC3, 0xC7}, {0xD5, 0xE5}, {0xD1, 0xA5},
        {0xE7, 0x87}, {0xC7, 0x80}, {0xBA, 0xA7}, {0xAA, 0xA6}, {0xB7, 0xFA}, {0xA1, 0xAD}, {0xBF, 0xA8},
    };
    if (u < 0x80)
        return (uint8_t)u;
    if (u == 0x2022)  // "types nothing" in the tables below
        return 0;
    const auto it = chart.find(u);
    EXPECT_NE(it, chart.end()) << "no code page 850 entry for U+" << std::hex << u;
    return it == chart.end() ? 0 : it->second;
}

// A UTF-8 string as code page 850 bytes, one per character.
std::vector<uint8_t> cp850(const char *utf8)
{
    std::vector<uint8_t> out;
    for (const unsigned char *p = (const unsigned char *)utf8; *p;) {
        uint32_t u = *p++;
        if (u >= 0xE0) {
            u = (u & 0x0F) << 12 | (p[0] & 0x3F) << 6 | (p[1] & 0x3F);
            p += 2;
        } else if (u >= 0xC0) {
            u = (u & 0x1F) << 6 | (p[0] & 0x3F);
            p += 1;
        }
        out.push_back(cp850(u));
    }
    return out;
}

// The make codes of the rows of keys of tests/layouts.h.
const std::vector<uint8_t> TOP = {SC_GRAVE, SC_1, SC_2, SC_3, SC_4, SC_5, SC_6, SC_7, SC_8, SC_9, SC_0, SC_MINUS, SC_EQUALS};
const std::vector<uint8_t> ROW_Q = {SC_Q, SC_W, SC_E, SC_R, SC_T, SC_Y, SC_U, SC_I, SC_O, SC_P, SC_LBRACKET, SC_RBRACKET};
const std::vector<uint8_t> ROW_A = {SC_A, SC_S, SC_D, SC_F, SC_G, SC_H, SC_J, SC_K, SC_L, SC_SEMICOLON, SC_APOSTROPHE, SC_BACKSLASH};
const std::vector<uint8_t> ROW_Z = {SC_102ND, SC_Z, SC_X, SC_C, SC_V, SC_B, SC_N, SC_M, SC_COMMA, SC_PERIOD, SC_SLASH};
const std::vector<uint8_t> *const KEY_ROWS[4] = {&TOP, &ROW_Q, &ROW_A, &ROW_Z};

// The modifiers of each plane of tests/layouts.h, AltGr as the right ALT.
const uint8_t PLANE_MODS[4] = {0, KB_SHIFT, KB_ALT, KB_ALT | KB_SHIFT};

class Layout : public Ev {
protected:
    void SetUp() override
    {
        Ev::SetUp();
        kb_set_layout(KB_LAYOUT_US);
    }
    void TearDown() override
    {
        kb_set_layout(KB_LAYOUT_US);
        Ev::TearDown();
    }
    // The characters a sequence of makes types through kb_chars, each key
    // given its make and break as a program reading every event would.
    static std::vector<uint8_t> typed(const std::vector<std::pair<uint8_t, uint8_t>> &keys_mods)
    {
        std::vector<uint8_t> out;
        for (const auto &km : keys_mods) {
            for (uint8_t flags : {(uint8_t)0, (uint8_t)KB_BREAK}) {
                const kb_event_t e = {km.first, (uint8_t)(flags | (km.first & 0x80 ? KB_E0 : 0)), km.second, 0};
                const uint16_t c = kb_chars(&e);
                if (c & 0xFF)
                    out.push_back((uint8_t)c);
                if (c >> 8)
                    out.push_back((uint8_t)(c >> 8));
            }
        }
        return out;
    }
};

TEST_F(Layout, LegendsOfEveryLayout)
{
    for (const test_layout &tl : test_layouts) {
        kb_set_layout(tl.layout);
        EXPECT_STREQ(kb_layout_name(kb_get_layout()), tl.name);
        for (int r = 0; r < 4; ++r) {
            const std::vector<uint8_t> &keys = *KEY_ROWS[r];
            for (int p = 0; p < 4; ++p) {
                const std::vector<uint8_t> want = cp850(tl.legends[r][p]);
                ASSERT_EQ(want.size(), keys.size()) << tl.name << " " << tl.legends[r][p];
                for (size_t k = 0; k < keys.size(); ++k) {
                    const uint8_t mods = PLANE_MODS[p];
                    kb_set_layout(tl.layout);  // no dead key waiting, no right ALT
                    if (mods & KB_ALT) {
                        const kb_event_t ralt = {SC_RALT, KB_E0, KB_ALT, 0};
                        kb_char(&ralt);
                    }
                    const kb_event_t e = {keys[k], 0, mods, 0};
                    EXPECT_EQ(kb_char(&e), want[k]) << tl.name << " key " << std::hex << +keys[k] << " plane " << p;
                    // CTRL+ALT is AltGr too, for a keyboard without the key.
                    if (mods & KB_ALT) {
                        kb_set_layout(tl.layout);
                        const kb_event_t ca = {keys[k], 0, (uint8_t)(mods | KB_CTRL), 0};
                        EXPECT_EQ(kb_char(&ca), want[k])
                            << tl.name << " CTRL+ALT key " << std::hex << +keys[k] << " plane " << p;
                    }
                }
            }
        }
    }
}

struct layout_mods_case {
    const kb_layout_t *layout;
    uint8_t key, flags, mods;
    const char *want;  // UTF-8, "" for nothing
};

const layout_mods_case layout_mods_cases[] = {
    // CAPS LOCK: letters (with the German umlauts), not the other keys.
    {&kb_layout_de, SC_Y, 0, KB_CAPS, "Z"}, {&kb_layout_de, SC_Z, 0, KB_CAPS | KB_SHIFT, "y"},
    {&kb_layout_de, SC_SEMICOLON, 0, KB_CAPS, "Ö"}, {&kb_layout_de, SC_LBRACKET, 0, KB_CAPS | KB_SHIFT, "ü"},
    {&kb_layout_de, SC_MINUS, 0, KB_CAPS, "ß"}, {&kb_layout_de, SC_1, 0, KB_CAPS, "1"},
    {&kb_layout_fr, SC_Q, 0, KB_CAPS, "A"}, {&kb_layout_fr, SC_2, 0, KB_CAPS, "é"},
    {&kb_layout_fr, SC_SEMICOLON, 0, KB_CAPS, "M"}, {&kb_layout_fr, SC_M, 0, KB_CAPS, ","},
    {&kb_layout_uk, SC_A, 0, KB_CAPS, "A"}, {&kb_layout_uk, SC_3, 0, KB_CAPS, "3"},
    {&kb_layout_es, SC_SEMICOLON, 0, KB_CAPS, "Ñ"}, {&kb_layout_es, SC_BACKSLASH, 0, KB_CAPS, "Ç"},
    {&kb_layout_es, SC_SEMICOLON, 0, KB_CAPS | KB_SHIFT, "ñ"}, {&kb_layout_es, SC_EQUALS, 0, KB_CAPS, "¡"},
    {&kb_layout_it, SC_SEMICOLON, 0, KB_CAPS, "ò"}, {&kb_layout_it, SC_LBRACKET, 0, KB_CAPS, "è"},
    {&kb_layout_it, SC_W, 0, KB_CAPS, "W"},
    // CAPS LOCK leaves AltGr's signs alone, with SHIFT or without.
    {&kb_layout_it, SC_LBRACKET, 0, KB_CAPS | KB_CTRL | KB_ALT, "["},
    {&kb_layout_it, SC_LBRACKET, 0, KB_CAPS | KB_SHIFT | KB_CTRL | KB_ALT, "{"},
    // CTRL with a letter by the layout's legend; with other keys nothing.
    {&kb_layout_de, SC_Y, 0, KB_CTRL, "\x1A"}, {&kb_layout_fr, SC_Q, 0, KB_CTRL, "\x01"},
    {&kb_layout_fr, SC_A, 0, KB_CTRL, "\x11"}, {&kb_layout_de, SC_SEMICOLON, 0, KB_CTRL, ""},
    {&kb_layout_uk, SC_1, 0, KB_CTRL, ""}, {&kb_layout_it, SC_Z, 0, KB_CTRL, "\x1A"},
    {&kb_layout_es, SC_SEMICOLON, 0, KB_CTRL, ""}, {&kb_layout_it, SC_LBRACKET, 0, KB_CTRL | KB_SHIFT, ""},
    // The left ALT alone types nothing; breaks nothing; repeats type again.
    {&kb_layout_de, SC_Q, 0, KB_ALT, ""}, {&kb_layout_de, SC_Q, KB_BREAK, 0, ""},
    {&kb_layout_fr, SC_2, KB_REPEAT, 0, "é"}, {&kb_layout_it, SC_LBRACKET, 0, KB_ALT | KB_SHIFT, ""},
    {&kb_layout_it, SC_LBRACKET, KB_BREAK, KB_SHIFT | KB_CTRL | KB_ALT, ""},
    // Keys outside the table as on the US layout.
    {&kb_layout_de, SC_SPACE, 0, 0, " "}, {&kb_layout_de, SC_ENTER, 0, 0, "\r"},
    {&kb_layout_fr, SC_KP_ENTER, KB_E0, 0, "\r"}, {&kb_layout_fr, SC_KP_7, 0, KB_NUM, "7"},
    {&kb_layout_de, SC_BACKSPACE, 0, 0, "\b"}, {&kb_layout_de, SC_ESC, 0, 0, "\x1B"},
    {&kb_layout_de, SC_KP_DIVIDE, KB_E0, 0, "/"},
    // The Windows and Menu keys, F keys, arrows type nothing.
    {&kb_layout_de, SC_LWIN, KB_E0, 0, ""}, {&kb_layout_fr, SC_RWIN, KB_E0, KB_SHIFT, ""},
    {&kb_layout_uk, SC_MENU, KB_E0, 0, ""}, {&kb_layout_de, SC_F1, 0, 0, ""},
    {&kb_layout_de, SC_ARROW_LEFT, KB_E0, 0, ""},
};

TEST_F(Layout, ModifiersTable)
{
    for (const auto &c : layout_mods_cases) {
        kb_set_layout(c.layout);
        const kb_event_t e = {c.key, c.flags, c.mods, 0};
        const std::vector<uint8_t> want = cp850(c.want);
        EXPECT_EQ(kb_char(&e), want.empty() ? 0 : want[0])
            << kb_layout_name(c.layout) << " key " << std::hex << +c.key << " mods " << +c.mods;
    }
    // The US layout types no Windows key either, with any modifier.
    kb_set_layout(KB_LAYOUT_US);
    for (uint8_t key : {(uint8_t)SC_LWIN, (uint8_t)SC_RWIN, (uint8_t)SC_MENU})
        for (int mods = 0; mods < 128; ++mods) {
            const kb_event_t e = {key, KB_E0, (uint8_t)mods, 0};
            EXPECT_EQ(kb_char(&e), 0);
        }
}

struct dead_case {
    const kb_layout_t *layout;
    const char *name;
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // key, modifiers
    const char *want;                               // UTF-8: what kb_chars gives in all
};

constexpr uint8_t S = KB_SHIFT;
const dead_case dead_cases[] = {
    {&kb_layout_de, "^ e", {{SC_GRAVE, 0}, {SC_E, 0}}, "ê"},
    {&kb_layout_de, "^ E", {{SC_GRAVE, 0}, {SC_E, S}}, "Ê"},
    {&kb_layout_de, "^ with CAPS LOCK, o", {{SC_GRAVE, KB_CAPS}, {SC_O, KB_CAPS}}, "Ô"},
    {&kb_layout_de, "´ e", {{SC_EQUALS, 0}, {SC_E, 0}}, "é"},
    {&kb_layout_de, "´ E", {{SC_EQUALS, 0}, {SC_E, S}}, "É"},
    {&kb_layout_de, "´ z is y-acute (on the Z key)", {{SC_EQUALS, 0}, {SC_Z, 0}}, "ý"},
    {&kb_layout_de, "` a", {{SC_EQUALS, S}, {SC_A, 0}}, "à"},
    {&kb_layout_de, "` U", {{SC_EQUALS, S}, {SC_U, S}}, "Ù"},
    {&kb_layout_de, "^ space", {{SC_GRAVE, 0}, {SC_SPACE, 0}}, "^"},
    {&kb_layout_de, "´ space", {{SC_EQUALS, 0}, {SC_SPACE, 0}}, "´"},
    {&kb_layout_de, "^ x: the accent, then x", {{SC_GRAVE, 0}, {SC_X, 0}}, "^x"},
    {&kb_layout_de, "´ 1", {{SC_EQUALS, 0}, {SC_1, 0}}, "´1"},
    {&kb_layout_de, "^ ^: both", {{SC_GRAVE, 0}, {SC_GRAVE, 0}}, "^^"},
    {&kb_layout_de, "^ ´ then e: both accents, e alone", {{SC_GRAVE, 0}, {SC_EQUALS, 0}, {SC_E, 0}}, "^´e"},
    {&kb_layout_de, "^ waits across SHIFT, F1 and arrows", {{SC_GRAVE, 0}, {SC_LSHIFT, S}, {SC_F1, 0},
     {SC_ARROW_LEFT, 0}, {SC_U, 0}}, "û"},
    {&kb_layout_de, "^ ENTER", {{SC_GRAVE, 0}, {SC_ENTER, 0}}, "^\r"},
    {&kb_layout_de, "^ keypad 7", {{SC_GRAVE, 0}, {SC_KP_7, KB_NUM}}, "^7"},
    {&kb_layout_fr, "^ keypad 7 without NUM LOCK: waits", {{SC_LBRACKET, 0}, {SC_KP_7, 0}, {SC_O, 0}}, "ô"},
    {&kb_layout_de, "^ then ü: no such letter", {{SC_GRAVE, 0}, {SC_LBRACKET, 0}}, "^ü"},
    {&kb_layout_de, "after a combination, plain again", {{SC_GRAVE, 0}, {SC_A, 0}, {SC_A, 0}}, "âa"},
    {&kb_layout_fr, "^ e", {{SC_LBRACKET, 0}, {SC_E, 0}}, "ê"},
    {&kb_layout_fr, "^ i", {{SC_LBRACKET, 0}, {SC_I, 0}}, "î"},
    {&kb_layout_fr, "¨ e", {{SC_LBRACKET, S}, {SC_E, 0}}, "ë"},
    {&kb_layout_fr, "¨ u", {{SC_LBRACKET, S}, {SC_U, 0}}, "ü"},
    {&kb_layout_fr, "¨ y", {{SC_LBRACKET, S}, {SC_Y, 0}}, "ÿ"},
    {&kb_layout_fr, "¨ O", {{SC_LBRACKET, S}, {SC_O, S}}, "Ö"},
    {&kb_layout_fr, "¨ space", {{SC_LBRACKET, S}, {SC_SPACE, 0}}, "¨"},
    {&kb_layout_fr, "^ q is a-circumflex (AZERTY)", {{SC_LBRACKET, 0}, {SC_Q, 0}}, "â"},
    {&kb_layout_fr, "^ with é: the accent, then é", {{SC_LBRACKET, 0}, {SC_2, 0}}, "^é"},
    {&kb_layout_fr, "AltGr+2 ~ then n", {{SC_2, KB_CTRL | KB_ALT}, {SC_N, 0}}, "ñ"},
    {&kb_layout_fr, "AltGr+2 ~ then o", {{SC_2, KB_CTRL | KB_ALT}, {SC_O, 0}}, "õ"},
    {&kb_layout_fr, "AltGr+7 ` then e", {{SC_7, KB_CTRL | KB_ALT}, {SC_E, 0}}, "è"},
    {&kb_layout_fr, "~ then e: no such letter", {{SC_2, KB_CTRL | KB_ALT}, {SC_E, 0}}, "~e"},
    {&kb_layout_uk, "no dead keys on the UK layout", {{SC_GRAVE, 0}, {SC_E, 0}}, "`e"},
    {&kb_layout_uk, "£", {{SC_3, S}}, "£"},
    {&kb_layout_es, "´ a", {{SC_APOSTROPHE, 0}, {SC_A, 0}}, "á"},
    {&kb_layout_es, "´ O", {{SC_APOSTROPHE, 0}, {SC_O, S}}, "Ó"},
    {&kb_layout_es, "´ with CAPS LOCK, i", {{SC_APOSTROPHE, KB_CAPS}, {SC_I, KB_CAPS}}, "Í"},
    {&kb_layout_es, "¨ u", {{SC_APOSTROPHE, S}, {SC_U, 0}}, "ü"},
    {&kb_layout_es, "¨ U", {{SC_APOSTROPHE, S}, {SC_U, S}}, "Ü"},
    {&kb_layout_es, "` e", {{SC_LBRACKET, 0}, {SC_E, 0}}, "è"},
    {&kb_layout_es, "^ o", {{SC_LBRACKET, S}, {SC_O, 0}}, "ô"},
    {&kb_layout_es, "^ A", {{SC_LBRACKET, S}, {SC_A, S}}, "Â"},
    {&kb_layout_es, "AltGr+4 ~ then n", {{SC_4, KB_CTRL | KB_ALT}, {SC_N, 0}}, "ñ"},
    {&kb_layout_es, "AltGr+4 ~ then O", {{SC_4, KB_CTRL | KB_ALT}, {SC_O, S}}, "Õ"},
    {&kb_layout_es, "AltGr+SHIFT+4 is the same ~", {{SC_4, KB_CTRL | KB_ALT | S}, {SC_A, 0}}, "ã"},
    {&kb_layout_es, "´ space, ¨ space, ` space, ^ space, ~ space",
     {{SC_APOSTROPHE, 0}, {SC_SPACE, 0}, {SC_APOSTROPHE, S}, {SC_SPACE, 0}, {SC_LBRACKET, 0}, {SC_SPACE, 0},
      {SC_LBRACKET, S}, {SC_SPACE, 0}, {SC_4, KB_CTRL | KB_ALT}, {SC_SPACE, 0}}, "´¨`^~"},
    {&kb_layout_es, "´ then ñ: no such letter", {{SC_APOSTROPHE, 0}, {SC_SEMICOLON, 0}}, "´ñ"},
    {&kb_layout_es, "´ then ç: no such letter", {{SC_APOSTROPHE, 0}, {SC_BACKSLASH, 0}}, "´ç"},
    {&kb_layout_es, "` then ´: both accents", {{SC_LBRACKET, 0}, {SC_APOSTROPHE, 0}}, "`´"},
    {&kb_layout_es, "AltGr+´ { is no dead key", {{SC_APOSTROPHE, KB_CTRL | KB_ALT}, {SC_E, 0}}, "{e"},
    {&kb_layout_es, "¿ and ¡", {{SC_EQUALS, S}, {SC_EQUALS, 0}}, "¿¡"},
    {&kb_layout_it, "no dead keys on the IT layout: ^ then e", {{SC_EQUALS, S}, {SC_E, 0}}, "^e"},
    {&kb_layout_it, "AltGr and AltGr+SHIFT on è and +", {{SC_LBRACKET, KB_CTRL | KB_ALT}, {SC_RBRACKET, KB_CTRL | KB_ALT},
     {SC_LBRACKET, KB_CTRL | KB_ALT | S}, {SC_RBRACKET, KB_CTRL | KB_ALT | S}}, "[]{}"},
};

TEST_F(Layout, DeadKeysTable)
{
    for (const auto &c : dead_cases) {
        kb_set_layout(c.layout);
        EXPECT_EQ(typed(c.keys), cp850(c.want)) << kb_layout_name(c.layout) << ": " << c.name;
    }
}

TEST_F(Layout, EveryKeyWithEveryContext)
{
    // For each layout, every key and context, with and without a dead key
    // waiting: a break types nothing and leaves the dead key waiting; two
    // characters only when one was waiting, the first of them an accent; the
    // keys beyond the main block type as on the US layout.
    const std::set<uint8_t> accents = {'`', 0xEF, '^', 0xF9, '~'};
    for (const test_layout &tl : test_layouts) {
        const kb_layout_t *l = tl.layout;
        const kb_event_t dead = {tl.dead, 0, 0, 0}, space = {SC_SPACE, 0, 0, 0};
        if (tl.dead) {
            // The row's dead key is one: it types nothing, then SPACE its accent.
            kb_set_layout(l);
            ASSERT_EQ(kb_chars(&dead), 0) << tl.name;
            ASSERT_EQ(accents.count((uint8_t)kb_chars(&space)), 1u) << tl.name;
        }
        for (int waiting = 0; waiting < (tl.dead ? 2 : 1); ++waiting)
            for (int key = 0; key < 256; ++key)
                for (int mods = 0; mods < 128; ++mods) {
                    kb_set_layout(l);
                    if (waiting)
                        kb_chars(&dead);
                    kb_event_t e = {(uint8_t)key, KB_BREAK, (uint8_t)mods, 0};
                    ASSERT_EQ(kb_chars(&e), 0);
                    e.flags = 0;
                    const uint16_t c = kb_chars(&e);
                    if (c >> 8) {
                        ASSERT_TRUE(waiting) << tl.name << " " << std::hex << key << " " << mods;
                        ASSERT_EQ(accents.count((uint8_t)c), 1u) << tl.name << " " << std::hex << key << " " << mods;
                    }
                    if (key >= 0x3A && key != SC_102ND && !(c >> 8)) {
                        kb_set_layout(KB_LAYOUT_US);
                        ASSERT_EQ(c, kb_char(&e)) << tl.name << " " << std::hex << key << " " << mods;
                    }
                }
    }
}

TEST_F(Layout, KbCharGivesTheSecondOfTwoCharacters)
{
    kb_set_layout(&kb_layout_de);
    const kb_event_t circ = {SC_GRAVE, 0, 0, 0}, x = {SC_X, 0, 0, 0}, e = {SC_E, 0, 0, 0};
    EXPECT_EQ(kb_char(&circ), 0);
    EXPECT_EQ(kb_char(&x), 'x');
    EXPECT_EQ(kb_char(&circ), 0);
    EXPECT_EQ(kb_char(&e), 0x88);  // e-circumflex
    // A new layout, or the same again, forgets a dead key waiting.
    EXPECT_EQ(kb_char(&circ), 0);
    kb_set_layout(&kb_layout_de);
    EXPECT_EQ(kb_char(&e), 'e');
    // And the US layout has none.
    kb_set_layout(KB_LAYOUT_US);
    EXPECT_EQ(kb_get_layout(), KB_LAYOUT_US);
    EXPECT_STREQ(kb_layout_name(kb_get_layout()), "US");
    EXPECT_EQ(kb_char(&circ), '`');
    EXPECT_EQ(kb_chars(&circ), '`');
}

TEST_F(Layout, AltGrFollowsTheRightAltFromEvents)
{
    kb_set_layout(&kb_layout_de);
    const kb_event_t q_alt = {SC_Q, 0, KB_ALT, 0};
    const kb_event_t ralt = {SC_RALT, KB_E0, KB_ALT, 0}, ralt_up = {SC_RALT, KB_E0 | KB_BREAK, 0, 0};
    const kb_event_t lalt = {SC_LALT, 0, KB_ALT, 0};
    EXPECT_EQ(kb_char(&lalt), 0);
    EXPECT_EQ(kb_char(&q_alt), 0);  // the left ALT: no AltGr
    EXPECT_EQ(kb_char(&ralt), 0);
    EXPECT_EQ(kb_char(&q_alt), '@');
    EXPECT_EQ(kb_char(&ralt_up), 0);
    EXPECT_EQ(kb_char(&q_alt), 0);
    // The right ALT's release never given (the program skipped it): the next
    // event without ALT ends AltGr, so a later left ALT is no AltGr.
    const kb_event_t q = {SC_Q, 0, 0, 0};
    EXPECT_EQ(kb_char(&ralt), 0);
    EXPECT_EQ(kb_char(&q), 'q');
    EXPECT_EQ(kb_char(&lalt), 0);
    EXPECT_EQ(kb_char(&q_alt), 0);
}

TEST_F(Layout, TypedInExclusiveModeThroughTheHandler)
{
    // German keys as the keyboard sends them: ^ (29h), e; SHIFT+´ (0Dh), a;
    // the right ALT with Q; z on the Y key.
    kb_set_layout(&kb_layout_de);
    kb_install(0, 0);
    send({0x29, 0xA9, 0x12, 0x92, 0x2A, 0x0D, 0x8D, 0xAA, 0x1E, 0x9E, 0xE0, 0x38, 0x10, 0x90, 0xE0, 0xB8, 0x15, 0x95});
    std::vector<uint8_t> text;
    kb_event_t e;
    while (kb_event(&e))
        if (const uint8_t c = kb_char(&e))
            text.push_back(c);
    EXPECT_EQ(text, cp850("êà@z"));
    kb_remove();
}

}  // namespace
