// The event queue, the modifiers and the locks: the handler's part (the
// handler kb_isr_events, which kb_install hooks in place of kb_isr when this
// file is linked, and kb_install's reset) and the program's (events made
// from the queue, the modifier and lock state, the flush, the drop count).
// KBISR_EXTENDED selects the variant (it matters to the flush's clearing of
// the latches only).
#define KBISR_EVENT_DEFINITIONS  // the definitions here are strong
#include "kbisr.h"
#include "kbcore.h"
#include "kbevent.h"

extern "C" {
uint8_t kb_head = 0;
uint8_t kb_tail = 0;
uint32_t kb_drops = 0;
uint8_t kb_prefix = 0;
uint8_t kb_ctx = 0;
uint16_t kb_keys = 0;
uint8_t kb_release = 0;
uint8_t kb_last_mods = 0;
uint8_t kb_cmd_active = 0;
uint8_t kb_leds_kbd = 0;
uint8_t kb_qcode[256];
uint8_t kb_qctx[256];
struct clock_moment kb_qmoment[256];
uint8_t kb_held_keys[32];
uint32_t kb_last_time = 0;
uint8_t kb_strikes[128];

#define T(n) ((n) | CL_TWIN)
#define K(n) ((n) | CL_LOCK)
#define B CL_BYTE
#define W(n) ((n) | CL_E0)
const uint8_t kb_class[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // 00h
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, T(10), 0, 0,    // 10h: 1Dh CTRL
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0,        // 20h: 2Ah left SHIFT
    0, 0, 0, 0, 0, 0, 9, 0, T(12), 0, K(2), 0, 0, 0, 0, 0, // 30h: right SHIFT, ALT, CAPS LOCK
    0, 0, 0, 0, 0, K(1), K(0), 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40h: NUM LOCK, SCROLL LOCK
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, W(14), W(15), W(7), 0, 0, // 50h: E0h 5Bh-5Dh Windows, Menu
    B, B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, B, 0,        // 60h: E0h, E1h; EEh echo
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, B, 0, 0, 0, B, 0,        // 70h: FAh acknowledge, FEh resend
};
#undef T
#undef K
#undef B
#undef W
}

// The context's modifiers of a state of the keys.
static uint8_t context(uint16_t keys)
{
    uint8_t c = (uint8_t)(keys & (KB_NUM | KB_CAPS));
    if (keys & (KB_LSHIFT | KB_RSHIFT))
        c |= KB_SHIFT;
    if (keys & (KB_LCTRL | KB_RCTRL))
        c |= KB_CTRL;
    if (keys & (KB_LALT | KB_RALT))
        c |= KB_ALT;
    return c;
}

// A key that track_slow follows went down or up: its bit in kb_keys; a
// lock key toggles its lock when it goes down, not on its repeats.
static __attribute__((noinline)) void track_key(uint16_t code, uint16_t bit, uint8_t lock)
{
    uint16_t keys = kb_keys;
    if (code & 0x80) {
        keys &= (uint16_t)~bit;
    } else {
        if (lock && !(keys & bit)) {
            keys ^= (uint16_t)(bit << 4);
            if (!chain_to_bios) {
                // The BIOS sees no byte: its lock flags follow ours, and its
                // light bits with them, so that they always agree: a BIOS
                // whose int 16h finds them apart sends the lights itself,
                // polling port 60h with interrupts off, and takes the key
                // byte that comes meanwhile for the keyboard's answer. Both
                // toggled with interrupts off and then as they were (off on
                // the intercept's path and in the commands' polling).
                bda_toggle2(BDA_SHIFTS, (uint8_t)(bit << 4), BDA_LEDS, (uint8_t)bit);
                kb_cmd_active = 1;  // the lights are to follow (kblights.cpp, if linked)
            }
        }
        keys |= bit;
    }
    kb_keys = keys;
    kb_ctx = context(keys);
}

// The prefix state, modifiers and locks after a byte that kb_class or the
// prefix state sends this way, and its entry in the queue.
static __attribute__((noinline)) void track_slow(uint16_t code)
{
    const uint8_t pre = kb_prefix, cls = kb_class[code & 0x7F];
    uint8_t next = PRE_NONE;
    if (cls & CL_BYTE) {
        if (code == 0xE0)
            next = PRE_E0;
        else if (code == 0xE1)
            next = PRE_E1;
        else if (code & 0x80)
            next = pre;  // a reply to the host, between any two bytes of a key
    } else if (pre == PRE_E1 && (code & 0x7F) == SC_CTRL) {
        next = PRE_E1_1D;
    } else if (cls & CL_E0) {
        if (pre == PRE_E0)  // the Windows and Menu keys
            track_key(code, (uint16_t)(1u << (cls & CL_BIT)), 0);
    } else if (cls && !(pre == PRE_E1_1D && (code & 0x7F) == 0x45) && (pre != PRE_E0 || (cls & CL_TWIN))) {
        // A key we follow (not Pause's last byte; after E1h without its tail,
        // a plain key; after E0h only the right CTRL and ALT).
        track_key(code, (uint16_t)(1u << ((cls & CL_BIT) + (pre == PRE_E0))), cls & CL_LOCK);
    }
    kb_prefix = next;
    kb_queue_put(code, pre);
}

