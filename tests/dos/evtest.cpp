// Key events on the real interrupt path: their timestamps, one press once,
// the look at the next event and the wait with the processor halted.
//   x  exclusive, c  chaining: events by kb_wait (each first looked at with
//      kb_peek) until ESC or the chord; after each event kb_struck and
//      kb_latched of P are asked.
// Report lines: "events N", "press P N" (makes of P that are no repeat),
// "repeat P N", "struck P N", "latched P N", "hold P MS" (P's break time
// less its first make's), "peek differs N" (events kb_wait gave other than
// kb_peek showed), "back N" (event times smaller than the one before),
// "span MS" (last event's time less the first's), "end esc|abort", and the
// vector 9 "at end" and "after" as KBTEST prints them.
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

static void print_vector(const char *what)
{
    const far_ptr v = getvect(9);
    printf("%s %04X:%04X\n", what, far_seg(v), far_off(v));
}

int main()
{
    const char mode = command_letter();
    if (mode != 'x' && mode != 'c') {
        fputs("usage: EVTEST x|c\n", stderr);
        return 2;
    }
    print_vector("before");
    kb_install(mode == 'c', 0);
    uint32_t events = 0, press = 0, repeat = 0, struck = 0, latched = 0, differs = 0, back = 0;
    uint32_t first = 0, last = 0, p_down = 0, p_up = 0;
    bool esc = false;
    kb_event_t e, p;
    for (;;) {
        const int16_t peeked = kb_peek(&p);
        if (!kb_wait(&e))
            break;
        if (peeked && (p.key != e.key || p.flags != e.flags || p.mods != e.mods || p.time != e.time))
            ++differs;
        if (events == 0)
            first = e.time;
        else if ((int32_t)(e.time - last) < 0)
            ++back;
        last = e.time;
        ++events;
        if (e.key == SC_P) {
            if (e.flags & KB_BREAK)
                p_up = e.time;
            else if (e.flags & KB_REPEAT)
                ++repeat;
            else if (++press == 1)
                p_down = e.time;
        }
        struck += kb_struck(SC_P) != 0;
        latched += kb_latched(SC_P) != 0;
        if (e.key == SC_ESC && !(e.flags & KB_BREAK) && !kb_aborted()) {
            esc = true;
            break;
        }
    }
    const int16_t aborted = kb_aborted();
    print_vector("at end");
    kb_remove();
    print_vector("after");
    printf("events %lu\n", (unsigned long)events);
    printf("press P %lu\nrepeat P %lu\nstruck P %lu\nlatched P %lu\n", (unsigned long)press,
           (unsigned long)repeat, (unsigned long)struck, (unsigned long)latched);
    printf("hold P %ld\n", press ? (long)(p_up - p_down) : -1L);
    printf("peek differs %lu\nback %lu\nspan %lu\n", (unsigned long)differs, (unsigned long)back,
           (unsigned long)(last - first));
    printf("end %s\n", aborted ? "abort" : esc ? "esc" : "none");
    return 0;
}
