// The keyboard's lights and typematic rate: the commands' state machine,
// which the event handler gives each byte while kb_cmd_active is set (this
// file's kb_isr_events replaces kbevent.cpp's), and the program's calls.
#define KBISR_COMMAND_DEFINITIONS  // the definitions of kbparts.h's commands part are strong
#include "kbisr.h"
#include "kbcore.h"
#include "kbevent.h"
#include "kbcmd.h"

extern "C" {
uint8_t kb_cmd_state = CMD_IDLE;
uint8_t kb_cmd_byte = 0;
uint8_t kb_cmd_param = 0;
uint8_t kb_cmd_tries = 0;
uint8_t kb_cmd_tick = 0;
uint8_t kb_cmd_keys = 0;
uint8_t kb_leds_want = LEDS_FOLLOW;
uint8_t kb_leds_sent = LEDS_NONE;
uint8_t kb_rate_want = RATE_NONE;
uint8_t kb_rate_kbd = RATE_NONE;
uint8_t kb_cmd_failed = 0;
uint16_t kb_cmd_failures = 0;
uint8_t kb_no_repeats = 0;
}

enum : uint16_t { BDA_TICKS = 0x6C };

// Keys held as the dropping of repeats sees them, by key number (the code,
// 80h more after E0h): the tables cannot tell twins apart in the basic
// variant (the right CTRL from the left, the grey LEFT from keypad 4).
static uint8_t repeat_held[32];

// The events' handler with the commands' screen first while they have work.
INTERRUPT_HANDLER(kb_isr_commands) { kb_isr_events_commands(); }

// The controller has no byte for us and takes one: checked for a while, so
// that a byte the keyboard has queued shows (DOSBox hands the next one over
// 0.3 ms after a read).
static bool quiet(void)
{
    for (uint16_t i = 0; i < CMD_QUIET_POLLS; ++i)
        if (inb(KBD_STATUS) & 0x03)
            return false;
    return true;
}

// One byte to the keyboard, once the controller's input buffer is free
// (bounded: a controller that never frees it loses the byte, and the answer
// that never comes gives the command up).
static void send(uint8_t b)
{
    for (uint16_t i = 0; i < CMD_WAIT_POLLS && (inb(KBD_STATUS) & 0x02); ++i) {
    }
    outb(KBD_DATA, b);
    kb_cmd_tick = bda_read(BDA_TICKS);
}

static void give_up(void)
{
    if (kb_cmd_byte == CMD_LEDS)
        kb_leds_kbd |= LEDS_DOUBT;  // it may show these lights or the ones sent
    kb_cmd_state = CMD_IDLE;
    kb_cmd_failed = 1;
    if (kb_cmd_failures != 0xFFFF)
        ++kb_cmd_failures;
}

// The lights the keyboard is to show: the program's, or the lock states (the
// events' kb_keys holds them at the LED bits' places << 4).
static uint8_t leds_wanted(void)
{
    return kb_leds_want != LEDS_FOLLOW ? kb_leds_want : (uint8_t)((kb_keys >> 4) & 0x07);
}

// Starts the next command due, if any: the lights first, then the rate.
static bool start(void)
{
    const uint8_t leds = leds_wanted();
    if (leds != kb_leds_sent) {
        kb_cmd_byte = CMD_LEDS;
        kb_cmd_param = leds;
        // The BIOS's light bits stay equal to its lock flags (track_key,
        // kbevent.cpp): what the keyboard shows is kb_leds_kbd's.
        kb_leds_sent = leds;
    } else if (kb_rate_want != RATE_NONE) {
        kb_cmd_byte = CMD_RATE;
        kb_cmd_param = kb_rate_want;
        kb_rate_want = RATE_NONE;
    } else {
        return false;
    }
    kb_cmd_state = CMD_SENT;
    kb_cmd_failed = 0;
    kb_cmd_tries = 1;
    kb_cmd_keys = 0;
    send(kb_cmd_byte);
    return true;
}

// Whether the commands have work: kb_cmd_active for the handler.
static void set_active(void)
{
    kb_cmd_active = kb_cmd_state != CMD_IDLE || kb_no_repeats || leds_wanted() != kb_leds_sent ||
                    kb_rate_want != RATE_NONE;
}