// kb_struck's latch, before kb_record: a make of a key whose bit key_down
// does not hold yet (the bit kb_record is about to set) is a press; one it
// holds is the keyboard's repeat.
static inline __attribute__((always_inline)) void strike(uint16_t code)
{
    if (code & 0x80)
        return;  // a break, or E0h/E1h
#if KBISR_EXTENDED
    const uint8_t bit = e0_pending ? KEY_EXT : KEY_MAIN;
#else
    const uint8_t bit = KEY_MAIN;
#endif
    if (!(key_bits(code) & bit))
        kb_strikes[code] |= bit;
}

// Records one byte for the queue, the modifiers and kb_struck: most bytes go
// straight into the queue.
static inline __attribute__((always_inline)) void track(uint16_t code)
{
    strike(code);
    if (kb_class[code & 0x7F] | kb_prefix)
        track_slow(code);
    else
        kb_queue_put(code, PRE_NONE);
}

// The handler with the events. The byte's moment first, while interrupts are
// still off as the processor entered.
INTERRUPT_HANDLER(kb_isr_events)
{
    clock_capture(kb_qmoment, kb_head);
    kb_handle<track>();
}

// With the keyboard commands: while they have work (kb_cmd_active), a byte
// goes to their screen first, out of line, so that the other bytes pay a test
// of one flag.
static __attribute__((noinline)) void handle_screened(void)
{
    const uint16_t code = inb(KBD_DATA);
    kb_byte = (uint8_t)code;  // the screen's byte (kb_take stores it again)
    kb_handle_code<track>(code, kb_cmd_screen());
}

static inline __attribute__((always_inline)) bool detour(void)
{
    if (!kb_cmd_active)
        return false;
    handle_screened();
    return true;
}

void kb_isr_events_commands(void)
{
    clock_capture(kb_qmoment, kb_head);
    kb_handle<track, detour>();
}

// A byte from the BIOS's keyboard intercept, into the queue too (called with
// interrupts off); the keyboard is the BIOS's, so the commands' screen sees
// it for its repeats alone.
uint8_t kb_take_events(uint16_t code)
{
    if (kb_cmd_active && kb_cmd_drop && kb_cmd_drop(code))
        return TAKEN_DROPPED;
    clock_capture(kb_qmoment, kb_head);
    // The BIOS's light bits as they were: this keyboard's lights are the
    // BIOS's to send (a lock's toggle brings them in step with its flags).
    const uint8_t leds = bda_read(BDA_LEDS);
    const uint8_t r = kb_take<track>(code);
    bda_modify(BDA_LEDS, 0xF8, leds & 0x07);
    return r;
}

// A byte the keyboard commands' polling took (interrupts off, outside the
// interrupt: kb_remove, a switch to chaining mode): into the events and the
// tables as the handler takes it, without the callback, which runs inside
// the keyboard interrupt only, and without the chord's test.
void kb_take_polled(uint16_t code)
{
    clock_capture(kb_qmoment, kb_head);
    track(code);
    kb_record(code);
}

// An entry's time: its moment in milliseconds, never before the last event
// read (the clock's own never going back). The call keeps the entry's reading
// after the head's.
static uint32_t entry_time(uint8_t t)
{
    const uint32_t ms = clock_ms_at(&kb_qmoment[t]);
    return (int32_t)(ms - kb_last_time) < 0 ? kb_last_time : ms;
}

// Entry by entry, as kb_install clears the tables, while the handler may
// record bytes.
static void clear_strikes(void)
{
    volatile uint8_t *const s = kb_strikes;
    for (uint16_t i = 0; i < 128; ++i)
        s[i] = 0;
}

