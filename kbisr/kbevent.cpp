// The event queue, the modifiers and the locks: the handler's part (the
// handler kb_isr_events, which kb_install hooks in place of kb_isr when this
// file is linked, and kb_install's reset) and the program's (events made
// from the queue, the modifier and lock state, the flush, the drop count).
// KBISR_EXTENDED selects the variant (it matters to the flush's clearing of
// the latches only).
#define KBISR_EVENT_DEFINITIONS  // the definitions here are strong
#include "kbisr.h"
#include "kbstate.h"
#include "kbevent.h"

// The keyboard commands (kblights.cpp), when the program has them: a byte
// goes to their screen first while kb_cmd_active says they have work.
extern "C" uint8_t kb_cmd_screen(void) __attribute__((weak));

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
uint8_t kb_qcode[256];
uint8_t kb_qctx[256];
uint8_t kb_held_keys[32];

#define T(n) ((n) | CL_TWIN)
#define K(n) ((n) | CL_LOCK)
#define B CL_BYTE
const uint8_t kb_class[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // 00h
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, T(10), 0, 0,    // 10h: 1Dh CTRL
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0,        // 20h: 2Ah left SHIFT
    0, 0, 0, 0, 0, 0, 9, 0, T(12), 0, K(2), 0, 0, 0, 0, 0, // 30h: right SHIFT, ALT, CAPS LOCK
    0, 0, 0, 0, 0, K(1), K(0), 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40h: NUM LOCK, SCROLL LOCK
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // 50h
    B, B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, B, 0,        // 60h: E0h, E1h; EEh echo
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, B, 0, 0, 0, B, 0,        // 70h: FAh acknowledge, FEh resend
};
#undef T
#undef K
#undef B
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
            if (!chain_to_bios) {  // the BIOS sees no byte: its lock flags follow ours
                irq_disable();
                bda_modify(0x17, (uint8_t)~KEYS_LOCKS, (uint8_t)(keys & KEYS_LOCKS));
                irq_enable();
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
    } else if (cls && !(pre == PRE_E1_1D && (code & 0x7F) == 0x45) && (pre != PRE_E0 || (cls & CL_TWIN))) {
        // A key we follow (not Pause's last byte; after E1h without its tail,
        // a plain key; after E0h only the right CTRL and ALT).
        track_key(code, (uint16_t)(1u << ((cls & CL_BIT) + (pre == PRE_E0))), cls & CL_LOCK);
    }
    kb_prefix = next;
    kb_queue_put(code, pre);
}

// Records one byte for the queue and the modifiers: most bytes go straight
// into the queue.
static inline __attribute__((always_inline)) void track(uint16_t code)
{
    if (kb_class[code & 0x7F] | kb_prefix)
        track_slow(code);
    else
        kb_queue_put(code, PRE_NONE);
}

// The handler's body; kblights.cpp, when linked, gives one of its own that
// runs kb_isr_events_commands (the linker drops that one otherwise).
extern "C" void kb_isr_events(void) __attribute__((weak));
INTERRUPT_HANDLER(kb_isr_events) { kb_handle<track>(); }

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

void kb_isr_events_commands(void) { kb_handle<track, detour>(); }

// A byte from the BIOS's keyboard intercept, into the queue too.
bool kb_take_events(uint16_t code) { return kb_take<track>(code); }

extern "C" void kb_cmd_reset(int16_t hooked) __attribute__((weak));

extern "C" void kb_events_reset(int16_t hooked)
{
    const uint16_t f = irq_save();
    kb_tail = kb_head;
    kb_drops = 0;
    if (!hooked) {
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
        kb_cmd_reset(hooked);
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

extern "C" int16_t kb_event(kb_event_t *ev)
{
    // The queue has one reader, the program: a callback that took the events
    // would leave the program waiting for ESC for ever.
    if (refused_in_interrupt("kb_event"))
        return 0;
    for (;;) {
        if (kb_release) {
            for (uint8_t i = 0; i < 32; ++i) {
                const uint8_t held = kb_held_keys[i];
                if (!held)
                    continue;
                uint8_t b = 0;
                while (!(held & (1u << b)))
                    ++b;
                kb_held_keys[i] = (uint8_t)(held & ~(1u << b));
                const uint8_t key = (uint8_t)(i << 3 | b);
                ev->key = key;
                ev->flags = KB_BREAK | KB_LOST | (key & 0x80 && key != SC_PAUSE ? KB_E0 : 0);
                ev->mods = kb_last_mods;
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
        KB_VOLATILE(kb_tail) = (uint8_t)(t + 1);
        if (ctx & CTX_LOST)
            kb_release = 1;
        kb_last_mods = ctx & CTX_MODS;
        uint8_t flags = 0;
        const int16_t key = key_of(code, ctx, &flags);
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
        return 1;
    }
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
    // The latches entry by entry, as kb_install clears them; the queue at once.
    volatile key_state_t *const latch = key_latch;
    for (uint16_t i = 0; i < 128; ++i)
        latch[i] = 0;
    const uint16_t f = irq_save();
    kb_tail = kb_head;
    irq_restore(f);
    kb_release = 1;
}

extern "C" uint16_t kb_mods(void)
{
    const uint16_t f = irq_save();
    const uint8_t c = kb_ctx;
    const uint16_t k = kb_keys;
    irq_restore(f);
    return (uint16_t)((c & (KB_SHIFT | KB_CTRL | KB_ALT)) | (k & (KEYS_SIDES | KEYS_LOCKS)));
}
