// A DOS critical error while interrupt 9 and a vector of the program's own
// are hooked, raised the way DOS raises one: for each set of actions DOS may
// allow (AH bits: 08h Fail, 10h Retry, 20h Ignore; Abort is always allowed)
// CRITERR installs the handler (chaining mode) and hooks vector 60h, calls
// interrupt 24h, and prints the action chosen ("fail", "retry", "ignore",
// "abort") and whether each vector is still hooked or was given back:
//   "allowed 38: fail, 9 hooked, 60 hooked"
// then the vector after kb_remove. The runtime fails the call where DOS allows
// it; otherwise it gives every vector back and answers Abort, on which DOS
// would end the program. DOS's own handler would ask "Abort, Retry, Ignore,
// Fail?" instead, and Abort would end the program with interrupt 9 hooked.
// (FreeDOS in QEMU gives no critical error for a missing printer or a
// write-protected disk, so the test raises it itself.)
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"

INTERRUPT_HANDLER(spare) {}

static const char *state(uint8_t n, far_ptr ours)
{
    return getvect(n) == ours ? "hooked" : "given back";
}

int main()
{
    static const char *const actions[] = {"ignore", "retry", "abort", "fail"};
    // A disk write error on drive A: (AH bit 0), error code 0 (write protect).
    static const uint8_t allowed[] = {0x38, 0x30, 0x10, 0x00};
    const far_ptr before = getvect(9);
    for (uint8_t i = 0; i < sizeof allowed; ++i) {
        kb_install(1, 0);
        const far_ptr kb = getvect(9);
        hook_interrupt(0x60, INTERRUPT_ADDR(spare));
        uint16_t ax = (uint16_t)((allowed[i] | 0x01) << 8);
        asm volatile(SWINT_BEFORE "movw $0, %%di\n\tint $0x24" SWINT_AFTER : "+a"(ax) : : "edi", "memory", "cc");
        const uint8_t al = (uint8_t)ax;
        printf("allowed %02X: %s, 9 %s, 60 %s\n", allowed[i], al < 4 ? actions[al] : "?",
               state(9, kb), state(0x60, INTERRUPT_ADDR(spare)));
        kb_remove();
        unhook_interrupt(0x60);
    }
    const far_ptr after = getvect(9);
    printf("vector 9 %s\n", after == before ? "as before" : "changed");
    return 0;
}
