// Prints the interrupt 9 vector: "VEC9 SSSS:OOOO", then one line
// "VEC NN SSSS:OOOO" for each vector NN (hex) given on the command line. The
// end-to-end tests run it before and after a program to see that the program
// gave the vectors back.
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

static int hex_digit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

int main()
{
    far_ptr v = getvect(9);
    printf("VEC9 %04X:%04X\n", far_seg(v), far_off(v));
    const uint8_t len = psp_byte(0x80);
    uint16_t n = 0, digits = 0;
    for (uint16_t i = 1; i <= len + 1; ++i) {
        const int d = i <= len ? hex_digit(psp_byte((uint16_t)(0x80 + i))) : -1;
        if (d >= 0) {
            n = (uint16_t)(n * 16 + d);
            ++digits;
        } else if (digits) {
            v = getvect((uint8_t)n);
            printf("VEC %02X %04X:%04X\n", n & 0xFF, far_seg(v), far_off(v));
            n = digits = 0;
        }
    }
    return 0;
}
