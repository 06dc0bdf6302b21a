// pixmove, pixseg, pixcount: a white pixel on the VGA 320 x 200 x 256 screen,
// moved by the arrow keys one step per 10 ms pass. Built three times:
// PIXEL_SEG_VARIABLE loads the frame buffer's segment from video_seg at every
// write (pixseg); PIXEL_COUNT counts the handler's calls (pixcount).
#include "kbisr/kbisr.h"
#include "platform/console.h"
#include "platform/hw.h"

#if PIXEL_COUNT
volatile int32_t isr_calls = 0;
FAR_FUNCTION(count_isr_call) { isr_calls = isr_calls + 1; }
#define CALLBACK FAR_ADDR(count_isr_call)
#else
#define CALLBACK 0
#endif

#if PIXEL_SEG_VARIABLE
volatile uint16_t video_seg = 0xA000;
#define VIDEO_SEG video_seg
#else
#define VIDEO_SEG 0xA000
#endif

static void pixel(int16_t x, int16_t y, uint8_t colour)
{
    pokeb(VIDEO_SEG, (uint16_t)(y * 320 + x), colour);
}

int main()
{
    struct biosregs regs = {};
    regs.ax = 0x0013;
    int86(0x10, &regs, &regs);
    regs.ax = 0x0F00;
    int86(0x10, &regs, &regs);
    if ((regs.ax & 0xFF) != 0x13) {
        fputs("VGA 320 x 200 x 256 not supported", stderr);
        return 1;
    }

    int16_t x = 160, y = 100;
    kb_install(0, CALLBACK);
    while (!kb_pressed(SC_ESC) && !kb_aborted()) {
        pixel(x, y, 0);
        if (kb_pressed(SC_UP)) {
            if (--y < 0)
                y = 0;
        } else if (kb_pressed(SC_DOWN)) {
            if (++y > 199)
                y = 199;
        }
        if (kb_pressed(SC_LEFT)) {
            if (--x < 0)
                x = 0;
        } else if (kb_pressed(SC_RIGHT)) {
            if (++x > 319)
                x = 319;
        }
        pixel(x, y, 15);
        delay(10);
    }
    kb_remove();

    regs.ax = 0x0003;
    int86(0x10, &regs, &regs);
#if PIXEL_COUNT
    printf("Low level keyboard handler was called %ld times.", (long)isr_calls);
#endif
    return 0;
}
