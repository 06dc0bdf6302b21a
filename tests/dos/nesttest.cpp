// A program as a user writes it: a timer handler of its own next to the
// keyboard handler, a callback, and no kb_remove (the runtime gives every
// vector back). NESTTEST MODE TIMER [END]
//   MODE  c chaining, x exclusive
//   TIMER k int 8 at 1 kHz, t int 8 at 10 kHz (both reprogram the PIT and
//         pass every 65536 clocks on to the BIOS's handler), n int 1Ch at the
//         BIOS's 18.2 Hz (which SeaBIOS calls on a stack of its own), 0 none
//   END   r return from main (default), e exit(3) from a function, p the
//         callback also calls printf and kb_event, which are refused
// The callback records every byte in a ring; with a fast timer it waits for
// the timer's next entry on every break code, with int 1Ch on each release of
// A (at most a few hundred ms), so timer entries run inside the keyboard
// handler. (Waiting on a break, with the next key typed well after it, keeps
// the wait from costing a byte: in chaining mode the BIOS reads port 60h
// again after the callback, and a keyboard controller hands it the next
// queued byte soon after the first read.) The
// main loop keeps calling DOS (kbhit, getch), so the keyboard interrupt often
// comes while DOS runs on a stack of its own. It ends on the chord (or ESC),
// then prints:
//   "bytes N" and the bytes in hex, 16 to a line; "timer N nested N" (timer
//   entries, and those that came inside the keyboard handler); "stack N"
//   (bytes of isr_stack ever used); "end abort|esc".
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"
#include "pitrate.h"

static char mode, timer, ending;

static volatile uint16_t timer_entries, timer_nested;
static volatile uint8_t in_keyboard;
static far_ptr old_timer;
static uint32_t pit_divisor, pit_acc;


static void pit_back(void) { pit_rate(0); }  // 65536: the BIOS's 18.2 Hz

INTERRUPT_HANDLER(fast_timer)
{
    timer_entries = (uint16_t)(timer_entries + 1);
    if (in_keyboard)
        timer_nested = (uint16_t)(timer_nested + 1);
    pit_acc += pit_divisor;
    if (pit_acc >= 0x10000) {
        pit_acc -= 0x10000;
        chain_to_handler(old_timer);
    }
    outb(0x20, 0x20);
}

INTERRUPT_HANDLER(tick_1c)
{
    timer_entries = (uint16_t)(timer_entries + 1);
    if (in_keyboard)
        timer_nested = (uint16_t)(timer_nested + 1);
    chain_to_handler(old_timer);
}

static uint8_t ring[1024];
static volatile uint16_t ring_head, ring_tail;
static volatile uint16_t refusals_seen;

FAR_FUNCTION(record)
{
    in_keyboard = 1;
    const uint8_t b = kb_byte;
    const uint16_t h = ring_head;
    if ((uint16_t)(h - ring_tail) < sizeof ring) {
        ring[h % sizeof ring] = b;
        ring_head = (uint16_t)(h + 1);
    }
    if (timer != '0' && (b & 0x80) && (timer != 'n' || b == 0x9E)) {
        const uint16_t t = timer_entries;
        for (uint32_t spins = 0; timer_entries == t && spins < 30000000; ++spins) {
        }
    }
    if (ending == 'p') {
        kb_event_t ev;
        if (printf("x") < 0 && !kb_event(&ev))
            refusals_seen = (uint16_t)(refusals_seen + 1);
    }
    in_keyboard = 0;
}

static uint16_t bytes_shown;

static void show_bytes(void)
{
    while (ring_tail != ring_head) {
        printf("%s%02X", bytes_shown % 16 ? " " : bytes_shown ? "\n" : "", ring[ring_tail % sizeof ring]);
        ring_tail = (uint16_t)(ring_tail + 1);
        ++bytes_shown;
    }
}

static int finish(int16_t aborted)
{
    show_bytes();
    printf("\nbytes %u\n", bytes_shown);
    printf("timer %u nested %u\n", timer_entries, timer_nested);
    uint16_t used = ISR_STACK_SIZE;
    for (uint16_t i = 0; i < ISR_STACK_SIZE && isr_stack[i] == 0xA5; ++i)
        --used;
    printf("stack %u\n", used);
    if (ending == 'p')
        printf("refusals seen %u\n", refusals_seen);
    printf("end %s\n", aborted ? "abort" : "esc");
    return aborted ? 1 : 0;
}

static void leave(int16_t aborted) { exit(3 + finish(aborted)); }

int main()
{
    const uint8_t len = psp_byte(0x80);
    char arg[3] = {0, 0, 'r'};
    for (uint16_t i = 1, n = 0; i <= len && n < 3; ++i)
        if (psp_byte((uint16_t)(0x80 + i)) != ' ')
            arg[n++] = (char)psp_byte((uint16_t)(0x80 + i));
    mode = arg[0], timer = arg[1], ending = arg[2];
    if ((mode != 'c' && mode != 'x') || (timer != 'k' && timer != 't' && timer != 'n' && timer != '0') ||
        (ending != 'r' && ending != 'e' && ending != 'p')) {
        fputs("usage: NESTTEST c|x k|t|n|0 [r|e|p]\n", stderr);
        return 2;
    }
    for (uint16_t i = 0; i < ISR_STACK_SIZE; ++i)
        isr_stack[i] = 0xA5;
    if (timer == 'k' || timer == 't') {
        pit_divisor = timer == 'k' ? 1193 : 119;
        old_timer = hook_interrupt(8, INTERRUPT_ADDR(fast_timer));
        atexit(pit_back);
        pit_rate((uint16_t)pit_divisor);
    } else if (timer == 'n') {
        old_timer = hook_interrupt(0x1C, INTERRUPT_ADDR(tick_1c));
    }
    kb_install(mode == 'c', FAR_ADDR(record));
    while (!kb_aborted() && !kb_pressed(SC_ESC)) {
        while (kbhit())
            getch();
        show_bytes();
    }
    const int16_t aborted = kb_aborted();
    // No kb_remove, no unhook: the runtime's way out gives both back.
    if (ending == 'e')
        leave(aborted);
    return finish(aborted);
}
