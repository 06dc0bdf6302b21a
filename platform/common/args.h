// The program's arguments and environment, as DOS leaves them: the command
// tail (PSP:80h, a length byte and the text up to a CR) and the environment
// block (its segment at PSP:2Ch): "NAME=value" strings, each ending in a
// zero byte, an empty one after the last, then (DOS 3 and later) a word
// count of further strings, 1, and the program's path.
#ifndef PLATFORM_COMMON_ARGS_H
#define PLATFORM_COMMON_ARGS_H

#include <stdint.h>

// Splits the text at s (ending in a zero byte) into arguments, in place:
// the arguments, each ending in a zero byte, one after the other from s on,
// their addresses in argv[0], argv[1] ... (room for one an argument: at
// most (length + 1) / 2); returns how many. Spaces and tabs separate arguments; a double quote
// begins or ends a part where they do not (the quotes themselves are
// removed, so "" is an empty argument and a"b c"d is one, ab cd); a quote
// left open runs to the end. A backslash is an ordinary character (DOS
// paths end in one): there is no way to pass a double quote itself.
int args_split(char *s, char **argv);

// Whether a and b are the same character, letters in either case alike.
static inline bool env_same(uint8_t a, uint8_t b)
{
    return a == b || ((a | 0x20) == (b | 0x20) && (uint8_t)((a | 0x20) - 'a') < 26);
}

// The environment block is read through byte(offset); scans stop at 32 KB,
// the most DOS gives it.
enum { ENV_MAX = 0x8000 };

// The offset of the value of the variable `name` (letters compared without
// regard to case), or -1 when there is none (or name is empty or holds "=").
template <class Byte>
int32_t env_find(Byte byte, const char *name)
{
    if (!*name)
        return -1;
    for (uint16_t off = 0; off < ENV_MAX && byte(off);) {
        uint16_t i = 0;
        while (name[i] && name[i] != '=' && env_same(byte((uint16_t)(off + i)), (uint8_t)name[i]))
            ++i;
        if (!name[i] && byte((uint16_t)(off + i)) == '=')
            return off + i + 1;
        while (off < ENV_MAX && byte(off++))
            ;
    }
    return -1;
}

#endif