// A keyboard the BIOS reads itself (its bytes came through the BIOS's
// intercept): the commands would go to the PS/2 port, not to it. Its lights
// follow the locks through the BIOS (kb_intercepted_byte, kbisr.cpp).
static inline bool bios_keyboard(void) { return kb_intercept_count != 0; }

// The next command due, if any, when nothing is held but key i as `bit`.
static void next(uint16_t i, uint8_t bit)
{
    if (kb_cmd_state != CMD_IDLE || flag(chain_to_bios) || old_kbd_vector.whole == 0)
        return;
    if ((leds_wanted() == kb_leds_sent && kb_rate_want == RATE_NONE) || bios_keyboard())
        return;
    if (no_key_held_but(i, bit) && quiet())
        start();
}

extern "C" void kb_cmd_next(void)
{
    next(0, 0);
    set_active();
}

// An answer missing for CMD_TICKS ticks while the keyboard has sent nothing
// is lost: the command is given up. Not while a byte waits at the
// controller: a guest starved of its processor on a loaded host sees several
// ticks at once, before the keyboard's answer has had its interrupt.
static void check_lost(void)
{
    if (kb_cmd_state != CMD_IDLE && (uint8_t)(bda_read(BDA_TICKS) - kb_cmd_tick) >= CMD_TICKS &&
        !(inb(KBD_STATUS) & 0x01))
        give_up();
}

// The key a byte stands for in the tables, as kb_record reads it.
static inline uint8_t table_bit(void)
{
#if KBISR_EXTENDED
    return e0_pending ? KEY_EXT : KEY_MAIN;
#else
    return KEY_MAIN;
#endif
}

// With repeats off, SCREEN_DROP for a make of a key held (its repeat),
// dropped with the E0h before it, so the next key is not taken for an
// extended one; SCREEN_TAKE for every other byte, a make or a release of a
// key (not a prefix, a reply or Pause's bytes) kept in repeat_held.
static uint8_t repeat_screen(uint16_t code)
{
    if (!kb_no_repeats || (kb_prefix != PRE_NONE && kb_prefix != PRE_E0) || code == 0 || code >= 0xE0)
        return SCREEN_TAKE;
    const uint8_t key = (uint8_t)((code & 0x7F) | (kb_prefix == PRE_E0 ? 0x80 : 0));
    uint8_t *const held = &repeat_held[key >> 3];
    const uint8_t bit = (uint8_t)(1u << (key & 7));
    if (code & 0x80) {
        *held &= (uint8_t)~bit;
        return SCREEN_TAKE;
    }
    if (!(*held & bit)) {
        *held |= bit;
        return SCREEN_TAKE;
    }
#if KBISR_EXTENDED
    e0_pending = 0;
#endif
    kb_prefix = PRE_NONE;
    return SCREEN_DROP;
}

static uint8_t screen_byte(uint16_t code)
{
    if (kb_cmd_state != CMD_IDLE) {
        if (code == KBD_ACK) {
            if (kb_cmd_state == CMD_SENT) {
                kb_cmd_state = CMD_PARAM;
                kb_cmd_tries = 1;
                send(kb_cmd_param);
            } else {
                kb_cmd_state = CMD_IDLE;
                if (kb_cmd_byte == CMD_LEDS)
                    kb_leds_kbd = kb_cmd_param;  // no doubt left
                else
                    kb_rate_kbd = kb_cmd_param;
                next(0, 0);  // the next command due, if nothing is held
            }
            return SCREEN_ANSWER;
        }
        if (code == KBD_RESEND) {
            if (kb_cmd_tries >= CMD_TRIES) {
                give_up();
            } else {
                ++kb_cmd_tries;
                send(kb_cmd_state == CMD_SENT ? kb_cmd_byte : kb_cmd_param);
            }
            return SCREEN_ANSWER;
        }
        // Any other byte is a key's, sent before the keyboard had the
        // command: the keyboard sends what it had queued, then the answer. More
        // than its buffer holds, and the command was lost.
        if (++kb_cmd_keys > CMD_KEYS)
            give_up();
    }
    // A key's release (not a prefix, a reply or Pause's middle byte): a
    // moment to send, if nothing else is held. The byte is already read; the
    // command goes out before it reaches the tables.
    if (code >= 0x80 && code < 0xE0 && kb_prefix != PRE_E1)
        next(code & 0x7F, table_bit());
    return repeat_screen(code);
}

