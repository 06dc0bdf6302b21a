// The keyboard's lights and typematic rate on the simulated PC: the commands
// the library writes to port 60h, the keyboard's answers (given by each case,
// lost, resent, late behind a key's byte), the moments a command may go out
// (no key held, nothing pending), the BIOS's light bits, the queries, the
// repeats dropped and the rate put back. Built once per variant.
#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "kbisr/kbcmd.h"
#include "kbisr/kbevent.h"
#include "kbisr/kbisr.h"
#include "kbisr/kbcore.h"
#include "platform/sim/sim.h"
#include "tests/host/reset.h"

namespace {

using bytes = std::vector<uint8_t>;

std::vector<uint8_t> callback_bytes;
FAR_FUNCTION(lights_callback) { callback_bytes.push_back((uint8_t)kb_byte); }

void reset_all()
{
    reset_pc_and_library();
    kb_head = kb_tail = 0;
    kb_drops = 0;
    kb_prefix = kb_ctx = 0;
    kb_keys = 0;
    kb_byte = 0;
    memset(kb_held_keys, 0, sizeof kb_held_keys);
    kb_release = kb_last_mods = 0;
    kb_cmd_active = 0;
    kb_cmd_state = CMD_IDLE;
    kb_cmd_byte = kb_cmd_param = kb_cmd_tries = kb_cmd_tick = 0;
    kb_leds_want = LEDS_FOLLOW;
    kb_leds_sent = LEDS_NONE;
    kb_leds_kbd = 0;
    kb_rate_want = kb_rate_kbd = RATE_NONE;
    kb_cmd_failed = 0;
    kb_cmd_failures = 0;
    kb_no_repeats = 0;
    callback_bytes.clear();
}

// Lets in what the keyboard has queued (its answers come after the end of
// interrupt of the byte that caused them).
void settle()
{
    const uint16_t f = irq_save();
    irq_restore(f | 0x200);
}

void send(const bytes &b)
{
    for (uint8_t x : b) {
        sim::key(x);
        settle();
    }
}

struct ev {
    uint8_t key, flags;
    bool operator==(const ev &o) const { return key == o.key && flags == o.flags; }
};
std::ostream &operator<<(std::ostream &os, const ev &e)
{
    char buf[24];
    snprintf(buf, sizeof buf, "{%02X %02X}", e.key, e.flags);
    return os << buf;
}

std::vector<ev> events()
{
    std::vector<ev> out;
    kb_event_t e;
    while (kb_event(&e))
        out.push_back({e.key, e.flags});
    return out;
}

bool nothing_down()
{
    for (int i = 0; i < 128; ++i)
        if (key_down[i])
            return false;
    return true;
}

class Lights : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override
    {
        for (const auto &f : sim::m.faults)
            ADD_FAILURE() << "simulated PC: " << f;
    }
};

constexpr uint8_t ACK = 0xFA, RESEND = 0xFE;
constexpr uint8_t CAPS = 0x3A, NUM = 0x45, SCROLL = 0x46, A = 0x1E, LSHIFT = 0x2A;
constexpr uint8_t BRK = 0x80;

// ---- the light command's exchanges ----

struct exchange_case {
    const char *name;
    std::vector<bytes> answers;   // the keyboard's answer to each write in turn
    bytes keys;                   // what the keyboard sends
    bytes writes;                 // what the library writes to port 60h
    uint16_t leds;                // kb_leds() afterwards
    uint16_t failures;
    std::vector<ev> events;       // the events: no answer among them
    uint8_t bios_leds;            // 40:97h bits 0-2: the lights last sent
    int first_write_at;           // the key byte after which the first command went out
};

