// libFuzzer target: both variants of the keyboard handler on the simulated
// PC, checked step by step against a reference model kept here.
//
// An input decodes into steps: keyboard bytes and library calls, each of
// which may carry one more byte that arrives inside it. The same steps run
// twice on a freshly reset PC: through the basic variant, then through the
// extended one (the same sources built again, their symbols renamed ext_NAME
// by cmake/ext_names.cmake). After every step the tables, flags, saved
// vector, query result, vector 9, the bytes
// that reached the BIOS and the callbacks that ran must equal the model's,
// and so must the event queue (each entry's byte and context), the drop
// count, the modifiers and locks, and the events read with their repeat and
// lost flags (tests/host/event_model.h decodes the bytes) and their times
// (time passes between steps, in both timer modes, some inputs across
// midnight: an entry's time is clock_ms() at its step), and the commands
// to the keyboard: the lights sent in exclusive mode at a key's release with
// nothing else held, the keyboard's answers (FAh, FEh) taken out of the
// stream while one is under way, three sends before it is given up, and a
// command under way ended by polling when the BIOS gets the keyboard back
// (the simulated keyboard answers nothing itself: every answer comes from the
// input, late, early, lost or between a key's bytes); up to the first E0h
// byte the two variants must also agree.
//
// A failed check prints the steps and aborts. KBISR_FUZZ_TRACE=1 in the
// environment prints every step and its outcome, for replaying one input.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "kbisr/kbisr.h"
#include "kbisr/kbcmd.h"    // the basic variant's keyboard commands
#include "kbisr/kbevent.h"  // the basic variant's queue and modifiers
#include "kbisr/kbcore.h"  // the basic variant's state
#include "platform/sim/sim.h"
#include "tests/host/event_model.h"

// The extended variant under its ext_ names; the types are those of
// kbcore.h with KBISR_EXTENDED=1.
extern "C" {
void ext_kb_install(int16_t chain, kb_callback_t callback);
void ext_kb_remove(void);
int16_t ext_kb_pressed(int16_t scan);
int16_t ext_kb_down(int16_t scan);
int16_t ext_kb_aborted(void);
void ext_kb_isr_commands(void);
void kb_isr_commands(void);  // the handler kb_install hooks: this program has the commands
extern volatile int16_t ext_hard_abort;
extern volatile int16_t ext_chain_to_bios;
extern volatile int16_t ext_callback_enabled;
extern volatile union far_var ext_old_kbd_vector;
extern volatile union far_var ext_user_callback;
extern volatile int16_t ext_e0_pending;
extern uint8_t ext_key_latch[128];
extern uint8_t ext_key_down[128];
int16_t ext_kb_event(kb_event_t *ev);
void ext_kb_flush(void);
uint16_t ext_kb_mods(void);
uint32_t ext_kb_dropped(void);
int16_t ext_kb_latched(int16_t scan);
int16_t ext_kb_peek(kb_event_t *ev);
int16_t ext_kb_struck(int16_t scan);
extern uint8_t ext_kb_strikes[128];
extern volatile uint8_t ext_kb_byte;
extern uint8_t ext_kb_qcode[256], ext_kb_qctx[256], ext_kb_head, ext_kb_tail;
extern uint32_t ext_kb_drops;
extern uint8_t ext_kb_prefix, ext_kb_ctx;
extern uint16_t ext_kb_keys;
extern uint8_t ext_kb_held_keys[32], ext_kb_release, ext_kb_last_mods;
void ext_kb_keep(void);
extern volatile int16_t ext_kb_keeping;
extern uint8_t ext_kb_cmd_state, ext_kb_cmd_tries, ext_kb_leds_sent, ext_kb_leds_kbd, ext_kb_cmd_keys;
extern uint16_t ext_kb_cmd_failures;
extern uint8_t ext_kb_cmd_active, ext_kb_cmd_failed;
extern uint32_t ext_kb_last_time;
extern struct clock_moment ext_kb_qmoment[256];
extern uint32_t clock_base, clock_ticks, clock_last;  // the clock's state (one for both)
}