extern "C" void kb_events_reset(uint8_t how)
{
    clear_strikes();
    const uint16_t f = irq_save();
    kb_tail = kb_head;
    kb_drops = 0;
    if (how & RESET_FROM_BIOS) {
        // The lights the BIOS last sent are what the keyboard shows. Into
        // exclusive mode, its light bits are made to agree with its lock
        // flags, so that it never finds a reason to send a command itself.
        kb_leds_kbd = (uint8_t)(bda_read(BDA_LEDS) & 0x07);
        if (!chain_to_bios)
            bda_modify(BDA_LEDS, 0xF8, (uint8_t)((bda_read(BDA_SHIFTS) >> 4) & 0x07));
    }
    if (!(how & RESET_HOOKED)) {
        // The BIOS has had every byte so far: 40:17h holds the SHIFTs and the
        // lock states where kb_keys has them, 40:18h the left CTRL and ALT
        // and the lock keys held (bits 4-6), 40:96h the right CTRL and ALT.
        const uint8_t b17 = bda_read(0x17), b18 = bda_read(0x18), b96 = bda_read(0x96);
        const uint16_t keys = (uint16_t)((b17 & KEYS_LOCKS) | ((b18 >> 4) & 0x07) | (b17 & 0x02) << 7 |
                                         (b17 & 0x01) << 9 | (b18 & 0x01) << 10 | (b96 & 0x04) << 9 |
                                         (b18 & 0x02) << 11 | (b96 & 0x08) << 10);
        kb_keys = keys;
        kb_ctx = context(keys);
        kb_prefix = PRE_NONE;
    }
    irq_restore(f);
    for (uint8_t i = 0; i < 32; ++i)
        kb_held_keys[i] = 0;
    kb_release = 0;
    if (kb_cmd_reset)  // the program has the keyboard commands (kblights.cpp)
        kb_cmd_reset(how);
    kb_last_time = clock_ms();  // the origin of the events' never going back
}

// The BIOS gets the keyboard: the commands ended (kblights.cpp, if linked);
// from exclusive mode, where its light bits followed its lock flags, they
// now say what the keyboard shows, so that it sends the lights if they
// differ from its locks; in doubt, they differ. A keyboard the BIOS reads
// itself had its lights from the BIOS, whose bits are right.
extern "C" void kb_events_give_back(bool from_table)
{
    if (kb_cmd_finish)
        kb_cmd_finish();
    if (!from_table || kb_intercept_count != 0)
        return;
    const uint16_t f = irq_save();
    const uint8_t locks = (uint8_t)((bda_read(BDA_SHIFTS) >> 4) & 0x07);
    bda_modify(BDA_LEDS, 0xF8, kb_leds_kbd & LEDS_DOUBT ? (uint8_t)(~locks & 0x07) : kb_leds_kbd);
    irq_restore(f);
}

// The key an entry stands for, its KB_E0 flag in *flags; -1 for none.
static int16_t key_of(uint8_t code, uint8_t ctx, uint8_t *flags)
{
    switch (code) {
    case 0xE0: case 0xE1:               // prefixes
    case 0xFA: case 0xFE: case 0xEE:    // replies to the host
    case 0x00: case 0xFF:               // the keyboard's errors
        return -1;
    }
    const uint8_t i = code & 0x7F;
    uint8_t pre = ctx & CTX_PREFIX;
    // As track_slow reads the prefix: E1h 1Dh 45h is Pause; E1h before
    // anything else is forgotten.
    if (pre == PRE_E1) {
        if (i == 0x1D)
            return -1;
        pre = PRE_NONE;
    } else if (pre == PRE_E1_1D) {
        if (i == 0x45)
            return SC_PAUSE;
        pre = PRE_NONE;
    }
    if (pre != PRE_E0)
        return i;
    if (i == 0x2A || i == 0x36)  // the fake SHIFTs around the grey keys
        return -1;
    *flags = KB_E0;
    return (int16_t)(i | 0x80);
}