const exchange_case exchange_cases[] = {
    {"CAPS LOCK tapped", {{ACK}, {ACK}}, {CAPS, CAPS | BRK}, {0xED, 0x04}, KB_CAPS, 0,
     {{CAPS, 0}, {CAPS, KB_BREAK}}, 4, 1},
    {"NUM LOCK, then SCROLL LOCK", {{ACK}, {ACK}, {ACK}, {ACK}}, {NUM, NUM | BRK, SCROLL, SCROLL | BRK},
     {0xED, 0x02, 0xED, 0x03}, KB_NUM | KB_SCROLL, 0,
     {{NUM, 0}, {NUM, KB_BREAK}, {SCROLL, 0}, {SCROLL, KB_BREAK}}, 3, 1},
    {"CAPS LOCK twice: on, then off", {{ACK}, {ACK}, {ACK}, {ACK}}, {CAPS, CAPS | BRK, CAPS, CAPS | BRK},
     {0xED, 0x04, 0xED, 0x00}, 0, 0,
     {{CAPS, 0}, {CAPS, KB_BREAK}, {CAPS, 0}, {CAPS, KB_BREAK}}, 0, 1},
    {"CAPS LOCK's repeats toggle nothing", {{ACK}, {ACK}}, {CAPS, CAPS, CAPS, CAPS | BRK}, {0xED, 0x04}, KB_CAPS, 0,
     {{CAPS, 0}, {CAPS, KB_REPEAT}, {CAPS, KB_REPEAT}, {CAPS, KB_BREAK}}, 4, 3},
    {"resend of the command", {{RESEND}, {ACK}, {ACK}}, {CAPS, CAPS | BRK}, {0xED, 0xED, 0x04}, KB_CAPS, 0,
     {{CAPS, 0}, {CAPS, KB_BREAK}}, 4, 1},
    {"resend of the mask, twice", {{ACK}, {RESEND}, {RESEND}, {ACK}}, {CAPS, CAPS | BRK},
     {0xED, 0x04, 0x04, 0x04}, KB_CAPS, 0, {{CAPS, 0}, {CAPS, KB_BREAK}}, 4, 1},
    {"given up after three sends", {{RESEND}, {RESEND}, {RESEND}}, {CAPS, CAPS | BRK}, {0xED, 0xED, 0xED},
     KB_LEDS_FAILED, 1, {{CAPS, 0}, {CAPS, KB_BREAK}}, 4, 1},
    // The mask has three sends of its own, whatever the command's took.
    {"command and mask, three sends each", {{RESEND}, {RESEND}, {ACK}, {RESEND}, {RESEND}, {ACK}}, {CAPS, CAPS | BRK},
     {0xED, 0xED, 0xED, 0x04, 0x04, 0x04}, KB_CAPS, 0, {{CAPS, 0}, {CAPS, KB_BREAK}}, 4, 1},
    {"mask given up after three sends", {{ACK}, {RESEND}, {RESEND}, {RESEND}}, {CAPS, CAPS | BRK},
     {0xED, 0x04, 0x04, 0x04}, KB_LEDS_FAILED, 1, {{CAPS, 0}, {CAPS, KB_BREAK}}, 4, 1},
    {"a key's bytes before the answer", {{A, A | BRK, ACK}, {ACK}}, {CAPS, CAPS | BRK}, {0xED, 0x04}, KB_CAPS, 0,
     {{CAPS, 0}, {CAPS, KB_BREAK}, {A, 0}, {A, KB_BREAK}}, 4, 1},
    {"a key held after the command: the next release sends nothing", {{A, ACK}, {ACK}},
     {CAPS, CAPS | BRK, A | BRK}, {0xED, 0x04}, KB_CAPS, 0,
     {{CAPS, 0}, {CAPS, KB_BREAK}, {A, 0}, {A, KB_BREAK}}, 4, 1},
    {"a key held through the toggle: sent at its release", {{ACK}, {ACK}}, {A, CAPS, CAPS | BRK, A | BRK},
     {0xED, 0x04}, KB_CAPS, 0, {{A, 0}, {CAPS, 0}, {CAPS, KB_BREAK}, {A, KB_BREAK}}, 4, 3},
    {"SHIFT held through the toggle", {{ACK}, {ACK}}, {LSHIFT, CAPS, CAPS | BRK, LSHIFT | BRK}, {0xED, 0x04},
     KB_CAPS, 0, {{LSHIFT, 0}, {CAPS, 0}, {CAPS, KB_BREAK}, {LSHIFT, KB_BREAK}}, 4, 3},
    {"released before the lock key", {{ACK}, {ACK}}, {A, CAPS, A | BRK, CAPS | BRK}, {0xED, 0x04}, KB_CAPS, 0,
     {{A, 0}, {CAPS, 0}, {A, KB_BREAK}, {CAPS, KB_BREAK}}, 4, 3},
    // The extended variant knows the fake SHIFT for what it is and sends at
    // the grey key's release; the basic one waits for the fake's release.
    {"grey arrow held: its fake SHIFT too", {{ACK}, {ACK}},
     {0xE0, LSHIFT, 0xE0, 0x48, CAPS, CAPS | BRK, 0xE0, 0xC8, 0xE0, LSHIFT | BRK}, {0xED, 0x04}, KB_CAPS, 0,
     {{0xC8, KB_E0}, {CAPS, 0}, {CAPS, KB_BREAK}, {0xC8, KB_BREAK | KB_E0}}, 4, KBISR_EXTENDED ? 7 : 9},
    {"Pause's middle byte is no moment", {{ACK}, {ACK}}, {CAPS, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, CAPS | BRK},
     {0xED, 0x04}, KB_CAPS, 0, {{CAPS, 0}, {SC_PAUSE, 0}, {SC_PAUSE, KB_BREAK}, {CAPS, KB_BREAK}}, 4, 7},
    {"answers when no command is out are bytes like others", {{ACK}, {ACK}}, {ACK, RESEND, CAPS, CAPS | BRK},
     {0xED, 0x04}, KB_CAPS, 0, {{CAPS, 0}, {CAPS, KB_BREAK}}, 4, 3},
};

