// A first program with the keyboard library: names each arrow key pressed,
// counts every keyboard byte in a callback and the timer's ticks in a handler
// of its own, and ends on ESC, or on CTRL+ALT+DEL or CTRL+ALT+ESC (status 1),
// with the counts. It never calls kb_remove nor gives the timer vector back:
// the runtime does both on every way out (return from main, exit).
#include "kbisr/kbisr.h"
#include "platform/console.h"
#include "platform/hw.h"

static volatile uint16_t bytes;  // written inside the keyboard interrupt
static volatile uint32_t ticks;  // written inside the timer interrupt
static far_ptr bios_tick;

// Both run inside an interrupt: no DOS, BIOS or stream calls here (they
// would be refused, and named when the program ends).
FAR_FUNCTION(count_byte) { bytes = bytes + 1; }

INTERRUPT_HANDLER(count_tick)  // int 1Ch, called by the BIOS 18.2 times a second
{
    ticks = ticks + 1;
    chain_to_handler(bios_tick);
}

static const struct {
    int16_t scan;
    const char *name;
} arrows[] = {{SC_UP, "up"}, {SC_DOWN, "down"}, {SC_LEFT, "left"}, {SC_RIGHT, "right"}};

int main()
{
    puts("Arrow keys are named here; ESC ends.");
    bios_tick = hook_interrupt(0x1C, INTERRUPT_ADDR(count_tick));
    kb_install(0, FAR_ADDR(count_byte));  // exclusive mode: DOS sees no keys
    // A pass every 10 ms; the arrows first, so that every one pressed before
    // the end is named.
    for (;;) {
        for (const auto &a : arrows)
            if (kb_pressed(a.scan))
                puts(a.name);
        if (kb_aborted() || kb_pressed(SC_ESC))
            break;
        delay(10);
    }
    const int16_t aborted = kb_aborted();
    // 54,925 microseconds a tick: more than 16 bits after a second or two.
    printf("%s after %u keyboard bytes and %ld us\n", aborted ? "hard abort" : "ESC", bytes,
           (long)(ticks * 54925u));
    exit(aborted);
}
