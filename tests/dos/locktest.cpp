// Lock keys and letters together in exclusive mode, with the program writing
// to the console after every event, as a program that shows what it reads
// does: DOS's console output reaches the BIOS's int 16h, and a BIOS whose
// light bits differ from its lock flags sends the lights from there itself,
// taking the next key byte for the keyboard's answer. Until ESC.
// Report: a line per event ("M 1E", "B 3A"), then "keys made N released N
// held [KK ...] unmatched N" (releases without their make) and "locks LL
// bios LL" (kb_mods' lock states and 40:97h's light bits at the KB_ places).
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"

static uint8_t held[16];  // by key number: held by the events

int main()
{
    kb_install(0, 0);
    uint16_t made = 0, released = 0, unmatched = 0;
    kb_event_t e;
    while (kb_wait(&e)) {
        if (e.key >= 0x80)
            continue;  // the E0h keys: not typed here
        uint8_t *const h = &held[e.key >> 3];
        const uint8_t bit = (uint8_t)(1u << (e.key & 7));
        if (e.flags & KB_BREAK) {
            ++released;
            if (!(*h & bit))
                ++unmatched;
            *h &= (uint8_t)~bit;
        } else if (!(e.flags & KB_REPEAT)) {
            if (e.key == SC_ESC)
                break;
            ++made;
            *h |= bit;
        }
        printf("%c %02X\n", e.flags & KB_BREAK ? 'B' : 'M', e.key);
    }
    const uint16_t locks = (uint16_t)(kb_mods() & (KB_SCROLL | KB_NUM | KB_CAPS));
    kb_remove();
    printf("keys made %u released %u held", made, released);
    for (uint16_t k = 0; k < 128; ++k)
        if (held[k >> 3] & (1u << (k & 7)))
            printf(" %02X", k);
    printf(" unmatched %u\n", unmatched);
    printf("locks %02X bios %02X\n", locks, (uint16_t)((peekb(0x40, 0x97) & 0x07) << 4));
    return 0;
}