TEST_F(Lights, ExchangeTable)
{
    for (const auto &c : exchange_cases) {
        SetUp();
        sim::m.kbd_answers = c.answers;
        kb_install(0, FAR_ADDR(lights_callback));
        int first = -1;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            send({c.keys[i]});
            if (first < 0 && !sim::m.kbd_writes.empty())
                first = (int)i;
        }
        EXPECT_EQ(first, c.first_write_at) << c.name;
        EXPECT_EQ(sim::m.kbd_writes, c.writes) << c.name;
        EXPECT_EQ(kb_leds(), c.leds) << c.name;
        EXPECT_EQ(kb_command_failures(), c.failures) << c.name;
        // The BIOS's light bits say what was sent; its lock flags what the
        // locks are.
        EXPECT_EQ(sim::m.bda[0x97] & 0x07, c.bios_leds) << c.name;
        EXPECT_EQ(events(), c.events) << c.name;
        EXPECT_TRUE(nothing_down()) << c.name;
        // The answers reached neither the tables, nor the callback.
        const size_t answers_sent_by_keys = (size_t)std::count_if(
            c.keys.begin(), c.keys.end(), [](uint8_t b) { return b == ACK || b == RESEND; });
        EXPECT_EQ((size_t)std::count_if(callback_bytes.begin(), callback_bytes.end(),
                                        [](uint8_t b) { return b == ACK || b == RESEND; }),
                  answers_sent_by_keys)
            << c.name;
        EXPECT_EQ(kb_pressed(0x7A), 0) << c.name;
        EXPECT_EQ(sim::m.queue.size(), 0u) << c.name;
        EXPECT_EQ(kb_cmd_state, CMD_IDLE) << c.name;
        kb_remove();
    }
}

// An answer lost: after three BIOS ticks without it the command is given up,
// the next byte is a key's, and the next toggle sends again.
TEST_F(Lights, LostAnswer)
{
    sim::m.kbd_answers = {{}, {ACK}, {ACK}};
    kb_install(0, 0);
    send({CAPS, CAPS | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED}));
    EXPECT_EQ(kb_leds() & KB_LEDS_PENDING, KB_LEDS_PENDING);
    sim::m.bda[0x6C] = 2;  // two ticks: still waiting
    EXPECT_EQ(kb_leds() & KB_LEDS_FAILED, 0);
    sim::m.bda[0x6C] = 3;
    // A key's byte: the keyboard sends what it had queued before the answer.
    send({A});
    EXPECT_EQ(kb_cmd_state, CMD_SENT);
    EXPECT_NE(kb_pressed(A), 0);
    send({A | BRK});
    // Three ticks and nothing waiting: the query gives it up.
    EXPECT_EQ(kb_leds(), KB_LEDS_FAILED);
    EXPECT_EQ(kb_cmd_state, CMD_IDLE);
    EXPECT_EQ(kb_command_failures(), 1);
    // Not asked again for the same lights; a new toggle sends them.
    send({A, A | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED}));
    send({CAPS, CAPS | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0xED, 0x00}));
    EXPECT_EQ(kb_leds(), 0);
    // The query notices a lost answer by itself.
    send({NUM, NUM | BRK});
    sim::m.bda[0x6C] = 9;
    EXPECT_EQ(kb_leds(), KB_LEDS_FAILED);
    EXPECT_EQ(kb_command_failures(), 2);
    kb_remove();
}

// What the keyboard could really have done decides, not the ticks: a guest
// starved of its processor sees several ticks at once, with the answer
// waiting at the controller; a keyboard sends at most its buffer's 16 bytes
// before the answer, whatever the time; more, and the command was lost.
TEST_F(Lights, LostAnswerCountsWhatTheKeyboardDid)
{
    // Ticks in a burst, the answer waiting behind them.
    sim::m.kbd_answers = {{}, {ACK}};
    kb_install(0, 0);
    send({CAPS, CAPS | BRK});
    irq_disable();
    sim::m.queue.push_back(ACK);
    sim::m.bda[0x6C] = 9;
    EXPECT_EQ(kb_leds() & KB_LEDS_FAILED, 0);
    irq_enable();
    settle();
    EXPECT_EQ(kb_leds(), KB_CAPS);
    EXPECT_EQ(kb_command_failures(), 0);
    kb_remove();
    // Sixteen key bytes before the answer, ticks gone by: answered.
    for (int extra = 0; extra < 2; ++extra) {
        SetUp();
        bytes queued;
        for (int i = 0; i < 8; ++i)
            queued.insert(queued.end(), {A, (uint8_t)(A | BRK)});
        if (extra)
            queued.push_back(0x30);
        queued.push_back(ACK);
        sim::m.kbd_answers = {queued, {ACK}};
        kb_install(0, 0);
        sim::m.bda[0x6C] = 0;
        sim::key(CAPS);
        sim::m.bda[0x6C] = 7;
        sim::key(CAPS | BRK);
        settle();
        EXPECT_EQ(kb_command_failures(), extra ? 1 : 0) << extra;
        EXPECT_EQ(sim::m.kbd_writes, extra ? bytes({0xED}) : bytes({0xED, 0x04})) << extra;
        EXPECT_EQ(kb_leds(), extra ? (uint16_t)KB_LEDS_FAILED : (uint16_t)KB_CAPS) << extra;
        kb_remove();
    }
}

