// The simulated PC at power-on and the library's state as at program start
// (all zero), for the host tests' fixtures.
#ifndef TESTS_HOST_RESET_H
#define TESTS_HOST_RESET_H

#include "kbisr/kbcore.h"
#include "platform/sim/sim.h"

inline void reset_pc_and_library()
{
    sim::reset();
    hard_abort = chain_to_bios = callback_enabled = 0;
    old_kbd_vector.whole = 0;
    user_callback.whole = 0;
    kb_keeping = 0;
#if KBISR_EXTENDED
    e0_pending = 0;
#endif
    for (int i = 0; i < 128; ++i)
        key_down[i] = key_latch[i] = 0;
}

#endif
