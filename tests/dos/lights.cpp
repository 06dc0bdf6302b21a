// The keyboard's lights and typematic rate from the library, in exclusive
// mode, until ESC (or the chord). One letter picks what is shown:
//   l        the lights follow the locks: after each lock key's release, once
//            the lights are no longer pending (at most 500 ms), a line
//            "lock KK leds XX locks XX bios XX" (kb_leds, the lock states of
//            kb_mods, 40:97h bits 0-2 at the KB_ places);
//   n        the same, but the lights are sent the old way, by the program's
//            callback at each lock key's make (EDh, then the mask, not
//            waiting for anything): what the library avoids;
//   r D P    kb_set_repeat(D, P), then the repeats of A held are timed;
//   R D P    the same, and the program returns from main without kb_remove
//            (the runtime's way out gives the keyboard back);
//   m        A's repeats timed, the rate left as it is;
//   o        repeats off (kb_set_repeat(0, 0)), A's makes counted.
// Report lines: "start ..." and "end ... failures N" as a lock line; "keys
// made N released N held [XX ...] unmatched N" (keys left held by the events,
// releases without their make); for r, m, o "a makes N first MS gap MS" (the
// first repeat's delay after the make and the mean time between repeats, in
// milliseconds of the PIT); last "after failures N", the commands given up
// once kb_remove has put the usual rate back.
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

// Milliseconds from PIT channel 0 as the BIOS left it (mode 3 steps by 2 per
// clock, mode 2 by 1), for a caller that reads it at least every 27 ms.
static uint16_t pit_steps = 1, pit_prev;
static uint32_t pit_total;

static uint16_t pit_count(void)
{
    const uint16_t f = irq_save();
    outb(0x43, 0x00);
    const uint16_t lo = inb(0x40);
    const uint16_t hi = inb(0x40);
    irq_restore(f);
    return (uint16_t)(lo | (hi << 8));
}

static void clock_start(void)
{
    const uint16_t f = irq_save();
    outb(0x43, 0xE2);
    const uint8_t status = inb(0x40);
    irq_restore(f);
    pit_steps = (status & 0x06) == 0x06 ? 2 : 1;
    pit_prev = pit_count();
}

static uint32_t now_ms(void)
{
    const uint16_t c = pit_count();
    pit_total += (uint16_t)(pit_prev - c);
    pit_prev = c;
    return pit_total / (1193u * pit_steps);
}

static uint16_t lock_bits(void) { return (uint16_t)(kb_mods() & (KB_SCROLL | KB_NUM | KB_CAPS)); }
static uint16_t bios_lights(void) { return (uint16_t)((peekb(0x40, 0x97) & 0x07) << 4); }

static void lock_line(const char *what, uint16_t key)
{
    // The lights go out at the release; their answers come soon after.
    const uint32_t until = now_ms() + 500;
    while ((kb_leds() & KB_LEDS_PENDING) && now_ms() < until) {
    }
    if (key)
        printf("%s %02X leds %02X locks %02X bios %02X\n", what, key, kb_leds(), lock_bits(), bios_lights());
    else
        printf("%s leds %02X locks %02X bios %02X", what, kb_leds(), lock_bits(), bios_lights());
}

// The old way: the program's callback sends the lights at a lock key's make.
static volatile uint8_t naive_leds;
FAR_FUNCTION(send_lights_at_once)
{
    const uint8_t b = kb_byte;
    const uint8_t bit = b == 0x3A ? 4 : b == 0x45 ? 2 : b == 0x46 ? 1 : 0;
    if (!bit)
        return;
    naive_leds ^= bit;
    outb(0x60, 0xED);
    outb(0x60, naive_leds);
}

// The two decimal numbers after the mode letter.
static void command_numbers(uint16_t *a, uint16_t *b)
{
    const uint16_t end = (uint16_t)(0x81 + psp_byte(0x80));
    uint16_t i = 0x81, *out[2] = {a, b};
    while (i < end && psp_byte(i) == ' ')
        ++i;
    ++i;  // the mode letter
    for (uint16_t n = 0; n < 2; ++n) {
        while (i < end && psp_byte(i) == ' ')
            ++i;
        uint16_t v = 0;
        while (i < end && psp_byte(i) >= '0' && psp_byte(i) <= '9')
            v = (uint16_t)(v * 10 + (psp_byte(i++) - '0'));
        *out[n] = v;
    }
}

static uint8_t held[16];  // by key number, bit per key: held by the events

int main()
{
    const char mode = command_letter();
    clock_start();
    if (mode == 'o')
        kb_set_repeat(0, 0);
    naive_leds = (uint8_t)(peekb(0x40, 0x97) & 0x07);
    kb_install(0, mode == 'n' ? FAR_ADDR(send_lights_at_once) : 0);
    if (mode == 'r' || mode == 'R') {
        uint16_t d = 0, p = 0;
        command_numbers(&d, &p);
        printf("rate %02X\n", (uint16_t)kb_set_repeat(d, p) & 0xFF);
    }
    lock_line("start", 0);
    printf("\n");
    uint16_t made = 0, released = 0, unmatched = 0, a_makes = 0;
    uint32_t a_first = 0, a_second = 0, a_last = 0;
    for (;;) {
        if (kb_aborted())
            break;
        kb_event_t ev;
        if (!kb_event(&ev)) {
            now_ms();
            continue;
        }
        const uint32_t t = now_ms();
        const uint8_t bit = (uint8_t)(1u << (ev.key & 7));
        uint8_t *const h = &held[(ev.key >> 3) & 15];
        if (ev.key >= 0x80)
            continue;  // E0h keys, Pause: not typed by these tests
        if (ev.flags & KB_BREAK) {
            ++released;
            if (!(*h & bit))
                ++unmatched;
            *h &= (uint8_t)~bit;
            if ((mode == 'l' || mode == 'n') && (ev.key == 0x3A || ev.key == 0x45 || ev.key == 0x46))
                lock_line("lock", ev.key);
        } else {
            if (ev.key == SC_ESC)
                break;
            if (!(ev.flags & KB_REPEAT))
                ++made;
            *h |= bit;
            if (ev.key == 0x1E) {
                ++a_makes;
                if (a_makes == 1)
                    a_first = t;
                else if (a_makes == 2)
                    a_second = t;
                a_last = t;
            }
        }
    }
    lock_line("end", 0);
    printf(" failures %u\n", kb_command_failures());
    printf("keys made %u released %u held", made, released);
    for (uint16_t k = 0; k < 128; ++k)
        if (held[k >> 3] & (1u << (k & 7)))
            printf(" %02X", k);
    printf(" unmatched %u\n", unmatched);
    if (mode == 'r' || mode == 'R' || mode == 'm' || mode == 'o') {
        const uint32_t first = a_makes >= 2 ? a_second - a_first : 0;
        const uint32_t gap = a_makes >= 3 ? (a_last - a_second) / (a_makes - 2) : 0;
        printf("a makes %u first %lu gap %lu\n", a_makes, (unsigned long)first, (unsigned long)gap);
    }
    if (mode == 'R')
        return 0;
    kb_remove();
    // The usual rate put back, answered (or not: a failure more).
    printf("after failures %u\n", kb_command_failures());
    return 0;
}