// Nothing goes out while a byte waits at the controller or it has not taken
// the last write: the release that finds it so waits for the next moment.
TEST_F(Lights, PendingByteHoldsTheCommand)
{
    sim::m.kbd_auto_ack = true;
    kb_install(0, 0);
    // The release comes with a make queued behind it.
    irq_disable();
    sim::key(CAPS);
    sim::key(CAPS | BRK);
    sim::key(A);
    irq_enable();
    settle();
    EXPECT_EQ(sim::m.kbd_writes, bytes());
    send({A | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x04}));
    // A byte arriving during the quiet wait.
    send({NUM});
    sim::key_before_op(40, A);
    send({NUM | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x04}));
    send({A | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x04, 0xED, 0x06}));
    EXPECT_EQ(kb_leds(), KB_CAPS | KB_NUM);
    EXPECT_TRUE(nothing_down());
    kb_remove();
}

// In chaining mode the BIOS owns the lights: nothing is written, the calls
// are refused, the answers (none) and the lock keys go on to the BIOS.
TEST_F(Lights, ChainingSendsNothing)
{
    sim::m.kbd_auto_ack = true;
    EXPECT_EQ(kb_set_leds(KB_CAPS), -1);  // before kb_install
    EXPECT_EQ(kb_set_repeat(500, 100), -1);
    kb_install(1, 0);
    send({CAPS, CAPS | BRK, NUM, NUM | BRK});
    EXPECT_EQ(kb_set_leds(KB_CAPS), -1);
    EXPECT_EQ(kb_set_repeat(500, 100), -1);
    EXPECT_EQ(sim::m.kbd_writes, bytes());
    EXPECT_EQ(sim::m.bios, bytes({CAPS, CAPS | BRK, NUM, NUM | BRK}));
    EXPECT_EQ(kb_leds() & KB_LEDS_PENDING, 0);
    kb_remove();
    EXPECT_EQ(sim::m.kbd_writes, bytes());
}

// A filter in chaining mode: the BIOS has the keyboard all along, so a byte
// the filter keeps ends nothing of the commands. A lock toggled in chaining
// mode leaves them idle (the BIOS sends its own lights), kept bytes or not.
FAR_FUNCTION(keeping_callback)
{
    const uint8_t b = kb_byte, k = b & 0x7F;
    if ((k >= 0x3B && k <= 0x44) || b == 0xE1)  // F1 to F10, Pause
        kb_keep();
}

constexpr uint8_t F1 = 0x3B;

struct kept_case {
    const char *name;
    bytes keys;
    bytes bios;  // what the BIOS gets: all but the kept bytes
};

const kept_case kept_cases[] = {
    {"NUM LOCK, then F1 kept", {NUM, NUM | BRK, F1, F1 | BRK}, {NUM, NUM | BRK}},
    {"F1 kept with CAPS LOCK held", {CAPS, F1, F1 | BRK, CAPS | BRK}, {CAPS, CAPS | BRK}},
    {"SCROLL LOCK, then Pause kept", {SCROLL, SCROLL | BRK, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5},
     {SCROLL, SCROLL | BRK}},
    {"F1 kept between two CAPS LOCKs", {CAPS, CAPS | BRK, F1, F1 | BRK, CAPS, CAPS | BRK},
     {CAPS, CAPS | BRK, CAPS, CAPS | BRK}},
};

TEST_F(Lights, KeptBytesLeaveTheCommandsIdle)
{
    for (const auto &c : kept_cases) {
        SetUp();
        sim::m.kbd_auto_ack = true;
        kb_install(1, FAR_ADDR(keeping_callback));
        for (size_t i = 0; i < c.keys.size(); ++i) {
            send({c.keys[i]});
            EXPECT_EQ(kb_cmd_active, 0) << c.name << ", byte " << i;
        }
        EXPECT_EQ(sim::m.bios, c.bios) << c.name;
        EXPECT_EQ(sim::m.kbd_writes, bytes()) << c.name;
        EXPECT_EQ(kb_cmd_state, CMD_IDLE) << c.name;
        kb_remove();
        EXPECT_EQ(sim::m.kbd_writes, bytes()) << c.name;
    }
}

