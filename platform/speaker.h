// The PC speaker: a square wave from PIT channel 2, gated through port 61h.
// DOS only. A program that calls either function has the speaker switched
// off on every way out through the runtime (return from main, exit, a
// critical error's Abort), as its vectors are given back.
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

#ifdef __cplusplus
}
#endif

#endif
