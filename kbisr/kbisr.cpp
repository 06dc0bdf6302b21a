// The keyboard handler and its operations; KBISR_EXTENDED selects the variant.
#include "kbisr.h"
#include "kbcore.h"
#include "kbevent.h"

extern "C" {
volatile int16_t hard_abort = 0;
volatile int16_t chain_to_bios = 0;
volatile int16_t callback_enabled = 0;
volatile union far_var old_kbd_vector = {0};
volatile union far_var user_callback = {0};
#if KBISR_EXTENDED
volatile int16_t e0_pending = 0;
#endif
key_state_t key_latch[128];
key_state_t key_down[128];

volatile uint8_t kb_byte = 0;
volatile int16_t kb_keeping = 0;
}

// The BIOS's keyboard flags (40:17h, 40:18h, 40:96h) for when it gets the
// keyboard back. from_table: it has missed bytes (exclusive mode), so SHIFT,
// CTRL, ALT and the held-bits of the lock keys are set from key_down; the lock
// states themselves and the other bits stay as the BIOS keeps them. Without
// ctrl_alt, CTRL and ALT read as released whatever is held: after a hard
// abort the BIOS must not take a repeat of the chord's DEL for its own
// CTRL+ALT+DEL (a restart).
// Which key sets which flag: key_down[index] & bits sets bit `bit` of the
// flags taken as one number (40:17h bits 0-7, 40:18h 8-15, 40:96h 16-23).
static const struct {
    uint8_t index, bits, bit;
} bios_flag_keys[] = {
    // KEY_MAIN alone for SHIFT and the locks: the fake SHIFTs sent around the
    // grey keys come after E0h (KEY_EXT in the extended variant).
    {0x36, KEY_MAIN, 0}, {0x2A, KEY_MAIN, 1},
    {0x46, KEY_MAIN, 12}, {0x45, KEY_MAIN, 13}, {0x3A, KEY_MAIN, 14}, {0x52, 0xFF, 15},
    // CTRL and ALT last, left out without ctrl_alt. The basic variant cannot
    // tell their sides apart: one held counts as the left one.
    {SC_CTRL, 0xFF, 2}, {SC_ALT, 0xFF, 3}, {SC_CTRL, KEY_MAIN, 8}, {SC_ALT, KEY_MAIN, 9},
    {SC_CTRL, KEY_EXT, 18}, {SC_ALT, KEY_EXT, 19},
};
constexpr uint8_t BIOS_FLAG_KEYS = sizeof bios_flag_keys / sizeof bios_flag_keys[0];

// The BIOS is getting the keyboard: the extras' part (kbevent.cpp, when
// linked); without them there is nothing to do (an empty call costs fewer
// bytes than a test of a weak reference).
extern "C" void kb_events_give_back(bool) {}

// prefix: the BIOS's E0h/E1h flags (40:96h bits 1 and 0) say whether the last
// byte the handler took was that prefix. From exclusive mode, what the BIOS
// had there is from before kb_install (an E0h it took just before the hook,
// whose key came to the handler); at a hard abort in chaining mode it had
// the chord's E0h and not its DEL. Either would make it take the next key for
// a grey one.
static inline __attribute__((always_inline)) void set_bios_flags(bool from_table, bool ctrl_alt,
                                                                 bool prefix)
{
    const uint16_t irq = irq_save();
    uint32_t set = 0;
    const uint8_t n = !from_table ? 0 : ctrl_alt ? BIOS_FLAG_KEYS : BIOS_FLAG_KEYS - 6;
    for (uint8_t i = 0; i < n; ++i)
        if (key_bits(bios_flag_keys[i].index) & bios_flag_keys[i].bits)
            set |= (uint32_t)1 << bios_flag_keys[i].bit;
    uint8_t keep96 = 0xF3;
    if (prefix) {
        keep96 = 0xF0;
        if (kb_byte == 0xE0)  // every byte taken, E0h too (kb_take)
            set |= (uint32_t)0x02 << 16;
        else if (kb_byte == 0xE1)
            set |= (uint32_t)0x01 << 16;
    }
    // Kept: the lock states and INSERT mode; the SysReq and pause bits; the
    // keyboard-type bits; the E0h/E1h bits but for prefix.
    bda_modify(BDA_SHIFTS, from_table ? 0xF0 : 0xF3, (uint8_t)set);
    bda_modify(BDA_SHIFTS2, from_table ? 0x0C : 0xFC, (uint8_t)(set >> 8));
    bda_modify(BDA_KBD_STATE, keep96, (uint8_t)(set >> 16));
    irq_restore(irq);
}

void __attribute__((noinline)) kb_bios_flags(bool from_table, bool ctrl_alt)
{
    set_bios_flags(from_table, ctrl_alt, true);
    kb_events_give_back(from_table);
}

// The flags alone, for a byte the filter kept in chaining mode: the BIOS has
// had the keyboard all along, so the commands go on (kb_events_give_back would
// poll a command's answers inside the handler and leave the lights of a lock
// toggled in chaining mode due). Linked with kb_keep only.
void kb_bios_flags_kept(void) { set_bios_flags(true, true, false); }

INTERRUPT_HANDLER(kb_isr) { kb_handle<nullptr>(); }