// A release landing inside kb_install's switch to chaining mode, after the
// commands were ended, sends the lights; their answers come in chaining mode
// and are taken by the screen, each through its own interrupt. A byte the
// filter keeps meanwhile polls nothing: the key behind it reaches the BIOS.
TEST_F(Lights, KeptByteWhileACommandIsUnderWay)
{
    bool raced = false;
    for (unsigned op = 1; op < 200 && !raced; ++op) {
        SetUp();
        sim::m.kbd_answers = {{}, {ACK}};  // the command's answer comes from the test
        kb_install(0, 0);
        send({CAPS});
        sim::key_before_op(op, CAPS | BRK);
        kb_install(1, FAR_ADDR(keeping_callback));
        settle();
        raced = kb_cmd_state == CMD_SENT && chain_to_bios;
        if (!raced)
            kb_remove();
    }
    ASSERT_TRUE(raced) << "no moment of kb_install lets a release send the lights in chaining mode";
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED}));
    irq_disable();
    for (uint8_t b : bytes({F1, A, ACK}))
        sim::m.queue.push_back(b);
    irq_enable();
    settle();
    send({A | BRK, F1 | BRK});
    EXPECT_EQ(sim::m.bios, bytes({A, A | BRK}));
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x04}));
    EXPECT_EQ(kb_cmd_state, CMD_IDLE);
    EXPECT_EQ(kb_leds_kbd, 0x04);
    // (CAPS LOCK's bytes came before kb_install's reset of the queue.)
    EXPECT_EQ(events(), std::vector<ev>({{F1, 0}, {A, 0}, {A, KB_BREAK}, {F1, KB_BREAK}}));
    EXPECT_EQ(kb_cmd_active, 0);
    kb_remove();
}

// A key's byte the polling takes while kb_remove ends a command goes to the
// events as well as the tables: the release is not lost to the events (a
// key left held there) because the handler never saw it.
TEST_F(Lights, ReleasePolledAtTheEndOfACommandReachesTheEvents)
{
    sim::m.kbd_answers = {{}};  // the lights' EDh goes unanswered
    kb_install(0, 0);
    send({CAPS, CAPS | BRK});
    ASSERT_EQ(kb_cmd_state, CMD_SENT);
    send({A});
    irq_disable();  // A's release waits at the controller for the polling
    sim::m.queue.push_back(A | BRK);
    kb_remove();
    irq_enable();
    settle();
    EXPECT_TRUE(sim::m.queue.empty());
    EXPECT_EQ(kb_down(A), 0);
    const std::vector<ev> got = events();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), (ev{A, KB_BREAK}));
    EXPECT_EQ(kb_cmd_state, CMD_IDLE);
}

// The program's lights: shown at once when nothing is held, else at the
// release that leaves nothing held; KB_LEDS_LOCKS gives the lights back to
// the locks.
TEST_F(Lights, ProgramSetsTheLights)
{
    sim::m.kbd_auto_ack = true;
    sim::m.bda[0x97] = 0x02;  // the BIOS had NUM LOCK's light on
    sim::m.bda[0x17] = 0x20;  // and NUM LOCK on
    kb_install(0, 0);
    EXPECT_EQ(kb_leds(), KB_NUM);
    send({A, A | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes());  // in step already
    EXPECT_EQ(kb_set_leds(KB_CAPS | KB_SCROLL), 0);
    settle();
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x05}));
    EXPECT_EQ(kb_leds(), KB_CAPS | KB_SCROLL);
    // The BIOS's light bits stay with its locks: it finds no reason to send.
    EXPECT_EQ(sim::m.bda[0x97] & 0x07, 0x02);
    // Held: not yet.
    send({A});
    EXPECT_EQ(kb_set_leds(0), 0);
    EXPECT_EQ(kb_leds(), (KB_CAPS | KB_SCROLL) | KB_LEDS_PENDING);
    send({A | BRK});
    EXPECT_EQ(kb_leds(), 0);
    // The locks do not move the program's lights.
    send({CAPS, CAPS | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x05, 0xED, 0x00}));
    EXPECT_EQ(kb_set_leds(KB_LEDS_LOCKS), 0);
    EXPECT_EQ(kb_leds(), KB_CAPS | KB_NUM);
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x05, 0xED, 0x00, 0xED, 0x06}));
    kb_remove();
}

// ---- the typematic rate ----

struct rate_case {
    uint16_t delay, period;
    uint8_t byte;
};

const rate_case rate_cases[] = {
    {250, 33, 0x00},  {500, 33, 0x20},   {750, 33, 0x40},   {1000, 33, 0x60}, {500, 92, 0x2B},
    {500, 100, 0x2C}, {500, 500, 0x3F},  {250, 1000, 0x1F}, {0, 33, 0x00},    {2000, 33, 0x60},
    {400, 50, 0x24},  {620, 67, 0x28},   {874, 200, 0x54},  {500, 1, 0x20},   {126, 40, 0x02},
};

TEST_F(Lights, RateTable)
{
    for (const auto &c : rate_cases) {
        SetUp();
        sim::m.kbd_auto_ack = true;
        kb_install(0, 0);
        EXPECT_EQ(kb_set_repeat(c.delay, c.period), c.byte) << c.delay << " ms, " << c.period << " ms";
        settle();
        EXPECT_EQ(sim::m.kbd_writes, bytes({0xF3, c.byte})) << c.delay << " ms, " << c.period << " ms";
        EXPECT_EQ(kb_rate_kbd, c.byte);
        sim::m.kbd_writes.clear();
        kb_remove();
        // The usual rate put back, unless it was the usual one.
        EXPECT_EQ(sim::m.kbd_writes, c.byte == RATE_USUAL ? bytes() : bytes({0xF3, RATE_USUAL}))
            << c.delay << " ms, " << c.period << " ms";
    }
}