namespace {

// ---- the two variants as the harness reaches them ----

struct variant {
    const char *name;
    bool ext;
    void (*install)(int16_t, kb_callback_t);
    void (*remove)(void);
    int16_t (*pressed)(int16_t);
    int16_t (*down)(int16_t);
    int16_t (*aborted)(void);
    void (*isr)(void);
    volatile int16_t *hard_abort, *chain, *cb_enabled, *e0;  // e0: extended only
    volatile far_var *old_vector, *callback;
    volatile uint8_t *latch, *down_tab;
    int16_t (*event)(kb_event_t *);
    void (*flush)(void);
    uint16_t (*mods)(void);
    uint32_t (*dropped)(void);
    int16_t (*latched)(int16_t);
    volatile uint8_t *byte;
    uint8_t *qcode, *qctx, *head, *tail;
    uint32_t *drops;
    uint8_t *prefix, *ctx;
    uint16_t *keys;
    uint8_t *held_keys, *release, *last_mods;
    int16_t (*peek)(kb_event_t *);
    int16_t (*struck)(int16_t);
    uint8_t *strikes;
    void (*keep)(void);
    volatile int16_t *keeping;
    uint8_t *cmd_state, *cmd_tries, *leds_sent, *leds_kbd;
    uint16_t *cmd_failures;
    uint8_t *cmd_keys;
    uint32_t *last_time;
    struct clock_moment *qmoment;
};

const variant basic_v = {"basic", false, kb_install, kb_remove, kb_pressed, kb_down, kb_aborted, kb_isr_commands,
    &hard_abort, &chain_to_bios, &callback_enabled, nullptr, &old_kbd_vector, &user_callback,
    (volatile uint8_t *)key_latch, (volatile uint8_t *)key_down, kb_event, kb_flush, kb_mods, kb_dropped,
    kb_latched, &kb_byte, kb_qcode, kb_qctx, &kb_head, &kb_tail, &kb_drops, &kb_prefix, &kb_ctx, &kb_keys,
    kb_held_keys, &kb_release, &kb_last_mods, kb_peek, kb_struck, kb_strikes, kb_keep, &kb_keeping, &kb_cmd_state, &kb_cmd_tries, &kb_leds_sent, &kb_leds_kbd,
    &kb_cmd_failures, &kb_cmd_keys, &kb_last_time, kb_qmoment};
const variant ext_v = {"extended", true, ext_kb_install, ext_kb_remove, ext_kb_pressed, ext_kb_down,
    ext_kb_aborted, ext_kb_isr_commands, &ext_hard_abort, &ext_chain_to_bios, &ext_callback_enabled,
    &ext_e0_pending, &ext_old_kbd_vector, &ext_user_callback, ext_key_latch, ext_key_down, ext_kb_event,
    ext_kb_flush, ext_kb_mods, ext_kb_dropped, ext_kb_latched, &ext_kb_byte, ext_kb_qcode, ext_kb_qctx,
    &ext_kb_head, &ext_kb_tail, &ext_kb_drops, &ext_kb_prefix, &ext_kb_ctx, &ext_kb_keys, ext_kb_held_keys,
    &ext_kb_release, &ext_kb_last_mods, ext_kb_peek, ext_kb_struck, ext_kb_strikes, ext_kb_keep, &ext_kb_keeping, &ext_kb_cmd_state, &ext_kb_cmd_tries, &ext_kb_leds_sent,
    &ext_kb_leds_kbd, &ext_kb_cmd_failures, &ext_kb_cmd_keys, &ext_kb_last_time,
    ext_kb_qmoment};

// ---- decoded input ----

enum kind_t : uint8_t { KEY, INSTALL, REMOVE, PRESSED, DOWN, ABORTED, EVENT, FLUSH, MODS, DROPPED, LATCHED, PEEK,
                        STRUCK, KINDS };

struct step {
    kind_t kind;
    uint8_t byte;       // KEY: the byte
    uint8_t cb;         // INSTALL: 0 no callback, 1 or 2 one of the two
    int16_t arg;        // INSTALL: the mode; PRESSED, DOWN, LATCHED, STRUCK: the code
    bool late;          // one more byte arrives inside this step,
    uint8_t late_op;    // just before this platform operation (1 = first)
    uint8_t late_byte;
};

// Bytes worth one input byte each: the chord, its breaks, both ENTERs,
// prefixes, SHIFT, Pause, the controller's own codes.
const uint8_t common1[16] = {0xE0, 0x1D, 0x38, 0x53, 0x01, 0x9D, 0xB8, 0xD3,
                             0x81, 0x1C, 0x9C, 0xE1, 0x2A, 0xAA, 0x45, 0xC5};
const uint8_t common2[16] = {0xE0, 0x1D, 0x38, 0x53, 0x01, 0x36, 0xB6, 0x60,
                             0xFA, 0x00, 0x7F, 0xFF, 0x80, 0x48, 0xC8, 0x1E};
const int16_t modes[4] = {0, 1, (int16_t)0x8000, 0x100};
const uint8_t callbacks[4] = {0, 1, 2, 1};

// Opcode byte: low nibble the kind, high nibble a parameter.
//   0-3, 13-15  key: the next byte
//   4, 5        key: common1/common2[high]
//   6           kb_install(modes[high & 3], callbacks[high >> 2])
//   7, 8        kb_pressed, kb_down of (high << 12 | next byte)
//   9           high 0 kb_aborted, 1-7 kb_event, 8 kb_flush, 9 kb_mods,
//               10 kb_dropped, 11-15 kb_latched of the next byte
//   10          high 0-7 kb_remove, 8-11 kb_peek, 12-15 kb_struck of the
//               next byte
//   11, 12      the next byte arrives inside the next step, before its
//               platform operation high + 1
std::vector<step> decode(const uint8_t *data, size_t size)
{
    std::vector<step> steps;
    step pending{};
    bool have_pending = false;
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    auto key = [](uint8_t b) { step s{}; s.kind = KEY; s.byte = b; return s; };
    while (i < size) {
        const uint8_t c = data[i++];
        const unsigned lo = c & 15, hi = c >> 4;
        step s{};
        switch (lo) {
        case 4: s = key(common1[hi]); break;
        case 5: s = key(common2[hi]); break;
        case 6:
            s.kind = INSTALL;
            s.arg = modes[hi & 3];
            s.cb = callbacks[hi >> 2];
            break;
        case 7:
        case 8:
            s.kind = lo == 7 ? PRESSED : DOWN;
            s.arg = (int16_t)(uint16_t)(hi << 12 | next());
            break;
        case 9:
            s.kind = hi == 0 ? ABORTED : hi < 8 ? EVENT : hi == 8 ? FLUSH : hi == 9 ? MODS : hi == 10 ? DROPPED : LATCHED;
            if (s.kind == LATCHED)
                s.arg = next();
            break;
        case 10:
            s.kind = hi < 8 ? REMOVE : hi < 12 ? PEEK : STRUCK;
            if (s.kind == STRUCK)
                s.arg = next();
            break;
        case 11:
        case 12:
            // A late byte not yet used is simply sent.
            if (have_pending)
                steps.push_back(key(pending.late_byte));
            pending.late_op = (uint8_t)(hi + 1);
            pending.late_byte = next();
            have_pending = true;
            continue;
        default: s = key(next()); break;
        }
        if (have_pending) {
            s.late = true;
            s.late_op = pending.late_op;
            s.late_byte = pending.late_byte;
            have_pending = false;
        }
        steps.push_back(s);
    }
    if (have_pending)
        steps.push_back(key(pending.late_byte));
    return steps;
}

// ---- run-time context ----

const variant *running;
far_ptr isr_addr, cb_addr[2];
int cb_calls[2];  // callbacks run in the current step
const std::vector<step> *cur_steps;
size_t cur_step;
unsigned long long inputs_run, bytes_sent, events_read;
bool trace;  // KBISR_FUZZ_TRACE set: print every step and its outcome

void print_step(const step &s)
{
    switch (s.kind) {
    case KEY: fprintf(stderr, "key %02X", s.byte); break;
    case INSTALL: fprintf(stderr, "kb_install(%d, %s)", s.arg, s.cb ? (s.cb == 1 ? "A" : "B") : "0"); break;
    case REMOVE: fprintf(stderr, "kb_remove()"); break;
    case PRESSED: fprintf(stderr, "kb_pressed(%04X)", (uint16_t)s.arg); break;
    case DOWN: fprintf(stderr, "kb_down(%04X)", (uint16_t)s.arg); break;
    case ABORTED: fprintf(stderr, "kb_aborted()"); break;
    case EVENT: fprintf(stderr, "kb_event()"); break;
    case FLUSH: fprintf(stderr, "kb_flush()"); break;
    case MODS: fprintf(stderr, "kb_mods()"); break;
    case DROPPED: fprintf(stderr, "kb_dropped()"); break;
    case LATCHED: fprintf(stderr, "kb_latched(%04X)", (uint16_t)s.arg); break;
    case PEEK: fprintf(stderr, "kb_peek()"); break;
    case STRUCK: fprintf(stderr, "kb_struck(%04X)", (uint16_t)s.arg); break;
    case KINDS: break;
    }
    if (s.late)
        fprintf(stderr, " + byte %02X before its op %u", s.late_byte, s.late_op);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *fmt, ...)
{
    fprintf(stderr, "\nkbisr fuzz: %s variant, step %zu: ", running ? running->name : "-", cur_step);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\nsteps:\n");
    for (size_t i = 0; cur_steps && i < cur_steps->size() && i <= cur_step; ++i) {
        fprintf(stderr, "  %3zu  ", i);
        print_step((*cur_steps)[i]);
        fputc('\n', stderr);
    }
    for (const auto &f : sim::m.faults)
        fprintf(stderr, "simulated PC fault: %s\n", f.c_str());
    abort();
}

// The program's two callbacks: count, and check the conditions they run
// under and that the byte is already recorded.
void on_callback(int which)
{
    ++cb_calls[which];
    if (!sim::m.if_flag || !sim::m.irq1_in_service || sim::m.isr_depth == 0)
        fail("callback outside the keyboard interrupt or with interrupts disabled");
    const uint8_t b = sim::m.port60;
    if (*running->byte != b)
        fail("callback for byte %02X finds kb_byte %02X", b, *running->byte);
    if (running->ext) {
        if (*running->e0 != (b == 0xE0))
            fail("callback for byte %02X finds e0_pending %d", b, *running->e0);
    } else if (((running->down_tab[b & 0x7F] & KEY_MAIN) != 0) == ((b & 0x80) != 0)) {
        fail("callback for byte %02X finds it not recorded", b);
    }
}

}  // namespace