// The handler kb_install hooks: the largest the program has linked, since it
// linked the operations that need it (kbparts.h).
static far_ptr kb_handler(void)
{
#ifdef PLATFORM_DOS
    // The entry's offset chosen, then made far once.
    const char *const e = kb_isr_commands_entry ? kb_isr_commands_entry
                          : kb_isr_events_entry  ? kb_isr_events_entry
                                                 : kb_isr_entry;
    return make_far(code_seg(), (uint16_t)(uintptr_t)e);
#else
    return KB_LINKED(kb_isr_commands) ? INTERRUPT_ADDR(kb_isr_commands)
           : KB_LINKED(kb_isr_events) ? INTERRUPT_ADDR(kb_isr_events)
                                      : INTERRUPT_ADDR(kb_isr);
#endif
}

// Vector 9's record for the runtime's way out (platform/common/hooks.cpp).
static struct vector_hook kb_hook;


extern "C" void kb_install(int16_t chain, kb_callback_t callback)
{
    if (refused_in_interrupt("kb_install"))
        return;
    // From exclusive to chaining mode while hooked: the BIOS sees bytes again
    // from here on, so it first gets the SHIFT state it missed.
    if (chain && !chain_to_bios && old_kbd_vector.whole != 0)
        kb_bios_flags(true, true);
    const bool from_bios = chain_to_bios || old_kbd_vector.whole == 0;
    hard_abort = 0;
    chain_to_bios = chain;
    // The handler never sees a half-stored pointer or a flag that disagrees
    // with it.
    const uint16_t f = irq_save();
    user_callback.w.seg = far_seg(callback);
    user_callback.w.off = far_off(callback);
    callback_enabled = callback != 0;
    irq_restore(f);
    // Entry by entry, in this order, while the handler may record bytes.
    volatile key_state_t *const latch = key_latch, *const down = key_down;
    for (uint16_t i = 0; i < 128; ++i) {
        latch[i] = 0;
        down[i] = 0;
    }
    if (kb_events_reset)  // the program has the event queue (kbevent.cpp)
        kb_events_reset((uint8_t)((old_kbd_vector.whole != 0 ? RESET_HOOKED : 0) |
                                  (from_bios ? RESET_FROM_BIOS : 0)));
    if (old_kbd_vector.whole != 0)
        return;
    const far_ptr isr = kb_handler();
    kb_keeping = 0;  // what kb_keep asked for before the chord
    hook_vector(&kb_hook, 9, isr, &old_kbd_vector);
    kb_intercept_count = 0;
    kb_hook15();
}

extern "C" void kb_remove(void)
{
    if (refused_in_interrupt("kb_remove"))
        return;
    // One indivisible read: a hard abort may null the saved vector at any
    // moment, and whatever it restored is this same value.
    const uint16_t f = irq_save();
    const far_ptr prev = old_kbd_vector.whole;
    if (prev == 0) {
        irq_restore(f);
        // After the chord, which wrote vector 9 back itself: a newer hook
        // that chains to the handler is re-pointed past it.
        hook_remove(&kb_hook);
        kb_unhook15();
        return;
    }
    // In exclusive mode the BIOS missed every byte: its SHIFT, CTRL and ALT
    // flags are set to what the handler saw, and the handler leaves the chain
    // before another byte can come (DOS may enable interrupts inside its
    // call, after which the BIOS sees the bytes itself): vector 9 written
    // back, or a newer hook that chains to it re-pointed past it.
    if (!chain_to_bios)
        kb_bios_flags(true, true);
    hook_remove(&kb_hook);
    irq_restore(f);
    old_kbd_vector.w.seg = 0;
    old_kbd_vector.w.off = 0;
    kb_unhook15();
}

// The runtime's way out (way_out, interrupts off): the library's state as
// kb_remove leaves it; the runtime then writes vectors 9 and 15h back from
// the records, newest first, with the program's.
extern "C" void kb_way_out(void)
{
    if (old_kbd_vector.whole != 0 && !chain_to_bios)
        kb_bios_flags(true, true);
    old_kbd_vector.w.seg = 0;
    old_kbd_vector.w.off = 0;
    kb_unhook15_way_out();
}

// A query's clearing of a latch: the whole byte in the extended variant,
// KEY_MAIN alone in the basic one.
static inline __attribute__((always_inline)) void clear_latch(uint16_t i)
{
#if KBISR_EXTENDED
    key_latch[i] = 0;
#else
    key_latch[i] &= (key_state_t)~KEY_MAIN;
#endif
}

// Read and clear as one step with respect to the handler.
static inline key_state_t take(uint16_t i, bool with_latch)
{
    const uint16_t f = irq_save();
    key_state_t r = key_down[i];
    if (with_latch)
        r |= key_latch[i];
    clear_latch(i);
    irq_restore(f);
    return r;
}

// The widening of key_state_t gives the variant's result: sign-extended in
// the basic variant, zero-extended in the extended one.
extern "C" int16_t kb_pressed(int16_t scan) { return take(scan & 0x7F, true); }
extern "C" int16_t kb_down(int16_t scan) { return take(scan & 0x7F, false); }

// The latch alone, read and cleared as the queries do.
extern "C" int16_t kb_latched(int16_t scan)
{
    const uint16_t i = scan & 0x7F;
    const uint16_t f = irq_save();
    const key_state_t r = key_latch[i];
    clear_latch(i);
    irq_restore(f);
    return r;
}
extern "C" int16_t kb_aborted(void) { return hard_abort; }