// The rate through the same machine: resends, a key between, a key held
// (sent at its release), and put back at every way out.
TEST_F(Lights, RateExchanges)
{
    sim::m.kbd_answers = {{RESEND}, {A, ACK}, {ACK}};
    kb_install(0, 0);
    EXPECT_EQ(kb_set_repeat(250, 33), 0x00);
    settle();
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xF3, 0xF3, 0x00}));
    EXPECT_NE(kb_down(A), 0);
    // A held: the next rate waits for its release.
    sim::m.kbd_auto_ack = true;
    EXPECT_EQ(kb_set_repeat(1000, 500), 0x7F);
    EXPECT_EQ(sim::m.kbd_writes.size(), 3u);
    send({A | BRK});
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xF3, 0xF3, 0x00, 0xF3, 0x7F}));
    // The way out (no kb_remove): the usual rate back.
    sim::m.kbd_writes.clear();
    way_out();
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xF3, RATE_USUAL}));
    EXPECT_EQ(sim::m.faults, std::vector<std::string>());
}

// Commands asked for while one is under way follow it at its last answer
// when nothing is held, else at the next release that leaves nothing held.
TEST_F(Lights, CommandsQueueBehindEachOther)
{
    sim::m.kbd_auto_ack = true;
    kb_install(0, 0);
    sim::m.kbd_auto_ack = false;
    sim::m.kbd_answers = {{}};
    EXPECT_EQ(kb_set_repeat(250, 100), 0x0C);
    EXPECT_EQ(kb_set_leds(KB_CAPS | KB_NUM), 0);
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xF3}));
    sim::m.kbd_answers = {{ACK}, {ACK}, {ACK}};
    sim::m.kbd_answered = 0;
    send({ACK});  // the rate's parameter goes out and is answered; the lights follow
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xF3, 0x0C, 0xED, 0x06}));
    EXPECT_EQ(kb_leds(), KB_CAPS | KB_NUM);
    // With a key held the next one waits for its release.
    sim::m.kbd_answers = {{}};
    sim::m.kbd_answered = 0;
    EXPECT_EQ(kb_set_repeat(500, 33), 0x20);
    send({A});
    EXPECT_EQ(kb_set_leds(0), 0);
    sim::m.kbd_answers = {{ACK}, {ACK}, {ACK}};
    sim::m.kbd_answered = 0;
    send({ACK});
    EXPECT_EQ(sim::m.kbd_writes.size(), 6u);  // F3 20 out, the lights wait
    EXPECT_EQ(kb_leds(), (KB_CAPS | KB_NUM) | KB_LEDS_PENDING);
    send({A | BRK});
    EXPECT_EQ(kb_leds(), 0);
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xF3, 0x0C, 0xED, 0x06, 0xF3, 0x20, 0xED, 0x00}));
    kb_remove();
}

// A command under way when the BIOS gets the keyboard back (kb_remove, the
// chord) is finished first, its answers polled with interrupts off; the rate
// goes back after the chord too.
TEST_F(Lights, FinishedAtTheEnd)
{
    for (int how = 0; how < 2; ++how) {
        SetUp();
        sim::m.kbd_answers = {{}, {}};  // answered later, by the test
        kb_install(0, 0);
        send({CAPS, CAPS | BRK});
        EXPECT_EQ(kb_cmd_state, CMD_SENT);
        // The keyboard's answer queued, and one for each write to come.
        sim::m.kbd_answers = {{ACK}, {ACK}, {ACK}};
        sim::m.kbd_answered = 0;
        irq_disable();
        if (how == 0) {
            sim::m.queue.push_back(ACK);
            kb_remove();
        } else {
            // The chord's DEL arrives with the answer queued behind it, a
            // rate set before.
            kb_rate_kbd = 0x00;
            for (uint8_t b : bytes({0x1D, 0x38, 0x53, ACK}))
                sim::m.queue.push_back(b);
            irq_enable();
            settle();
            EXPECT_EQ(kb_aborted(), 1);
        }
        irq_enable();
        settle();
        EXPECT_EQ(kb_cmd_state, CMD_IDLE) << how;
        EXPECT_EQ(sim::m.kbd_writes, how == 0 ? bytes({0xED, 0x04}) : bytes({0xED, 0x04, 0xF3, RATE_USUAL})) << how;
        EXPECT_EQ(kb_leds_kbd, 0x04) << how;
        EXPECT_EQ(sim::m.queue.size(), 0u) << how;
        kb_remove();
    }
}

// The way out runs with interrupts off from start to end, a lock key's
// byte polled on the way (the toggle's write of the BIOS's flags) included:
// a vector half written must never meet an interrupt.
TEST_F(Lights, WayOutKeepsInterruptsOff)
{
    sim::m.kbd_auto_ack = true;
    kb_install(0, 0);
    EXPECT_GE(kb_set_repeat(250, 100), 0);
    settle();
    irq_disable();
    sim::m.queue.push_back(CAPS);  // still coming when the program ends
    const size_t from = sim::m.log.size();
    way_out();
    for (size_t i = from; i < sim::m.log.size(); ++i)
        EXPECT_NE(sim::m.log[i].kind, sim::event::IRQ_ENABLE) << "event " << i - from;
    EXPECT_FALSE(sim::m.if_flag);
    EXPECT_EQ(kb_mods() & KB_CAPS, KB_CAPS);  // the byte was taken
    EXPECT_EQ(sim::vector(9), sim::BIOS_KBD);
    irq_enable();
}

