// The filter: a callback in chaining mode keeps a byte, and the rest of its
// key's sequence, from the previous handler (the BIOS and DOS never see it).
// Linked only into a program that calls kb_keep; the handler reaches kb_kept
// through a weak reference, and only while kb_keeping is non-zero, which
// kb_keep alone makes it.
#define KBISR_FILTER_DEFINITIONS  // kb_kept is strong here
#include "kbisr.h"
#include "kbcore.h"

extern "C" void kb_keep(void)
{
    // Exclusive mode keeps every byte anyway; not hooked (or after the
    // chord), there is nothing to keep from.
    if (!chain_to_bios || old_kbd_vector.whole == 0)
        return;
    // The byte being handled, and after a prefix the bytes that complete the
    // key: E0h and the key's code; E1h and the two bytes of Pause's triple.
    const uint8_t b = kb_byte;
    const int16_t n = b == 0xE0 ? 2 : b == 0xE1 ? 3 : 1;
    const uint16_t f = irq_save();
    if (kb_keeping < n)
        kb_keeping = n;
    irq_restore(f);
}

// The handler's part, for a byte it ends itself in place of the previous
// handler: one byte fewer to keep. The BIOS has missed a byte: its SHIFT,
// CTRL and ALT flags are set from the tables, as when it gets the keyboard
// back from exclusive mode (a SHIFT released while kept would otherwise stay
// held for it). A key's code kept after an E0h or E1h the BIOS had: the
// BIOS's prefix flags (40:96h bits 0-1, where PC BIOSes keep them) are
// cleared, or it would take the next byte it gets for a key sent after the
// prefix.
void kb_kept(void)
{
    kb_keeping = (int16_t)(kb_keeping - 1);
    const uint8_t code = kb_byte;  // the byte being handled
    kb_bios_flags_kept();
    if (code != 0xE0 && code != 0xE1) {
        const uint16_t f = irq_save();  // off on the intercept's path
        bda_modify(0x96, 0xFC, 0);
        irq_restore(f);
    }
}
