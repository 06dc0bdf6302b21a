// The debugger's test program (tests/e2e/test_gdb.py): main sets a global and
// a local, installs a callback that counts make codes into a global, waits for
// ESC's make and ends with the count as its exit status. The lines the test
// stops at are marked "gdb:" (the test finds them by these marks).
#include "../../kbisr/kbisr.h"
#include "../../platform/console.h"
#include "../../platform/hw.h"

volatile uint16_t magic = 0;      // main sets it to 1234
volatile uint8_t last_make = 0;   // the callback's last make code
volatile uint16_t makes = 0;      // make codes the callback saw

FAR_FUNCTION(on_key)
{
    const uint8_t b = kb_byte;  // gdb: callback
    if (b < 0x80 && b != 0xE0) {
        last_make = b;
        makes = (uint16_t)(makes + 1);
    }
}

static __attribute__((noinline)) uint16_t wait_for_esc(void)
{
    while (last_make != 0x01) {
    }
    return makes;
}

static __attribute__((noinline)) int report(uint16_t n)
{
    printf("gdbtest: %u makes\n", (unsigned)n);  // gdb: report
    puts("gdbtest: done");
    return n;
}

int main()
{
    volatile uint16_t seed = 4321;
    magic = 1234;
    kb_install(0, FAR_ADDR(on_key));  // gdb: main
    const uint16_t n = wait_for_esc();
    kb_remove();
    const int status = report((uint16_t)(n + seed - 4321));
    magic = 0;  // not a tail call: main stays on the stack under report
    return status;
}
