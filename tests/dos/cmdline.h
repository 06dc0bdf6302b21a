// The first character of the command line (PSP offset 80h), or 0: the test
// programs of ours take one letter that picks what they do.
#ifndef TESTS_DOS_CMDLINE_H
#define TESTS_DOS_CMDLINE_H

#include <stdint.h>

static inline uint8_t psp_byte(uint16_t off)
{
    uint8_t v;
    asm volatile("movb (%k1), %0" : "=q"(v) : "r"((uint32_t)off) : "memory");
    return v;
}

static inline char command_letter(void)
{
    const uint8_t len = psp_byte(0x80);
    for (uint16_t i = 1; i <= len; ++i)
        if (psp_byte((uint16_t)(0x80 + i)) != ' ')
            return (char)psp_byte((uint16_t)(0x80 + i));
    return 0;
}

#endif
