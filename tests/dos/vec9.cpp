// Prints the interrupt 9 vector: "VEC9 SSSS:OOOO". The end-to-end tests run it
// before and after a program to see that the program gave the vector back.
#include "../../platform/console.h"
#include "../../platform/hw.h"

int main()
{
    const far_ptr v = getvect(9);
    printf("VEC9 %04X:%04X\n", far_seg(v), far_off(v));
    return 0;
}