extern "C" uint8_t kb_cmd_screen(void)
{
    const uint8_t r = screen_byte(kb_byte);
    set_active();
    return r;
}

// With repeats off: whether a byte from the BIOS's intercept is a repeat to
// drop (no commands there: the keyboard is the BIOS's).
extern "C" bool kb_cmd_drop(uint16_t code)
{
    return repeat_screen(code) == SCREEN_DROP;
}

// The keys held as the tables show them (the basic variant's twins as the
// key without E0h), for the dropping of repeats.
static void repeat_held_from_tables(void)
{
    for (uint8_t i = 0; i < 128; ++i) {
        const uint8_t v = key_bits(i), bit = (uint8_t)(1u << (i & 7));
        uint8_t *const main = &repeat_held[i >> 3], *const ext = main + 16;
        *main = (uint8_t)(v & KEY_MAIN ? *main | bit : *main & ~bit);
        *ext = (uint8_t)(v & KEY_EXT ? *ext | bit : *ext & ~bit);
    }
}

extern "C" void kb_cmd_reset(uint8_t how)
{
    const uint16_t f = irq_save();
    // From the BIOS's hands: the lights as it last sent them (kb_install has
    // just read them).
    if ((how & RESET_FROM_BIOS) && kb_cmd_state == CMD_IDLE)
        kb_leds_sent = (uint8_t)(kb_leds_kbd & 0x07);
    repeat_held_from_tables();  // the tables are clear
    kb_cmd_failures = 0;
    kb_cmd_failed = 0;
    set_active();
    irq_restore(f);
}

// Channel 0's count, latched.
static uint16_t pit_count(void)
{
    outb(0x43, 0x00);
    const uint8_t lo = inb(0x40);
    return (uint16_t)(lo | inb(0x40) << 8);
}

// Waits for the controller's next byte: CMD_WAIT_POLLS reads, and then on
// while channel 0 says less than CMD_WAIT_CLOCKS have passed (an emulator's
// keyboard runs beside the processor it emulates, and on a loaded host it
// may answer later than that many reads; the timer keeps the host's time).
// Every step down of the count is counted, a reload not (a bound, not a
// clock: at most a little longer). A timer that does not move ends it at
// the reads.
static bool poll_byte(uint8_t *b)
{
    uint16_t prev = pit_count();
    uint32_t waited = 0;
    for (uint32_t i = 0; i < CMD_WAIT_POLLS || (waited != 0 && waited < CMD_WAIT_CLOCKS); ++i) {
        if (inb(KBD_STATUS) & 0x01) {
            *b = inb(KBD_DATA);
            return true;
        }
        if ((i & 0xFF) == 0xFF) {
            const uint16_t now = pit_count(), d = (uint16_t)(prev - now);
            if (d < 0x8000)
                waited += d;
            prev = now;
        }
    }
    return false;
}

void kb_take_polled(uint16_t code);  // kbevent.cpp

// With interrupts off: the command under way to its end, the answers taken
// by polling; a key's byte met meanwhile goes to the events and the tables
// (kb_take_polled), so no release is lost to the events.
static void drive(void)
{
    for (uint8_t n = 0; n < 64 && kb_cmd_state != CMD_IDLE; ++n) {
        uint8_t b;
        if (!poll_byte(&b)) {
            give_up();
            return;
        }
        if (screen_byte(b) == SCREEN_TAKE)
            kb_take_polled(b);
    }
    if (kb_cmd_state != CMD_IDLE)
        give_up();
}

extern "C" void kb_cmd_finish(void)
{
    const uint16_t f = irq_save();
    drive();
    if (kb_rate_kbd != RATE_NONE && kb_rate_kbd != RATE_USUAL) {
        // Bytes still coming taken first, so that DOSBox's
        // keyboard drops none; then the usual rate.
        for (uint8_t n = 0; n < 16 && (inb(KBD_STATUS) & 0x01); ++n)
            kb_take_polled(inb(KBD_DATA));
        kb_cmd_byte = CMD_RATE;
        kb_cmd_param = RATE_USUAL;
        kb_cmd_state = CMD_SENT;
        kb_cmd_tries = 1;
        kb_cmd_keys = 0;
        send(CMD_RATE);
        drive();
        if (kb_rate_kbd == RATE_USUAL)
            kb_rate_kbd = RATE_NONE;
    }
    kb_rate_want = RATE_NONE;
    set_active();
    irq_restore(f);
}