// The oldest event into *ev and 1, or 0. take: the event is read (the
// queue's tail, the keys held and the release moved on); without, it stays
// for the next call, and only entries that make no event are passed over
// (which leaves the state as taking them would). One copy for each, so that
// a program reading events has no peek in kb_event.
template <bool take>
static inline __attribute__((always_inline)) int16_t next_event(kb_event_t *ev)
{
    for (;;) {
        if (kb_release) {
            for (uint8_t i = 0; i < 32; ++i) {
                const uint8_t held = kb_held_keys[i];
                if (!held)
                    continue;
                uint8_t b = 0;
                while (!(held & (1u << b)))
                    ++b;
                if constexpr (take)
                    kb_held_keys[i] = (uint8_t)(held & ~(1u << b));
                const uint8_t key = (uint8_t)(i << 3 | b);
                ev->key = key;
                ev->flags = KB_BREAK | KB_LOST | (key & 0x80 && key != SC_PAUSE ? KB_E0 : 0);
                ev->mods = kb_last_mods;
                ev->time = kb_last_time;
                return 1;
            }
            kb_release = 0;
        }
        // The entry is read before the tail lets the handler reuse it; the
        // handler marks only the newest entry of a full queue, never this one.
        const uint8_t t = KB_VOLATILE(kb_tail);
        if (t == KB_VOLATILE(kb_head))
            return 0;
        const uint8_t code = KB_VOLATILE(kb_qcode[t]), ctx = KB_VOLATILE(kb_qctx[t]);
        const uint32_t time = entry_time(t);
        uint8_t flags = 0;
        const int16_t key = key_of(code, ctx, &flags);
        if (!take && key >= 0) {
            const uint8_t held = kb_held_keys[key >> 3] & (uint8_t)(1u << (key & 7));
            ev->key = (uint8_t)key;
            ev->flags = (uint8_t)(flags | (code & 0x80 ? KB_BREAK : held ? KB_REPEAT : 0));
            ev->mods = ctx & CTX_MODS;
            ev->time = time;
            return 1;
        }
        KB_VOLATILE(kb_tail) = (uint8_t)(t + 1);
        if (ctx & CTX_LOST)
            kb_release = 1;
        kb_last_mods = ctx & CTX_MODS;
        kb_last_time = time;
        if (key < 0)
            continue;
        uint8_t *const held = &kb_held_keys[key >> 3];
        const uint8_t bit = (uint8_t)(1u << (key & 7));
        if (code & 0x80) {
            flags |= KB_BREAK;
            *held &= (uint8_t)~bit;
        } else {
            if (*held & bit)
                flags |= KB_REPEAT;
            *held |= bit;
        }
        ev->key = (uint8_t)key;
        ev->flags = flags;
        ev->mods = kb_last_mods;
        ev->time = time;
        return 1;
    }
}

// The queue has one reader, the program: a callback that took the events
// would leave the program waiting for ESC for ever.
extern "C" int16_t kb_event(kb_event_t *ev)
{
    if (refused_in_interrupt("kb_event"))
        return 0;
    return next_event<true>(ev);
}

extern "C" int16_t kb_peek(kb_event_t *ev)
{
    if (refused_in_interrupt("kb_peek"))
        return 0;
    return next_event<false>(ev);
}

extern "C" int16_t kb_wait(kb_event_t *ev)
{
    // Inside an interrupt a hlt would wait with the interrupt in service.
    if (refused_in_interrupt("kb_wait"))
        return 0;
    for (;;) {
        if (kb_event(ev))
            return 1;
        // With interrupts off from the last look to the hlt: a byte that came
        // after next_event is seen here, and one that comes later ends the
        // hlt (sti holds interrupts off for the hlt's one instruction).
        irq_disable();
        if (KB_VOLATILE(kb_tail) != KB_VOLATILE(kb_head) || kb_release) {
            irq_enable();
            continue;
        }
        if (old_kbd_vector.whole == 0) {  // not installed, or the chord gave it back
            irq_enable();
            return 0;
        }
        irq_enable_halt();
    }
}

// The press latch without repeats, read and cleared as kb_latched reads
// key_latch.
extern "C" int16_t kb_struck(int16_t scan)
{
    const uint16_t i = scan & 0x7F;
    const uint16_t f = irq_save();
    const uint8_t r = kb_strikes[i];
    kb_strikes[i] = 0;
    irq_restore(f);
    return KBISR_EXTENDED ? (int16_t)r : (int16_t)(int8_t)r;
}

extern "C" uint32_t kb_dropped(void)
{
    const uint16_t f = irq_save();
    const uint32_t d = kb_drops;
    irq_restore(f);
    return d;
}

extern "C" void kb_flush(void)
{
    // The latches entry by entry, as kb_install clears them (kb_struck's
    // with each); the queue at once.
    volatile key_state_t *const latch = key_latch;
    volatile uint8_t *const strikes = kb_strikes;
    for (uint16_t i = 0; i < 128; ++i) {
        latch[i] = 0;
        strikes[i] = 0;
    }
    const uint16_t f = irq_save();
    kb_tail = kb_head;
    irq_restore(f);
    kb_release = 1;
    kb_last_time = clock_ms();
}

extern "C" uint16_t kb_mods(void)
{
    const uint16_t f = irq_save();
    const uint8_t c = kb_ctx;
    const uint16_t k = kb_keys;
    irq_restore(f);
    return (uint16_t)((c & (KB_SHIFT | KB_CTRL | KB_ALT)) | (k & (KEYS_SIDES | KEYS_LOCKS | KEYS_WIN)) |
                      (k & (KB_LWIN | KB_RWIN) ? KB_WIN : 0));
}