// Repeats off: a make of a key held is dropped (events and callback see one
// make), with the E0h before it; releases, other keys and the locks as ever.
struct repeat_case {
    const char *name;
    bytes keys;
    std::vector<ev> events;
    bytes callback;
};

const repeat_case repeat_cases[] = {
    {"a held", {A, A, A, A | BRK}, {{A, 0}, {A, KB_BREAK}}, {A, A | BRK}},
    {"two keys held", {A, 0x30, A, 0x30, 0x30, A | BRK, 0xB0}, {{A, 0}, {0x30, 0}, {A, KB_BREAK}, {0x30, KB_BREAK}},
     {A, 0x30, A | BRK, 0xB0}},
    {"grey arrow held", {0xE0, 0x48, 0xE0, 0x48, 0xE0, 0x48, 0xE0, 0xC8},
     {{0xC8, KB_E0}, {0xC8, KB_BREAK | KB_E0}}, {0xE0, 0x48, 0xE0, 0xE0, 0xE0, 0xC8}},
    {"a key after a dropped grey repeat is no grey key", {0xE0, 0x48, 0xE0, 0x48, A, A | BRK, 0xE0, 0xC8},
     {{0xC8, KB_E0}, {A, 0}, {A, KB_BREAK}, {0xC8, KB_BREAK | KB_E0}}, {0xE0, 0x48, 0xE0, A, A | BRK, 0xE0, 0xC8}},
    {"pressed again after its release", {A, A | BRK, A, A | BRK}, {{A, 0}, {A, KB_BREAK}, {A, 0}, {A, KB_BREAK}},
     {A, A | BRK, A, A | BRK}},
    {"CAPS LOCK held", {CAPS, CAPS, CAPS | BRK}, {{CAPS, 0}, {CAPS, KB_BREAK}}, {CAPS, CAPS | BRK}},
    // Twins: the tables of the basic variant hold both as one key.
    {"right CTRL while the left is held", {0x1D, 0xE0, 0x1D, 0xE0, 0x9D, 0x9D},
     {{0x1D, 0}, {0x9D, KB_E0}, {0x9D, KB_BREAK | KB_E0}, {0x1D, KB_BREAK}}, {0x1D, 0xE0, 0x1D, 0xE0, 0x9D, 0x9D}},
    {"grey LEFT while keypad 4 is held", {0x4B, 0x4B, 0xE0, 0x4B, 0xE0, 0x4B, 0xE0, 0xCB, 0xCB},
     {{0x4B, 0}, {0xCB, KB_E0}, {0xCB, KB_BREAK | KB_E0}, {0x4B, KB_BREAK}},
     {0x4B, 0xE0, 0x4B, 0xE0, 0xE0, 0xCB, 0xCB}},
    {"left CTRL while the right is held", {0xE0, 0x1D, 0x1D, 0x1D, 0x9D, 0xE0, 0x9D},
     {{0x9D, KB_E0}, {0x1D, 0}, {0x1D, KB_BREAK}, {0x9D, KB_BREAK | KB_E0}}, {0xE0, 0x1D, 0x1D, 0x9D, 0xE0, 0x9D}},
};

// Keys that never come up in the tables hold no command back: the fake
// SHIFTs a keyboard sends around a grey key while SHIFT is held (their last
// make after the grey key's release has no release in the extended
// variant's KEY_EXT bit), and the keyboard's overrun code 00h.
TEST_F(Lights, LightsSentWhateverTheTablesKeepOfFakesAndOverruns)
{
    const struct {
        const char *name;
        bytes keys;
    } cases[] = {
        {"grey LEFT with SHIFT held", {LSHIFT, 0xE0, 0xAA, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0x2A, LSHIFT | BRK}},
        {"grey LEFT with the right SHIFT held", {0x36, 0xE0, 0xB6, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0x36, 0xB6}},
        {"an overrun", {0x00}},
    };
    for (const auto &c : cases) {
        SetUp();
        sim::m.kbd_auto_ack = true;
        kb_install(0, 0);
        send(c.keys);
        send({CAPS, CAPS | BRK});
        EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x04})) << c.name;
        EXPECT_EQ(kb_leds(), KB_CAPS) << c.name;
        kb_remove();
    }
}

