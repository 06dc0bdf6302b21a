// A program that never ends, for the runner's report of where a hung program
// stands (tests/e2e/test_where.py):
//   HANGTEST c   spins with interrupts off (cli, then a jump to itself)
//   HANGTEST d   waits inside DOS for a key (int 21h function 01h) that never
//                comes, interrupts on
// The lines the test looks for are marked "where:".
#include "../../platform/console.h"
#include "cmdline.h"

static __attribute__((noinline)) void spin_with_interrupts_off(void)
{
    asm volatile("cli\n1:\tjmp 1b");  // where: spin
}

static __attribute__((noinline)) uint8_t read_key_from_dos(void)
{
    uint16_t ax = 0x0100;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");  // where: dos
    return (uint8_t)ax;
}

int main()
{
    const char mode = command_letter();
    puts("hangtest: hanging");
    if (mode == 'c')
        spin_with_interrupts_off();
    else if (mode == 'd')
        return read_key_from_dos();
    fputs("usage: HANGTEST c|d\n", stderr);
    return 2;
}
