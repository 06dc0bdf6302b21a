// The keyboard handler and its operations; KBISR_EXTENDED selects the variant.
#include "kbisr.h"
#include "kbstate.h"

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
}

enum : uint16_t { KBD_DATA = 0x60, PORT_B = 0x61, PIC_CMD = 0x20, EOI = 0x20 };

INTERRUPT_HANDLER(kb_isr)
{
    irq_enable();
    const uint16_t code = inb(KBD_DATA);
    kb_record(code);
    if (callback_enabled)
        call_far(user_callback.whole);
    if (kb_chord()) {
        irq_disable();
        vector_write(9, old_kbd_vector.w.seg, old_kbd_vector.w.off);
        irq_enable();
        old_kbd_vector.w.seg = 0;
        old_kbd_vector.w.off = 0;
        hard_abort = 1;
    } else if (chain_to_bios) {
        chain_to_handler(old_kbd_vector.whole);
        return;  // reached on the host only
    }
    const uint8_t v = inb(PORT_B);
    outb(PORT_B, v | 0x80);
    outb(PORT_B, v);
    outb(PIC_CMD, EOI);
}

extern "C" void kb_install(int16_t chain, kb_callback_t callback)
{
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
    if (old_kbd_vector.whole != 0)
        return;
    const far_ptr prev = getvect(9);
    old_kbd_vector.w.seg = far_seg(prev);
    old_kbd_vector.w.off = far_off(prev);
    setvect(9, INTERRUPT_ADDR(kb_isr));
}

extern "C" void kb_remove(void)
{
    // One indivisible read: a hard abort may null the saved vector at any
    // moment, and whatever it restored is this same value.
    const uint16_t f = irq_save();
    const far_ptr prev = old_kbd_vector.whole;
    irq_restore(f);
    if (prev == 0)
        return;
    setvect(9, prev);
    old_kbd_vector.w.seg = 0;
    old_kbd_vector.w.off = 0;
}

// Read and clear as one step with respect to the handler.
static inline key_state_t take(uint16_t i, bool with_latch)
{
    const uint16_t f = irq_save();
    key_state_t r = key_down[i];
    if (with_latch)
        r |= key_latch[i];
#if KBISR_EXTENDED
    key_latch[i] = 0;
#else
    key_latch[i] &= (key_state_t)~KEY_MAIN;
#endif
    irq_restore(f);
    return r;
}

// The widening of key_state_t gives the variant's result: sign-extended in
// the basic variant, zero-extended in the extended one.
extern "C" int16_t kb_pressed(int16_t scan) { return take(scan & 0x7F, true); }
extern "C" int16_t kb_down(int16_t scan) { return take(scan & 0x7F, false); }
extern "C" int16_t kb_aborted(void) { return hard_abort; }
