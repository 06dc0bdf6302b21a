#include "../../platform/console.h"
int main()
{
    puts("hello\nworld");
    printf("%ld %X|%5d|%-4u|%04x|%q\n", -123456L, 0xBEEFu, -42, 7u, 0x2a);
    return 7;
}
