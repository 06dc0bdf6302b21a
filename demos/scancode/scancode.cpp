// scancode: lists every byte the keyboard sends, eight to a line. The
// callback only stores the byte in a ring; the main loop prints from it.
#include "kbisr/kbisr.h"
#include "platform/console.h"
#include "platform/hw.h"

volatile uint8_t scan_ring[1024];
volatile int16_t ring_head = 0;  // written by the callback only
volatile int16_t ring_tail = 0;  // written by the main loop only

// Inside the interrupt: kb_byte is the byte the handler is working on, from
// port 60h or from the BIOS's keyboard intercept (a USB keyboard).
FAR_FUNCTION(record_scan_byte)
{
    scan_ring[ring_head] = kb_byte;
    ring_head = (int16_t)((ring_head + 1) % 1024);
}

int main()
{
    int16_t column = 0;
    puts("Press some keys, their scan codes will be listed as you type.");
    puts("Press CTRL-ALT-ESC to quit.\n");
    kb_install(0, FAR_ADDR(record_scan_byte));
    while (!kb_aborted()) {
        while (ring_tail != ring_head) {
            const uint8_t code = scan_ring[ring_tail];
            ring_tail = (int16_t)(ring_tail + 1);
            printf("0x%X ", (unsigned)code);
            ring_tail = (int16_t)(ring_tail % 1024);
            column = (int16_t)((column + 1) % 8);
            if (column == 0)
                putc('\n', stdout);
        }
    }
    kb_remove();
    return 0;
}
