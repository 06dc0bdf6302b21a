// A tune in the background (platform/speaker.h): a callback of the timer's
// at 100 Hz counts each note's ticks down and sets the next one on channel 2.
#include "../speaker.h"
#include "../hw.h"
#include "../timer.h"

enum { TICK_MS = 10 };

static const struct speaker_note *volatile tune_start, *volatile tune_next;
static volatile uint16_t ticks_left;
static volatile uint8_t tune_repeat;
static volatile int16_t tune_id = -1;

// The next note on, or the end: 0 when the tune has ended.
static int next_note(void)
{
    const struct speaker_note *n = tune_next;
    if (!n->ms) {
        if (!tune_repeat || n == tune_start)
            return 0;
        n = tune_start;
    }
    tune_next = n + 1;
    ticks_left = n->ms < TICK_MS ? 1 : (uint16_t)(n->ms / TICK_MS);
    speaker_tone(n->hz);
    return 1;
}

FAR_FUNCTION(tune_tick)
{
    if (--ticks_left)
        return;
    if (!next_note()) {
        speaker_off();
        timer_remove(tune_id);
        tune_id = -1;
    }
}

extern "C" void speaker_stop(void)
{
    const uint16_t f = irq_save();
    if (tune_id >= 0) {
        timer_remove(tune_id);
        tune_id = -1;
    }
    speaker_off();
    irq_restore(f);
}

extern "C" int16_t speaker_play(const struct speaker_note *tune, int16_t repeat)
{
    if (refused_in_interrupt("speaker_play"))
        return -1;
    speaker_stop();
    tune_start = tune_next = tune;
    tune_repeat = repeat != 0;
    const uint16_t f = irq_save();
    if (!next_note()) {
        irq_restore(f);
        return 0;
    }
    irq_restore(f);
    const int16_t id = timer_add_hz(1000 / TICK_MS, FAR_ADDR(tune_tick));
    if (id < 0) {
        speaker_off();
        return -1;
    }
    tune_id = id;
    return 0;
}

extern "C" int16_t speaker_playing(void) { return tune_id >= 0; }