FAR_FUNCTION(fuzz_callback_a) { on_callback(0); }
// B is also a filter: it keeps F1 to F10 (makes and breaks), the Windows
// keys' codes and Pause's E1h from the BIOS in chaining mode.
bool filter_keeps(uint8_t b)
{
    const uint8_t k = b & 0x7F;
    return (k >= 0x3B && k <= 0x44) || k == 0x5B || k == 0x5C || b == 0xE1;
}
FAR_FUNCTION(fuzz_callback_b)
{
    on_callback(1);
    if (filter_keeps(sim::m.port60))
        running->keep();
}

namespace {

// ---- the reference model ----

struct state {
    uint8_t down[128], latch[128];
    uint8_t strike[128];  // kb_struck's latch: makes of keys not held
    int16_t e0, hard_abort, chain, cb_enabled;
    int16_t keeping;  // bytes the filter has yet to keep
    far_ptr callback, saved, vec9;
    // What the current step did.
    uint8_t bios[4];
    int nbios;
    int calls[2];
    int16_t result;
    bool aborted;  // a hard abort happened (not visible in itself)
    // Carried between the parts of one operation.
    bool hooking;
    far_ptr removing;
    // The handler's prefix state, modifiers and locks; the queue, each entry
    // with the event it stands for; the drops; the reader's keys held.
    isr_model isr;
    struct entry {
        uint8_t code, ctx;
        model_event ev;
        uint32_t time;  // clock_ms() when the byte came
    };
    std::vector<entry> queue;
    uint32_t drops;
    bool held[256];
    bool release;
    uint8_t last_mods;
    uint32_t last_time;  // the reader's: the last entry's time, or kb_install's or kb_flush's
    uint32_t now;        // clock_ms() in this step (time passes between steps only)
    kb_event_t ev;       // what kb_event gave (result 1)
    uint32_t result32;   // what kb_dropped gave
    size_t log_from;     // the step's first entry in the simulated PC's log
    // The keyboard commands: the state machine, the lights sent and
    // acknowledged, 40:97h's light bits, every byte written to port 60h.
    uint8_t cmd, cmd_byte, cmd_param, tries, leds_sent, leds_kbd, bios_leds;
    // 40:17h's lock flags (bits 4-6, here 0-2): the library toggles them in
    // exclusive mode; the stand-in BIOS keeps no locks of its own.
    uint8_t bios_locks;
    uint8_t cmd_keys;  // key bytes since the command went out
    bool active;  // the handler gives the commands each byte
    uint16_t failures;
    std::vector<uint8_t> writes;
    // Where a late byte may land in the model: seen by the wait for a quiet
    // controller (no command then), or taken by the polling that ends a
    // command (-1: none to take).
    bool quiet_fails;
    int poll_byte;
    bool from_bios;  // kb_install: the BIOS had the keyboard until this call
};

void to_bios(state &s, uint8_t b)
{
    if (s.nbios < 4)
        s.bios[s.nbios] = b;
    ++s.nbios;
}

bool chord(const uint8_t *down)
{
    return down[SC_CTRL] && down[SC_ALT] && (down[SC_DEL] || down[SC_ESC]);
}

// ---- the keyboard commands as the model has them ----

// A byte to the keyboard, at the step's time (time passes between steps).
void cmd_write(state &s, uint8_t b)
{
    s.writes.push_back(b);
}

// Whether the commands have work: one under way, or lights due.
void cmd_active(state &s)
{
    s.active = s.cmd != CMD_IDLE || ((s.isr.locks >> 4) & 0x07) != s.leds_sent;
}

void cmd_give_up(state &s)
{
    if (s.cmd_byte == CMD_LEDS)
        s.leds_kbd |= LEDS_DOUBT;  // the keyboard shows these lights or the ones sent
    s.cmd = CMD_IDLE;
    if (s.failures != 0xFFFF)
        ++s.failures;
}

void cmd_next(state &s, int index, uint8_t bit);

// An answer while a command is under way.
void cmd_answer(state &s, uint8_t code)
{
    if (code == KBD_ACK) {
        if (s.cmd == CMD_SENT) {
            s.cmd = CMD_PARAM;
            s.tries = 1;
            cmd_write(s, s.cmd_param);
        } else {
            s.cmd = CMD_IDLE;
            s.leds_kbd = s.cmd_param;
            cmd_next(s, -1, 0);  // the next one due, if nothing is held
        }
    } else if (s.tries >= CMD_TRIES) {
        cmd_give_up(s);
    } else {
        ++s.tries;
        cmd_write(s, s.cmd == CMD_SENT ? s.cmd_byte : s.cmd_param);
    }
}

void model_byte(state &s, uint8_t code, bool polled = false);

// The BIOS gets the keyboard from exclusive mode: a command under way ends,
// its answers polled (the late byte, if it is to land there), or is given up.
void cmd_finish(state &s)
{
    while (s.cmd != CMD_IDLE) {
        if (s.poll_byte < 0) {
            cmd_give_up(s);
            return;
        }
        const uint8_t b = (uint8_t)s.poll_byte;
        s.poll_byte = -1;
        // Through the commands' screen and, a key's byte, into the events and
        // tables (no callback, no chord's test, nothing to the BIOS).
        model_byte(s, b, true);
    }
}

// cmd_finish as the library calls it, the commands' flag recomputed after.
void cmd_end(state &s)
{
    cmd_finish(s);
    cmd_active(s);
}

// The BIOS gets the keyboard from exclusive mode: the command ended, then its
// light bits say what the keyboard shows (in doubt, not its locks).
void cmd_give_back(state &s)
{
    cmd_end(s);
    const uint8_t locks = s.bios_locks;
    s.bios_leds = s.leds_kbd & LEDS_DOUBT ? (uint8_t)(~locks & 0x07) : s.leds_kbd;
}

// At a key's release (key `index` as `bit` counted released) or an answer's
// end: the lights the locks want, if they are due and nothing else is held.
void cmd_next(state &s, int index, uint8_t bit)
{
    const uint8_t wanted = (uint8_t)((s.isr.locks >> 4) & 0x07);
    if (s.cmd != CMD_IDLE || s.chain || s.saved == 0 || wanted == s.leds_sent)
        return;
    // Not counted: index 0 (the overrun code's make) and the fake SHIFTs'
    // KEY_EXT.
    for (int i = 1; i < 128; ++i)
        if (((i == index ? s.down[i] & ~bit : s.down[i]) & (i == 0x2A || i == 0x36 ? ~KEY_EXT : 0xFF)) != 0)
            return;
    if (s.quiet_fails) {
        s.quiet_fails = false;
        return;
    }
    s.cmd_byte = CMD_LEDS;
    s.cmd_param = wanted;
    s.leds_sent = wanted;
    s.cmd = CMD_SENT;
    s.tries = 1;
    s.cmd_keys = 0;
    cmd_write(s, CMD_LEDS);
}

// One byte through vector 9 as the model has it; polled: taken by the
// commands' polling instead (kb_take_polled).
void model_byte(state &s, uint8_t code, bool polled)
{
    if (s.vec9 != isr_addr) {
        to_bios(s, code);
        return;
    }
    // The commands' screen comes first, while they have work: an answer is
    // taken out of the stream; a key's release may send the lights.
    if (s.active) {
        if (s.cmd != CMD_IDLE && (code == KBD_ACK || code == KBD_RESEND)) {
            cmd_answer(s, code);
            cmd_active(s);
            return;
        }
        // Any other byte is a key's: more of them than the keyboard can have
        // queued before the command, and its answer is lost.
        if (s.cmd != CMD_IDLE && ++s.cmd_keys > CMD_KEYS)
            cmd_give_up(s);
        if (code >= 0x80 && code < 0xE0 && s.isr.pre != isr_model::E1)
            cmd_next(s, code & 0x7F, running->ext && s.e0 ? KEY_EXT : KEY_MAIN);
        cmd_active(s);
    }
    uint8_t bit = KEY_MAIN;
    bool prefix = false;
    if (running->ext) {
        prefix = code == 0xE0;
        bit = s.e0 ? KEY_EXT : KEY_MAIN;
        s.e0 = prefix;
    }
    if (!prefix) {
        if (code & 0x80) {
            s.down[code & 0x7F] &= (uint8_t)~bit;
        } else {
            if (!(s.down[code] & bit))
                s.strike[code] |= bit;
            s.down[code] |= bit;
            s.latch[code] |= bit;
        }
    }
    if (s.cb_enabled && !polled)
        ++s.calls[s.callback == cb_addr[0] ? 0 : 1];
    if (s.cb_enabled && !polled && s.callback == cb_addr[1] && s.chain && filter_keeps(code)) {
        const int16_t n = code == 0xE0 ? 2 : code == 0xE1 ? 3 : 1;
        if (s.keeping < n)
            s.keeping = n;
    }
    // Into the queue with its context: the modifiers it leaves, the prefix
    // state it came in.
    static const uint8_t prefix_bits[] = {PRE_NONE, PRE_E0, PRE_E1, PRE_E1_1D};
    const uint8_t before = prefix_bits[s.isr.pre];
    const uint16_t locks_before = s.isr.locks;
    const model_event ev = s.isr.decode(code);
    if (s.isr.locks != locks_before && !s.chain) {
        s.active = true;  // a lock toggled in exclusive mode: the lights follow
        // The BIOS's lock flags and light bits toggled together, in step.
        const uint8_t toggled = (uint8_t)(((s.isr.locks ^ locks_before) >> 4) & 0x07);
        s.bios_locks ^= toggled;
        s.bios_leds ^= toggled;
    }
    if (s.queue.size() == 255) {
        s.queue.back().ctx |= CTX_LOST;
        if (s.drops != 0xFFFFFFFFu)
            ++s.drops;
    } else {
        s.queue.push_back({code, (uint8_t)(s.isr.event_mods() | before), ev, s.now});
    }
    if (polled)
        return;
    if (chord(s.down)) {
        if (s.chain)
            cmd_end(s);
        else
            cmd_give_back(s);
        s.vec9 = s.saved;
        s.saved = 0;
        s.hard_abort = 1;
        s.aborted = true;
    } else if (s.chain) {
        if (s.keeping)
            --s.keeping;  // kept by the filter
        else
            to_bios(s, code);
    }
}

// An operation as a sequence of parts, each indivisible with respect to the
// handler; a byte may arrive between any two. kb_install: hard_abort, the
// mode, the callback with its flag, latch and down of each index from 0 up,
// kb_struck's latches, the queue's reset, the keyboard commands' reset, the
// saving of vector 9, the hook. kb_remove: test and read the saved vector,
// restore vector 9, clear the saved vector. kb_flush: the latches (kb_struck's
// with them), the queue.
enum { INSTALL_PARTS = 3 + 256 + 5 };

int parts(kind_t k)
{
    switch (k) {
    case INSTALL: return INSTALL_PARTS;
    case REMOVE: return 3;
    case FLUSH: return 2;
    default: return 1;
    }
}

// The reader's side of kb_event: the held keys released first when bytes
// were lost, then the next entry that stands for an event, with its repeat.
int16_t model_event_read(state &s)
{
    for (;;) {
        if (s.release) {
            for (int k = 0; k < 256; ++k)
                if (s.held[k]) {
                    s.held[k] = false;
                    s.ev.key = (uint8_t)k;
                    s.ev.flags = (uint8_t)(KB_BREAK | KB_LOST | (k & 0x80 && k != SC_PAUSE ? KB_E0 : 0));
                    s.ev.mods = s.last_mods;
                    s.ev.time = s.last_time;
                    return 1;
                }
            s.release = false;
        }
        if (s.queue.empty())
            return 0;
        const state::entry e = s.queue.front();
        s.queue.erase(s.queue.begin());
        if (e.ctx & CTX_LOST)
            s.release = true;
        s.last_mods = e.ctx & CTX_MODS;
        s.last_time = e.time;
        if (!e.ev.some)
            continue;
        uint8_t flags = e.ev.flags;
        if (!(flags & KB_BREAK) && s.held[e.ev.key])
            flags |= KB_REPEAT;
        s.held[e.ev.key] = !(flags & KB_BREAK);
        s.ev = {e.ev.key, flags, e.ev.mods, e.time};
        return 1;
    }
}

// kb_peek: the entries that stand for no event passed over as kb_event
// passes them, then the next event as kb_event would give it, left queued.
int16_t model_event_peek(state &s)
{
    for (;;) {
        if (s.release) {
            for (int k = 0; k < 256; ++k)
                if (s.held[k]) {
                    s.ev.key = (uint8_t)k;
                    s.ev.flags = (uint8_t)(KB_BREAK | KB_LOST | (k & 0x80 && k != SC_PAUSE ? KB_E0 : 0));
                    s.ev.mods = s.last_mods;
                    s.ev.time = s.last_time;
                    return 1;
                }
            s.release = false;
        }
        if (s.queue.empty())
            return 0;
        const state::entry e = s.queue.front();
        if (e.ev.some) {
            uint8_t flags = e.ev.flags;
            if (!(flags & KB_BREAK) && s.held[e.ev.key])
                flags |= KB_REPEAT;
            s.ev = {e.ev.key, flags, e.ev.mods, e.time};
            return 1;
        }
        s.queue.erase(s.queue.begin());
        if (e.ctx & CTX_LOST)
            s.release = true;
        s.last_mods = e.ctx & CTX_MODS;
        s.last_time = e.time;
    }
}

// The three BIOS flag bytes the library read in this step, in the order of
// kb_install's reading (40:17h, 40:18h, 40:96h); none if it read none. (The
// clock of the events' timestamps reads the tick count, 40:6Ch-6Fh.)
bool bios_read(const state &s, uint8_t out[3])
{
    // The last read of each: kb_install reads 40:17h for the lights before
    // the events read the three.
    int have = 0;
    for (size_t i = s.log_from; i < sim::m.log.size(); ++i) {
        const sim::event &e = sim::m.log[i];
        const int k = e.a == 0x17 ? 0 : e.a == 0x18 ? 1 : e.a == 0x96 ? 2 : -1;
        if (e.kind == sim::event::BDA_READ && k >= 0) {
            out[k] = (uint8_t)e.b;
            have |= 1 << k;
        }
    }
    return have == 7;
}

// Inside kb_install's clearing of the tables the landing place of a byte
// matters only next to its own index and those of the chord's keys.
bool may_differ(const step &st, int p)
{
    if (st.kind != INSTALL || p <= 3 || p >= 3 + 256)
        return true;
    // A release may send the lights when the clearing has left nothing held.
    if (st.late_byte >= 0x80 && st.late_byte < 0xE0)
        return true;
    for (int i : {st.late_byte & 0x7F, (int)SC_ESC, (int)SC_CTRL, (int)SC_ALT, (int)SC_DEL})
        if (p - 3 >= 2 * i && p - 3 <= 2 * i + 2)
            return true;
    return false;
}

void model_part(state &s, const step &st, int k)
{
    switch (st.kind) {
    case INSTALL:
        if (k == 0) {
            if (st.arg && !s.chain && s.saved)  // to chaining mode: the BIOS's flags
                cmd_give_back(s);
            s.from_bios = s.chain || s.saved == 0;
            s.hard_abort = 0;
        } else if (k == 1) {
            s.chain = st.arg;
        } else if (k == 2) {  // pointer and flag together
            s.callback = st.cb ? cb_addr[st.cb - 1] : 0;
            s.cb_enabled = st.cb != 0;
        } else if (k < 3 + 256) {  // ascending, latch before down
            const int i = (k - 3) / 2;
            ((k - 3) % 2 ? s.down : s.latch)[i] = 0;
        } else if (k == 3 + 256) {
            memset(s.strike, 0, sizeof s.strike);
        } else if (k == 3 + 256 + 1) {
            // The queue emptied, the drops and the reader's keys forgotten; a
            // first install takes the modifiers from the BIOS's flags.
            s.queue.clear();
            s.drops = 0;
            memset(s.held, 0, sizeof s.held);
            s.release = false;
            s.last_time = s.now;
            // From the BIOS's hands: its lights are the keyboard's; into
            // exclusive mode its light bits follow its lock flags.
            if (s.from_bios) {
                s.leds_kbd = s.bios_leds;
                if (!s.chain)
                    s.bios_leds = s.bios_locks;
            }
            uint8_t b[3];
            if (s.saved == 0 && bios_read(s, b))
                s.isr.from_bios(b[0], b[1], b[2]);
            else if (s.saved == 0)
                s.isr.pre = isr_model::NONE;  // (a mismatch shows in the flags)
        } else if (k == 3 + 256 + 2) {
            // The commands: from the BIOS's hands, the lights it sent.
            if (s.from_bios && s.cmd == CMD_IDLE)
                s.leds_sent = s.leds_kbd & 0x07;
            s.failures = 0;
            cmd_active(s);
        } else if (k == 3 + 256 + 3) {
            s.hooking = s.saved == 0;
            if (s.hooking) {
                s.saved = s.vec9;
                s.keeping = 0;
            }
        } else if (s.hooking) {
            s.vec9 = isr_addr;
        }
        break;
    case REMOVE:
        if (k == 0) {
            s.removing = s.saved;  // test and read as one
            if (s.removing && !s.chain)
                cmd_give_back(s);
        }
        else if (k == 1 && s.removing)
            s.vec9 = s.removing;
        else if (k == 2 && s.removing)
            s.saved = 0;
        break;
    case PRESSED:
    case DOWN: {
        const int i = st.arg & 0x7F;
        const uint8_t r = (uint8_t)(s.down[i] | (st.kind == PRESSED ? s.latch[i] : 0));
        s.latch[i] = running->ext ? 0 : (uint8_t)(s.latch[i] & ~KEY_MAIN);
        s.result = running->ext ? (int16_t)r : (int16_t)(int8_t)r;
        break;
    }
    case ABORTED: s.result = s.hard_abort; break;
    case LATCHED: {
        const int i = st.arg & 0x7F;
        const uint8_t r = s.latch[i];
        s.latch[i] = running->ext ? 0 : (uint8_t)(s.latch[i] & ~KEY_MAIN);
        s.result = running->ext ? (int16_t)r : (int16_t)(int8_t)r;
        break;
    }
    case EVENT: s.result = model_event_read(s); break;
    case PEEK: s.result = model_event_peek(s); break;
    case STRUCK: {
        const int i = st.arg & 0x7F;
        const uint8_t r = s.strike[i];
        s.strike[i] = 0;
        s.result = running->ext ? (int16_t)r : (int16_t)(int8_t)r;
        break;
    }
    case FLUSH:
        if (k == 0) {
            memset(s.latch, 0, sizeof s.latch);
            memset(s.strike, 0, sizeof s.strike);
        } else {
            s.queue.clear();
            s.release = true;
            s.last_time = s.now;
        }
        break;
    case MODS: s.result = (int16_t)s.isr.mods(); break;
    case DROPPED: s.result32 = s.drops; break;
    case KEY: case KINDS: break;
    }
}

// Parts [from, to) of an operation; the table clearing in one sweep.
void model_parts(state &s, const step &st, int from, int to)
{
    for (int k = from; k < to; ++k) {
        if (st.kind == INSTALL && k >= 3 && k < 3 + 256) {
            const int end = to < 3 + 256 ? to : 3 + 256;
            for (; k < end; ++k)
                ((k - 3) % 2 ? s.down : s.latch)[(k - 3) / 2] = 0;
            --k;
        } else {
            model_part(s, st, k);
        }
    }
}

// The first field in which the simulated PC differs from the model, or null.
const char *differs(const state &want, const state &got)
{
    const bool tables = memcmp(want.down, got.down, 128) || memcmp(want.latch, got.latch, 128);
    for (int i = 0; tables && i < 128; ++i) {
        static char buf[64];
        if (want.down[i] != got.down[i] || want.latch[i] != got.latch[i]) {
            snprintf(buf, sizeof buf, "index %02X: down %02X latch %02X, model %02X %02X", i,
                     got.down[i], got.latch[i], want.down[i], want.latch[i]);
            return buf;
        }
    }
    for (int i = 0; i < 128; ++i)
        if (want.strike[i] != got.strike[i]) {
            static char buf[64];
            snprintf(buf, sizeof buf, "index %02X: kb_struck's latch %02X, model %02X", i, got.strike[i],
                     want.strike[i]);
            return buf;
        }
    if (want.e0 != got.e0) return "e0_pending";
    if (want.hard_abort != got.hard_abort) return "hard_abort";
    if (want.chain != got.chain) return "chain_to_bios";
    if (want.keeping != got.keeping) return "kb_keeping";
    if (want.cb_enabled != got.cb_enabled) return "callback_enabled";
    if (want.callback != got.callback) return "user_callback";
    if (want.saved != got.saved) return "old_kbd_vector";
    if (want.vec9 != got.vec9) return "vector 9";
    if (want.nbios != got.nbios || memcmp(want.bios, got.bios, (size_t)(want.nbios < 4 ? want.nbios : 4)))
        return "bytes passed to the BIOS";
    if (want.calls[0] != got.calls[0] || want.calls[1] != got.calls[1]) return "callback calls";
    if (want.result != got.result) return "result";
    if (want.result32 != got.result32) return "kb_dropped's result";
    if (want.result == 1 && (want.ev.key != got.ev.key || want.ev.flags != got.ev.flags || want.ev.mods != got.ev.mods))
        return "the event read";
    if (want.result == 1 && want.ev.time != got.ev.time) {
        static char buf[64];
        snprintf(buf, sizeof buf, "the event's time %u, model %u", (unsigned)got.ev.time, (unsigned)want.ev.time);
        return buf;
    }
    if (want.queue.size() != got.queue.size()) return "the number of queued bytes";
    for (size_t i = 0; i < want.queue.size(); ++i)
        if (want.queue[i].code != got.queue[i].code || want.queue[i].ctx != got.queue[i].ctx) {
            static char buf[80];
            snprintf(buf, sizeof buf, "queue entry %zu: %02X context %02X, model %02X %02X", i, got.queue[i].code,
                     got.queue[i].ctx, want.queue[i].code, want.queue[i].ctx);
            return buf;
        }
    for (size_t i = 0; i < want.queue.size(); ++i)
        if (want.queue[i].time != got.queue[i].time) {
            static char buf[80];
            snprintf(buf, sizeof buf, "queue entry %zu: time %u, model %u", i, (unsigned)got.queue[i].time,
                     (unsigned)want.queue[i].time);
            return buf;
        }
    if (want.drops != got.drops) return "the drop count";
    if (want.isr.pre != got.isr.pre) return "the prefix state";
    if (want.isr.sides != got.isr.sides || want.isr.locks != got.isr.locks || want.isr.lock_keys != got.isr.lock_keys)
        return "the modifiers and locks";
    if (memcmp(want.held, got.held, sizeof want.held) || want.release != got.release) return "the reader's held keys";
    if (want.writes != got.writes) return "the bytes written to the keyboard";
    if (want.cmd != got.cmd || (want.cmd != CMD_IDLE && want.tries != got.tries)) return "the command's state";
    // Which key bytes came after the command decides when its answer is lost.
    if (want.cmd != CMD_IDLE && want.cmd_keys != got.cmd_keys) return "the key bytes since the command";
    if (want.leds_sent != got.leds_sent || want.leds_kbd != got.leds_kbd) return "the lights sent or acknowledged";
    if (want.failures != got.failures) return "the commands given up";
    if (want.bios_leds != got.bios_leds) return "40:97h's light bits";
    if (want.active != got.active) return "kb_cmd_active";
    if (want.last_mods != got.last_mods) return "the reader's last modifiers";
    if (want.last_time != got.last_time) return "the reader's last time";
    return nullptr;
}

// ---- one step on the simulated PC ----

// Features for the fuzzer beside the library's own coverage, which cannot
// tell a byte completing the chord inside kb_remove from one completing it
// anywhere else: per step kind, how many of the chord's keys were held, hooked
// or not, whether it aborted, and the operation a late byte came before.
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t features[KINDS][4][2][2][17];

void count_feature(const step &st, int held, bool hooked, bool aborted)
{
    uint8_t &f = features[st.kind][held][hooked][aborted][st.late ? (st.late_op < 16 ? st.late_op : 16) : 0];
    if (f < 255)
        ++f;
}

state snapshot(const variant &v, size_t bios_before, int16_t result)
{
    state a{};
    // Plain copies: nothing runs beside the harness on the host.
    memcpy(a.down, (const void *)v.down_tab, 128);
    memcpy(a.latch, (const void *)v.latch, 128);
    memcpy(a.strike, v.strikes, 128);
    a.e0 = v.e0 ? *v.e0 : 0;
    a.hard_abort = *v.hard_abort;
    a.chain = *v.chain;
    a.keeping = *v.keeping;
    a.cb_enabled = *v.cb_enabled;
    a.callback = v.callback->whole;
    a.saved = v.old_vector->whole;
    a.vec9 = sim::vector(9);
    for (size_t i = bios_before; i < sim::m.bios.size(); ++i)
        to_bios(a, sim::m.bios[i]);
    a.calls[0] = cb_calls[0];
    a.calls[1] = cb_calls[1];
    a.result = result;
    // The queue from its tail to its head; the handler's state read back
    // into the model's terms.
    for (uint8_t i = *v.tail; i != *v.head; ++i)
        a.queue.push_back({v.qcode[i], v.qctx[i], {}, clock_ms_at(&v.qmoment[i])});
    a.drops = *v.drops;
    a.isr.pre = *v.prefix == PRE_E0 ? isr_model::E0 : *v.prefix == PRE_E1 ? isr_model::E1
              : *v.prefix == PRE_E1_1D ? isr_model::E1_1D : isr_model::NONE;
    a.isr.sides = *v.keys & (KEYS_SIDES | KEYS_WIN);
    a.isr.locks = *v.keys & KEYS_LOCKS;
    a.isr.lock_keys = (uint16_t)((*v.keys & 0x07) << 4);
    for (int k = 0; k < 256; ++k)
        a.held[k] = (v.held_keys[k >> 3] >> (k & 7)) & 1;
    a.release = *v.release != 0;
    a.last_mods = *v.last_mods;
    a.cmd = *v.cmd_state;
    a.tries = a.cmd == CMD_IDLE ? 0 : *v.cmd_tries;
    a.cmd_keys = *v.cmd_keys;
    a.leds_sent = *v.leds_sent;
    a.leds_kbd = *v.leds_kbd;
    a.failures = *v.cmd_failures;
    a.bios_leds = sim::m.bda[0x97] & 0x07;
    a.active = (v.ext ? ext_kb_cmd_active : kb_cmd_active) != 0;
    a.writes = sim::m.kbd_writes;
    a.last_time = *v.last_time;
    return a;
}

// Checks that hold whatever the model says.
void invariants(const variant &v, const state &got, const step &st, bool hooked_before,
                const uint8_t *latch_before)
{
    if (!sim::m.faults.empty())
        fail("simulated PC fault: %s", sim::m.faults.front().c_str());
    if (!sim::m.queue.empty() || !sim::m.scheduled.empty())
        fail("a keyboard byte was never delivered");
    if (sim::m.port61 != 0x30)
        fail("port 61h left at %02X", sim::m.port61);
    if (*v.prefix & ~CTX_PREFIX || *v.keys & ~(KEYS_SIDES | KEYS_WIN | KEYS_LOCKS | 0x07) || *v.ctx & ~CTX_MODS)
        fail("prefix state %02X, keys %04X, context %02X", *v.prefix, *v.keys, *v.ctx);
    if (*v.ctx != (got.isr.event_mods()))
        fail("context %02X disagrees with the keys %04X", *v.ctx, *v.keys);
    const uint8_t allowed = v.ext ? KEY_MAIN | KEY_EXT : KEY_MAIN;
    for (int i = 0; i < 128; ++i)
        if ((got.down[i] | got.latch[i]) & ~allowed)
            fail("index %02X holds down %02X latch %02X", i, got.down[i], got.latch[i]);
    if (got.vec9 == isr_addr ? got.saved != sim::BIOS_KBD : got.vec9 != sim::BIOS_KBD || got.saved != 0)
        fail("vector 9 %08X with saved vector %08X", got.vec9, got.saved);
    if (st.kind == KEY && !st.late && hooked_before) {
        if ((st.byte & 0x80) && memcmp(latch_before, got.latch, 128))
            fail("break code %02X changed key_latch", st.byte);
        const bool unhooked = got.vec9 != isr_addr;
        if (unhooked != chord(got.down) || (unhooked && (got.hard_abort != 1 || got.nbios != 0)))
            fail("byte %02X: hard abort %d, vector 9 %08X, chord %s, %d bytes passed on", st.byte,
                 got.hard_abort, got.vec9, chord(got.down) ? "complete" : "incomplete", got.nbios);
    }
}

// What the other variant must reproduce on a stream without E0h.
struct observed {
    int16_t result, hard_abort;
    bool hooked;
    int nbios, calls[2];
    uint8_t bios[4];
    uint8_t down[128], latch[128];
};

bool operator==(const observed &a, const observed &b)
{
    return a.result == b.result && a.hard_abort == b.hard_abort && a.hooked == b.hooked &&
           a.nbios == b.nbios && a.calls[0] == b.calls[0] && a.calls[1] == b.calls[1] &&
           !memcmp(a.bios, b.bios, (size_t)(a.nbios < 4 ? a.nbios : 4)) &&
           !memcmp(a.down, b.down, 128) && !memcmp(a.latch, b.latch, 128);
}

void run_step(const variant &v, state &s, const step &st)
{
    s.nbios = 0;
    s.calls[0] = s.calls[1] = 0;
    s.result = 0;
    s.result32 = 0;
    s.ev = {};
    s.aborted = false;
    // Time passes between steps (up to four ticks), and is read as the
    // step's time: every byte of the step comes at it.
    sim::pit_advance((uint32_t)((cur_step + 1) * 2654435761u >> 12) % 262144);
    s.now = clock_ms();
    s.log_from = sim::m.log.size();
    const int held = (s.down[SC_CTRL] != 0) + (s.down[SC_ALT] != 0) + (s.down[SC_DEL] || s.down[SC_ESC]);
    cb_calls[0] = cb_calls[1] = 0;
    const size_t bios_before = sim::m.bios.size();
    const bool hooked_before = sim::vector(9) == isr_addr;
    uint8_t latch_before[128];
    memcpy(latch_before, (const void *)v.latch, 128);

    if (st.late) {
        sim::key_before_op(st.late_op, st.late_byte);
        ++bytes_sent;
    }
    int16_t result = 0;
    uint32_t result32 = 0;
    kb_event_t ev{};
    switch (st.kind) {
    case KEY:
        sim::key(st.byte);
        ++bytes_sent;
        break;
    case INSTALL: v.install(st.arg, st.cb ? cb_addr[st.cb - 1] : 0); break;
    case REMOVE: v.remove(); break;
    case PRESSED: result = v.pressed(st.arg); break;
    case DOWN: result = v.down(st.arg); break;
    case ABORTED: result = v.aborted(); break;
    case EVENT:
        result = v.event(&ev);
        events_read += result;
        break;
    case FLUSH: v.flush(); break;
    case MODS: result = (int16_t)v.mods(); break;
    case DROPPED: result32 = v.dropped(); break;
    case LATCHED: result = v.latched(st.arg); break;
    case PEEK: result = v.peek(&ev); break;
    case STRUCK: result = v.struck(st.arg); break;
    case KINDS: break;
    }
    // A late byte whose operation never came arrives right after the step.
    while (!sim::m.scheduled.empty()) {
        const uint8_t b = sim::m.scheduled.front().byte;
        sim::m.scheduled.erase(sim::m.scheduled.begin());
        sim::key(b);
    }

    state got = snapshot(v, bios_before, result);
    got.result32 = result32;
    if (result == 1 && (st.kind == EVENT || st.kind == PEEK))
        got.ev = ev;
    invariants(v, got, st, hooked_before, latch_before);

    s.quiet_fails = false;
    s.poll_byte = -1;
    if (st.kind == KEY && !st.late) {
        model_byte(s, st.byte);
    } else if (st.kind == KEY) {
        // A late byte comes in behind the first one, whenever it lands; it
        // may be seen by the wait for a quiet controller (no command then), or
        // taken by the polling that ends a command at the chord.
        const char *first = nullptr;
        bool matched = false;
        for (int how = 0; how < 3 && !matched; ++how) {
            state c = s;
            c.quiet_fails = how == 1;
            c.poll_byte = how == 2 ? st.late_byte : -1;
            model_byte(c, st.byte);
            if (how == 2 && c.poll_byte >= 0)
                continue;  // no polling took it
            c.quiet_fails = false;
            if (how != 2)
                model_byte(c, st.late_byte);
            const char *d = differs(c, got);
            if (!d) {
                s = c;
                matched = true;
            } else if (!first) {
                first = d;
            }
        }
        if (!matched)
            fail("differs from the model: %s", first);
    } else if (!st.late) {
        model_parts(s, st, 0, parts(st.kind));
    } else {
        // The simulated PC must match one of the places the byte can land.
        const int n = parts(st.kind);
        for (int p = 0; p <= n; ++p) {
            if (!may_differ(st, p))
                continue;
            state c = s;
            model_parts(c, st, 0, p);
            model_byte(c, st.late_byte);
            model_parts(c, st, p, n);
            if (trace)
                fprintf(stderr, "\n      landing after part %d: %s (model sides %X locks %X lock keys %X cmd %u, got %X %X %X %u)", p,
                        differs(c, got) ? differs(c, got) : "matches", (unsigned)c.isr.sides, (unsigned)c.isr.locks,
                        (unsigned)c.isr.lock_keys, c.cmd, (unsigned)got.isr.sides, (unsigned)got.isr.locks,
                        (unsigned)got.isr.lock_keys, got.cmd);
            if (!differs(c, got)) {
                s = c;
                count_feature(st, held, hooked_before, s.aborted);
                if (trace)
                    fprintf(stderr, " (byte landed after part %d of %d)", p, n);
                return;
            }
        }
        // Taken by the polling that ends a command (kb_remove, a switch to
        // chaining mode).
        if (s.cmd != CMD_IDLE) {
            state c = s;
            c.poll_byte = st.late_byte;
            model_parts(c, st, 0, n);
            if (trace)
                fprintf(stderr, "\n      taken by the polling: %s", c.poll_byte >= 0 ? "not polled" : differs(c, got) ? differs(c, got) : "matches");
            if (c.poll_byte < 0 && !differs(c, got)) {
                s = c;
                count_feature(st, held, hooked_before, s.aborted);
                return;
            }
        }
        if (trace) {
            static const char *const kinds[] = {"out", "vec", "setvect", "callback", "chain", "bios key", "sti", "cli",
                                                "bda write", "bda read"};
            fprintf(stderr, "\n      what the library did:");
            for (size_t i = s.log_from; i < sim::m.log.size(); ++i)
                fprintf(stderr, " %s %X %X;", kinds[sim::m.log[i].kind], sim::m.log[i].a, (unsigned)sim::m.log[i].b);
        }
        state after = s;
        model_parts(after, st, 0, n);
        model_byte(after, st.late_byte);
        const char *d = differs(after, got);
        fail("byte %02X inside the operation: no interleaving matches (byte after it: %s)", st.late_byte,
             d ? d : "matches?");
    }
    if (const char *d = differs(s, got))
        fail("differs from the model: %s", d);
    count_feature(st, held, hooked_before, s.aborted);
}

void session(const variant &v, const std::vector<step> &steps, std::vector<observed> &log)
{
    running = &v;
    sim::reset();
    // Both timer modes, and half the inputs start just before midnight.
    sim::m.pit_mode = inputs_run & 1 ? 3 : 2;
    sim::set_ticks(inputs_run & 2 ? 0x1800B0 - 30 : 1000);
    clock_base = clock_ticks = clock_last = 0;
    *v.last_time = 0;
    // The library's state as at program start.
    *v.hard_abort = *v.chain = *v.cb_enabled = 0;
    if (v.e0)
        *v.e0 = 0;
    v.old_vector->whole = 0;
    v.callback->whole = 0;
    for (int i = 0; i < 128; ++i)
        v.latch[i] = v.down_tab[i] = v.strikes[i] = 0;
    *v.byte = 0;
    *v.head = *v.tail = 0;
    *v.drops = 0;
    *v.prefix = *v.ctx = 0;
    *v.keys = 0;
    *v.keeping = 0;
    memset(v.held_keys, 0, 32);
    *v.release = *v.last_mods = 0;
    *v.cmd_state = CMD_IDLE;
    *v.cmd_tries = 0;
    *v.leds_sent = LEDS_NONE;
    *v.leds_kbd = 0;
    *v.cmd_failures = 0;
    (v.ext ? ext_kb_cmd_active : kb_cmd_active) = 0;
    (v.ext ? ext_kb_cmd_failed : kb_cmd_failed) = 0;
    isr_addr = sim_address(v.isr);
    cb_addr[0] = FAR_ADDR(fuzz_callback_a);
    cb_addr[1] = FAR_ADDR(fuzz_callback_b);

    state s{};
    s.vec9 = sim::BIOS_KBD;
    s.leds_sent = LEDS_NONE;
    s.poll_byte = -1;
    log.clear();
    if (trace)
        fprintf(stderr, "%s variant:\n", v.name);
    for (cur_step = 0; cur_step < steps.size(); ++cur_step) {
        if (trace) {
            fprintf(stderr, "  %3zu  ", cur_step);
            print_step(steps[cur_step]);
        }
        run_step(v, s, steps[cur_step]);
        if (trace)
            fprintf(stderr, " -> result %d, hard_abort %d, %s, %d to the BIOS, callbacks %d %d, %zu queued, %u dropped\n",
                    s.result, s.hard_abort, s.vec9 == isr_addr ? "hooked" : "unhooked", s.nbios, s.calls[0], s.calls[1],
                    s.queue.size(), s.drops);
        observed o{};
        o.result = s.result;
        o.hard_abort = s.hard_abort;
        o.hooked = s.vec9 == isr_addr;
        o.nbios = s.nbios;
        memcpy(o.bios, s.bios, sizeof o.bios);
        o.calls[0] = s.calls[0];
        o.calls[1] = s.calls[1];
        memcpy(o.down, s.down, 128);
        memcpy(o.latch, s.latch, 128);
        log.push_back(o);
    }
}

void report_totals()
{
    fprintf(stderr, "kbisr fuzz: %llu inputs run, %llu keyboard bytes sent (both variants), %llu events read\n",
            inputs_run, bytes_sent, events_read);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    atexit(report_totals);
    trace = getenv("KBISR_FUZZ_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ++inputs_run;
    const std::vector<step> steps = decode(data, size);
    cur_steps = &steps;
    static std::vector<observed> basic_log, ext_log;
    session(basic_v, steps, basic_log);
    session(ext_v, steps, ext_log);
    running = nullptr;

    // Up to the first E0h the variants must be indistinguishable.
    for (cur_step = 0; cur_step < steps.size(); ++cur_step) {
        const step &st = steps[cur_step];
        if ((st.kind == KEY && st.byte == 0xE0) || (st.late && st.late_byte == 0xE0))
            break;
        if (!(basic_log[cur_step] == ext_log[cur_step]))
            fail("the variants disagree on a stream without E0h");
    }
    cur_steps = nullptr;
    return 0;
}