// The program's lights stay while the BIOS's int 16h runs (the program
// prints, or polls the keyboard through the BIOS): the BIOS's light bits
// agree with its locks, so it sends nothing of its own. When it gets the
// keyboard back they say what the keyboard shows, and it sends its locks.
TEST_F(Lights, ProgramsLightsSurviveTheBios)
{
    sim::m.kbd_auto_ack = true;
    kb_install(0, 0);
    EXPECT_EQ(kb_set_leds(KB_CAPS | KB_NUM | KB_SCROLL), 0);
    settle();
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x07}));
    for (int i = 0; i < 5; ++i) {
        sim::key_before_op(1, A);
        sim::bios_int16();
        settle();
        send({A | BRK});
    }
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x07}));
    EXPECT_EQ(sim::m.int16_took, bytes());
    EXPECT_EQ(kb_leds(), KB_CAPS | KB_NUM | KB_SCROLL);
    EXPECT_EQ(events().size(), 10u);
    kb_remove();
    EXPECT_EQ(sim::m.bda[0x97] & 0x07, 0x07);
    sim::bios_int16();
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0x07, 0xED, 0x00}));
}

// A light command given up leaves the BIOS in doubt: its light bits then
// differ from its locks, so it sends them once it has the keyboard.
TEST_F(Lights, GivenUpLightsAreSentAgainByTheBios)
{
    sim::m.kbd_answers = {{}};
    kb_install(0, 0);
    send({CAPS, CAPS | BRK});
    sim::m.bda[0x6C] = 3;
    EXPECT_EQ(kb_leds(), KB_LEDS_FAILED);
    kb_remove();
    EXPECT_EQ(sim::m.bda[0x17] & 0x70, 0x40);
    EXPECT_NE(sim::m.bda[0x97] & 0x07, 0x04);
    sim::m.kbd_auto_ack = true;
    sim::bios_int16();
    EXPECT_EQ(sim::m.kbd_writes, bytes({0xED, 0xED, 0x04}));
}

// A keyboard the BIOS reads itself (its bytes come through the intercept):
// its repeats are dropped all the same; the commands would reach the PS/2
// port, not it, so none goes out, its lights are left to the BIOS (its light
// bits apart from the locks after a toggle, until the BIOS sends them) and
// the calls that need a command say they cannot.
TEST_F(Lights, KeyboardTheBiosReads)
{
    for (int chain = 0; chain < 2; ++chain) {
        SetUp();
        sim::m.kbd_auto_ack = true;
        kb_install((int16_t)chain, 0);
        EXPECT_EQ(kb_set_repeat(0, 0), 0);
        for (uint8_t b : {A, A, A, (uint8_t)(A | BRK), CAPS, CAPS, (uint8_t)(CAPS | BRK)})
            EXPECT_EQ(kb_intercepted_byte(b), chain != 0) << chain;
        EXPECT_EQ(events(), std::vector<ev>({{A, 0}, {A, KB_BREAK}, {CAPS, 0}, {CAPS, KB_BREAK}})) << chain;
        EXPECT_EQ(sim::m.kbd_writes, bytes()) << chain;
        if (!chain) {
            EXPECT_EQ(sim::m.bda[0x17] & 0x70, 0x40);
            EXPECT_EQ(sim::m.bda[0x97] & 0x07, 0x00);  // for the BIOS to send
            EXPECT_EQ(kb_leds(), KB_LEDS_BIOS | KB_LEDS_PENDING);
            sim::m.bda[0x97] = 0x04;  // the BIOS sent them
            EXPECT_EQ(kb_leds(), KB_LEDS_BIOS | KB_CAPS);
            EXPECT_EQ(kb_set_leds(KB_NUM), -1);
            EXPECT_EQ(kb_set_leds(KB_LEDS_LOCKS), 0);
        }
        EXPECT_EQ(kb_set_repeat(250, 100), -1) << chain;
        kb_remove();
        EXPECT_EQ(sim::m.kbd_writes, bytes()) << chain;
        EXPECT_EQ(sim::m.bda[0x97] & 0x07, chain ? 0x00 : 0x04) << chain;  // left as the BIOS keeps them
    }
}

TEST_F(Lights, RepeatsOffTable)
{
    for (int chain = 0; chain < 2; ++chain)
        for (const auto &c : repeat_cases) {
            SetUp();
            sim::m.kbd_auto_ack = true;
            EXPECT_EQ(kb_set_repeat(0, 0), 0);
            kb_install((int16_t)chain, FAR_ADDR(lights_callback));
            send(c.keys);
            EXPECT_EQ(events(), c.events) << c.name << " " << chain;
            EXPECT_EQ(callback_bytes, c.callback) << c.name << " " << chain;
            EXPECT_TRUE(nothing_down()) << c.name;
            // In chaining mode the BIOS gets every byte, repeats included.
            EXPECT_EQ(sim::m.bios, chain ? c.keys : bytes()) << c.name;
            kb_remove();
        }
    // Switched on again by a rate.
    SetUp();
    sim::m.kbd_auto_ack = true;
    kb_install(0, 0);
    kb_set_repeat(0, 0);
    send({A, A});
    kb_set_repeat(500, 33);
    send({A, A | BRK});
    EXPECT_EQ(events(), std::vector<ev>({{A, 0}, {A, KB_REPEAT}, {A, KB_BREAK}}));
    kb_remove();
}

}  // namespace
