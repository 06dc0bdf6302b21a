/* FARTEST: far memory (platform/farmem.h) and the speaker (platform/speaker.h)
 * as a C program uses them. Standard output, one line per check:
 *
 *   block SEG-ABOVE-PROGRAM ERRORS     a 100,000-byte block: filled, written
 *                                      across its 64 KB boundary from near
 *                                      memory, copied to a second block and
 *                                      back, every byte compared
 *   grow R ERRNO, shrink R, toolarge R ERRNO LARGEST-ABOVE-0
 *   alloc-huge SEG ERRNO LARGEST-OK    a block larger than all memory: 0,
 *                                      ENOMEM, and the largest one there is;
 *                                      that one is then allocated
 *   free R R ERRNO                     both blocks, then one that is no block
 *   speaker BITS-ON BITS-OFF BITS-ON   port 61h's bits 0 and 1 after a tone,
 *                                      after speaker_off, after a new tone
 *   pit2 HZ STATUS MAX                 for tones of HZ: PIT channel 2's mode
 *                                      and access bits (read-back status, low
 *                                      6 bits) and the highest count seen
 *                                      over 3000 reads (the divisor, less 2
 *                                      in mode 3); then speaker_tone(0)'s bits
 *
 * and it ends with the speaker on, for the runtime to switch it off.
 * FARTEST p prints port 61h ("port61 HEX") and nothing else. */
#include <errno.h>
#include <string.h>
#include "platform/console.h"
#include "platform/farmem.h"
#include "platform/speaker.h"
#include "tests/dos/cmdline.h"

#define SIZE 100000ul

static unsigned char near_buf[4096];

/* PIT channel 2 after speaker_tone(hz): its status, and its highest count. */
static void pit2(unsigned long hz)
{
    speaker_tone(hz);
    outb(0x43, 0xE8); /* read-back: status of channel 2 */
    const unsigned status = inb(0x42) & 0x3F;
    unsigned max = 0;
    for (int i = 0; i < 3000; ++i) {
        outb(0x43, 0x80); /* latch channel 2 */
        unsigned count = inb(0x42);
        count |= (unsigned)inb(0x42) << 8;
        if (count > max)
            max = count;
    }
    printf("pit2 %lu %02X %u\n", hz, status, max);
}

/* Bytes of the block at seg differing from what the pattern puts there. */
static long check_block(unsigned short seg, unsigned long size, unsigned long from, unsigned long to)
{
    long wrong = 0;
    unsigned char chunk[512];
    for (unsigned long off = 0; off < size; off += sizeof chunk) {
        const unsigned long n = size - off < sizeof chunk ? size - off : sizeof chunk;
        far_memcpy(far_near(chunk), far_add(make_far(seg, 0), off), n);
        for (unsigned long i = 0; i < n; ++i) {
            const unsigned long at = off + i;
            const unsigned char want = at >= from && at < to ? (unsigned char)(at * 7 + 3) : 0xA5;
            wrong += chunk[i] != want;
        }
    }
    return wrong;
}

int main(void)
{
    if (command_letter() == 'p') {
        printf("port61 %02X\n", inb(0x61));
        return 0;
    }
    unsigned long largest = 1;
    unsigned short a = far_alloc(SIZE, &largest);
    unsigned short b = far_alloc(SIZE, &largest);
    long wrong = !a || !b;
    if (a && b) {
        /* 0xA5 everywhere, then 4096 bytes across the 64 KB boundary. */
        far_memset(make_far(a, 0), 0xA5, SIZE);
        const unsigned long from = 65536 - 2000, to = from + sizeof near_buf;
        for (unsigned long i = 0; i < sizeof near_buf; ++i)
            near_buf[i] = (unsigned char)((from + i) * 7 + 3);
        far_memcpy(far_add(make_far(a, 0), from), far_near(near_buf), sizeof near_buf);
        wrong += check_block(a, SIZE, from, to);
        far_memset(make_far(b, 0), 0, SIZE);
        far_memcpy(make_far(b, 0), make_far(a, 0), SIZE);
        far_memset(make_far(a, 0), 0, SIZE);
        far_memcpy(make_far(a, 0), make_far(b, 0), SIZE);
        wrong += check_block(a, SIZE, from, to);
        wrong += check_block(b, SIZE, from, to);
        /* Back to near memory from the same bytes addressed as F000h above a
           lower segment: the copy runs past its offset FFFFh. */
        memset(near_buf, 0, sizeof near_buf);
        far_memcpy(far_near(near_buf), make_far((unsigned short)(a + (from >> 4) - 0xF00), (unsigned short)(0xF000 + (from & 15))),
                   sizeof near_buf);
        for (unsigned long i = 0; i < sizeof near_buf; ++i)
            wrong += near_buf[i] != (unsigned char)((from + i) * 7 + 3);
    }
    printf("block %d %ld\n", a > code_seg() && b > a, wrong);

    errno = 0;
    int r = far_resize(b, SIZE + 5000, &largest);
    printf("grow %d %d\n", r, errno);
    r = far_resize(b, 1000, &largest);
    printf("shrink %d\n", r);
    errno = 0;
    largest = 0;
    r = far_resize(b, 0xF0000ul, &largest);
    printf("toolarge %d %d %d\n", r, errno, largest > 1000 && largest < 0xA0000ul);

    errno = 0;
    largest = 0;
    unsigned short huge = far_alloc(0x200000ul, &largest);
    const unsigned long most = largest;
    unsigned short c = most ? far_alloc(most, &largest) : 0;
    printf("alloc-huge %u %d %d\n", huge, errno, most > 0 && c != 0);
    if (c)
        far_free(c);

    const int fa = far_free(a), fb = far_free(b);
    errno = 0;
    const int bad = far_free((unsigned short)(code_seg() + 1));
    printf("free %d %d %d %d\n", fa, fb, bad, errno);

    pit2(1000);
    pit2(5);
    pit2(20000);
    speaker_tone(0);
    printf("tone0 %d\n", inb(0x61) & 3);

    speaker_tone(440);
    const int on = inb(0x61) & 3;
    speaker_off();
    const int off = inb(0x61) & 3;
    speaker_tone(1000);
    printf("speaker %d %d %d\n", on, off, inb(0x61) & 3);
    return 0;
}