// The program's calls: with interrupts off, the lost-answer check and the
// next command if one is due (nothing held, nothing pending).
static void kick(void)
{
    const uint16_t f = irq_save();
    check_lost();
    kb_cmd_next();
    irq_restore(f);
}

// A call that would send while the BIOS has the keyboard (chaining mode, or
// no handler) is refused.
static bool refused(void) { return flag(chain_to_bios) || old_kbd_vector.whole == 0; }

extern "C" int16_t kb_set_leds(int16_t leds)
{
    if (refused_in_interrupt("kb_set_leds") || refused() || (leds >= 0 && bios_keyboard()))
        return -1;
    const uint16_t f = irq_save();
    kb_leds_want = leds < 0 ? (uint8_t)LEDS_FOLLOW : (uint8_t)((leds >> 4) & 0x07);
    irq_restore(f);
    kick();
    return 0;
}

extern "C" uint16_t kb_leds(void)
{
    kick();
    const uint16_t f = irq_save();
    if (bios_keyboard()) {
        // The BIOS sends the lights (its lock flags) at its next int 16h, and
        // its light bits then say so.
        const uint8_t leds = (uint8_t)(bda_read(BDA_LEDS) & 0x07);
        uint16_t r = (uint16_t)(leds << 4 | KB_LEDS_BIOS);
        if (!refused() && leds != ((bda_read(BDA_SHIFTS) >> 4) & 0x07))
            r |= KB_LEDS_PENDING;
        irq_restore(f);
        return r;
    }
    uint16_t r = (uint16_t)((kb_leds_kbd & 0x07) << 4);
    // Under way, or due and not yet sent (sent and given up is not pending).
    if (kb_cmd_state != CMD_IDLE || (!refused() && leds_wanted() != kb_leds_sent))
        r |= KB_LEDS_PENDING;
    if (kb_cmd_failed)
        r |= KB_LEDS_FAILED;
    irq_restore(f);
    return r;
}

// The standard encoding: delay (bits 5-6) 250 ms x (n + 1); period (bits 0-4)
// (8 + bits 0-2) x 2^(bits 3-4) x 4.17 ms, from 33 ms to 500 ms.
static uint8_t rate_byte(uint16_t delay_ms, uint16_t period_ms)
{
    uint16_t d = (uint16_t)((delay_ms + 125) / 250);
    d = d < 1 ? 0 : d > 4 ? 3 : (uint16_t)(d - 1);
    uint8_t best = 0;
    uint32_t best_diff = 0xFFFFFFFFu;
    for (uint8_t r = 0; r < 32; ++r) {
        const uint32_t p = ((uint32_t)(8 + (r & 7)) << (r >> 3)) * 417;  // in 1/100 ms
        const uint32_t want = (uint32_t)period_ms * 100;
        const uint32_t diff = p > want ? p - want : want - p;
        if (diff < best_diff) {
            best_diff = diff;
            best = r;
        }
    }
    return (uint8_t)(d << 5 | best);
}

extern "C" int16_t kb_set_repeat(uint16_t delay_ms, uint16_t period_ms)
{
    if (refused_in_interrupt("kb_set_repeat"))
        return -1;
    if (delay_ms == 0 && period_ms == 0) {
        const uint16_t f = irq_save();
        if (!kb_no_repeats)
            repeat_held_from_tables();
        kb_no_repeats = 1;
        kb_cmd_active = 1;
        irq_restore(f);
        return 0;
    }
    if (refused() || bios_keyboard())
        return -1;
    const uint8_t b = rate_byte(delay_ms, period_ms);
    const uint16_t f = irq_save();
    kb_no_repeats = 0;
    kb_rate_want = b;
    irq_restore(f);
    kick();
    return b;
}

extern "C" uint16_t kb_command_failures(void)
{
    kick();
    const uint16_t f = irq_save();
    const uint16_t n = kb_cmd_failures;
    irq_restore(f);
    return n;
}
