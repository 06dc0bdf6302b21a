// A model of what the library makes of a keyboard byte stream: the events,
// the modifiers and the locks, written apart from the library (one switch over
// the whole byte, no tables, no queue) so that the host tests and the fuzz
// target can hold the library to it.
#ifndef TESTS_HOST_EVENT_MODEL_H
#define TESTS_HOST_EVENT_MODEL_H

#include <stdint.h>
#include "kbisr/kbisr.h"

struct model_event {
    bool some;  // false: the byte makes no event
    uint8_t key, flags, mods;
};

// The handler's side: the prefix state, the modifiers and the locks, and
// what each byte stands for (the repeat flag is the reader's).
struct isr_model {
    enum { NONE, E0, E1, E1_1D } pre = NONE;
    uint16_t sides = 0;      // KB_LSHIFT ... KB_RALT, KB_LWIN, KB_RWIN, KB_MENU
    uint16_t locks = 0;      // KB_SCROLL, KB_NUM, KB_CAPS
    uint16_t lock_keys = 0;  // the lock keys held, as their lock bits

    uint16_t mods() const
    {
        uint16_t m = (uint16_t)(sides | locks);
        if (sides & (KB_LSHIFT | KB_RSHIFT))
            m |= KB_SHIFT;
        if (sides & (KB_LCTRL | KB_RCTRL))
            m |= KB_CTRL;
        if (sides & (KB_LALT | KB_RALT))
            m |= KB_ALT;
        if (sides & (KB_LWIN | KB_RWIN))
            m |= KB_WIN;
        return m;
    }
    uint8_t event_mods() const
    {
        return (uint8_t)(mods() & (KB_SHIFT | KB_CTRL | KB_ALT | KB_NUM | KB_CAPS));
    }

    // The modifiers and locks as the BIOS flags at install give them.
    void from_bios(uint8_t b17, uint8_t b18, uint8_t b96)
    {
        sides = locks = lock_keys = 0;
        if (b17 & 0x01) sides |= KB_RSHIFT;
        if (b17 & 0x02) sides |= KB_LSHIFT;
        if (b18 & 0x01) sides |= KB_LCTRL;
        if (b18 & 0x02) sides |= KB_LALT;
        if (b96 & 0x04) sides |= KB_RCTRL;
        if (b96 & 0x08) sides |= KB_RALT;
        locks = b17 & 0x70;
        lock_keys = b18 & 0x70;
        pre = NONE;
    }

    // The event a byte stands for, without KB_REPEAT.
    model_event decode(uint8_t b)
    {
        model_event none{false, 0, 0, 0};
        switch (b) {
        case 0xFA: case 0xFE: case 0xEE:
            return none;  // replies: the prefix state stays
        case 0xE0:
            pre = E0;
            return none;
        case 0xE1:
            pre = E1;
            return none;
        }
        const auto p = pre;
        pre = NONE;
        const uint8_t code = b & 0x7F;
        const bool up = (b & 0x80) != 0;
        uint8_t key;
        uint8_t flags = up ? KB_BREAK : 0;
        if (p == E1 && code == 0x1D) {
            pre = E1_1D;
            return none;
        }
        if (p == E1_1D && code == 0x45) {
            key = SC_PAUSE;
        } else {
            if (b == 0x00 || b == 0xFF)
                return none;
            if (p == E0 && (code == 0x2A || code == 0x36))
                return none;  // fake SHIFTs
            key = p == E0 ? (uint8_t)(code | 0x80) : code;
            if (p == E0)
                flags |= KB_E0;
            uint16_t side = 0, lock = 0;
            switch (key) {
            case SC_LSHIFT: side = KB_LSHIFT; break;
            case SC_RSHIFT: side = KB_RSHIFT; break;
            case SC_LCTRL: side = KB_LCTRL; break;
            case SC_RCTRL: side = KB_RCTRL; break;
            case SC_LALT: side = KB_LALT; break;
            case SC_RALT: side = KB_RALT; break;
            case SC_LWIN: side = KB_LWIN; break;
            case SC_RWIN: side = KB_RWIN; break;
            case SC_MENU: side = KB_MENU; break;
            case SC_CAPSLOCK: lock = KB_CAPS; break;
            case SC_NUMLOCK: lock = KB_NUM; break;
            case SC_SCROLLLOCK: lock = KB_SCROLL; break;
            }
            if (up) {
                sides &= (uint16_t)~side;
                lock_keys &= (uint16_t)~lock;
            } else {
                sides |= side;
                if (lock && !(lock_keys & lock))
                    locks ^= lock;
                lock_keys |= lock;
            }
        }
        return {true, key, flags, event_mods()};
    }
};

// Both sides with nothing lost between them: a key's make while the events
// so far leave it held is a repeat.
struct event_model : isr_model {
    bool held[256] = {};

    model_event byte(uint8_t b)
    {
        model_event e = decode(b);
        if (!e.some)
            return e;
        const bool up = (e.flags & KB_BREAK) != 0;
        if (!up && held[e.key])
            e.flags |= KB_REPEAT;
        held[e.key] = !up;
        return e;
    }
};

#endif
