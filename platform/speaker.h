// The PC speaker: a square wave from PIT channel 2, gated through port 61h.
// DOS only. A program that calls any of these functions has the speaker
// switched off on every way out through the runtime (return from main, exit,
// a critical error's Abort), as its vectors are given back.
#ifndef PLATFORM_SPEAKER_H
#define PLATFORM_SPEAKER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A tone of about hz Hz (the PIT's 1193182 Hz divided by a whole number:
// 19 Hz up to 596591 Hz; below 19 the lowest, 0 is speaker_off) until the
// next speaker_tone or speaker_off. Port 61h's bits 0 (channel 2's gate) and
// 1 (the speaker's data) set, the others kept.
void speaker_tone(uint32_t hz);
// Bits 0 and 1 of port 61h cleared: silence.
void speaker_off(void);

// A tune played in the background from the timer (platform/timer.h), while
// the program goes on: notes of `hz` (0: a rest) held for `ms` milliseconds
// (in steps of 10 ms, rounded down, 10 at least), ended by a note of 0 ms.
struct speaker_note {
    uint16_t hz;
    uint16_t ms;
};
// Starts the tune (the one playing, if any, stops); `repeat` non-zero plays
// it again from its start after its end, until speaker_stop. The notes stay
// the program's: they are read as they are played. Returns 0, or -1 (no
// timer slot free, inside an interrupt). One callback of the timer's at
// 100 Hz while it plays; none afterwards.
int16_t speaker_play(const struct speaker_note *tune, int16_t repeat);
// Stops the tune now, the speaker silent; nothing when none plays.
void speaker_stop(void);
// Non-zero while a tune plays.
int16_t speaker_playing(void);

#ifdef __cplusplus
}
#endif

#endif
