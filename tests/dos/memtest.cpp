// Runs a program with little memory: MEMTEST PARAS PROGRAM [ARGS]
//   Leaves a free block of PARAS paragraphs (hex) just below a block of ours
//   that starts with a pattern, runs PROGRAM (DOS gives a .COM the largest free
//   block, so it gets the small one), then reports
//   "status N pattern intact|damaged free ok|error E block exact|moved":
//   the program's exit status, whether the memory above its block is as it
//   was, whether DOS still accepts the block chain (freeing our block; error
//   7 when a memory control block was overwritten), and whether the program
//   ran in exactly the PARAS paragraphs of the hole (its PSP at the hole's
//   start, its PSP:0002 at the hole's end).
//
//   EXEC first copies the environment into a block of its own, first fit: a
//   small free block below the hole (kept apart from it by one allocated
//   paragraph, or DOS would merge the two) takes that copy of our own short
//   environment, so that the hole is left whole for the program; free blocks
//   further down are filled first, so that nothing else takes part.
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

// 8 KB checked above the hole: what a program that overran its block would
// write first. (DOSBox itself starts every .COM with SP = FFFEh whatever its
// block, and writes there, 64 KB up: see below.)
static const uint16_t PATTERN_PARAS = 0x200;
// The free block for the environment's copy: ours (a few bytes) and the
// program's path fit in it many times over.
static const uint16_t ENV_PARAS = 0x40;

struct dos_result {
    uint16_t ax, bx;
    uint8_t carry;
};

// DOS memory calls: 48h allocate (BX paragraphs), 49h free (ES), 4Ah resize
// (ES, BX).
static dos_result dos_mem(uint16_t ax, uint16_t es, uint16_t bx)
{
    dos_result r;
    asm volatile(SWINT_BEFORE "movw %w3, %%es\n\tint $0x21\n\tsetc %2" SWINT_AFTER
                 : "+a"(ax), "+b"(bx), "=qm"(r.carry)
                 : "r"(es)
                 : "memory", "cc");
    r.ax = ax;
    r.bx = bx;
    return r;
}

// EXEC (4B00h) keeps nothing but CS:IP under some DOS versions: the stack and
// the segment registers are put back from CS-relative copies.
struct exec_block {
    uint16_t env, tail_off, tail_seg, fcb1_off, fcb1_seg, fcb2_off, fcb2_seg;
} __attribute__((packed));
static exec_block params;
static char tail[128] = {0, 13};  // length, ARGS, CR
static char fcb[16];
extern "C" {
uint16_t exec_saved_sp, exec_saved_ss, exec_ax;
uint8_t exec_carry;
}

// The environment passed to the program: one string, at a paragraph of our
// own segment (DOS takes it as a segment).
static char env_space[32];
static const char ENV_TEXT[] = "KBISR=1\0";  // and the terminating empty string

static uint16_t exec(const char *path)
{
    const uint16_t seg = code_seg();
    const uint16_t env = (uint16_t)(seg + (((uint16_t)(uintptr_t)env_space + 15) >> 4));
    for (uint16_t i = 0; i < sizeof ENV_TEXT; ++i)
        pokeb(env, i, (uint8_t)ENV_TEXT[i]);
    params = {env, (uint16_t)(uintptr_t)tail, seg, (uint16_t)(uintptr_t)fcb, seg, (uint16_t)(uintptr_t)fcb, seg};
    asm volatile("pushal\n\tpushw %%ds\n\tpushw %%es\n\tpushw %%fs\n\tpushw %%gs\n\t"
                 "movw %%sp, %%cs:exec_saved_sp\n\tmovw %%ss, %%cs:exec_saved_ss\n\t"
                 "movw $0x4B00, %%ax\n\tint $0x21\n\t"
                 "cli\n\tmovw %%cs:exec_saved_ss, %%ss\n\tmovw %%cs:exec_saved_sp, %%sp\n\tsti\n\t"
                 "movw %%ax, %%cs:exec_ax\n\tsetc %%cs:exec_carry\n\t"
                 "popw %%gs\n\tpopw %%fs\n\tpopw %%es\n\tpopw %%ds\n\tpopal\n\tcld"
                 :
                 : "d"((uint16_t)(uintptr_t)path), "b"((uint16_t)(uintptr_t)&params)
                 : "memory", "cc");
    return exec_carry ? 0xFFFF : 0;
}

static uint16_t parse_hex(uint16_t &i, uint16_t end)
{
    uint16_t v = 0;
    while (i < end && psp_byte(i) == ' ')
        ++i;
    for (; i < end && psp_byte(i) != ' '; ++i) {
        uint8_t c = (uint8_t)(psp_byte(i) | 0x20);
        v = (uint16_t)(v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10));
    }
    return v;
}

int main()
{
    const uint16_t end = (uint16_t)(0x81 + psp_byte(0x80));
    uint16_t i = 0x81;
    const uint16_t paras = parse_hex(i, end);
    static char path[80];
    while (i < end && psp_byte(i) == ' ')
        ++i;
    uint16_t n = 0;
    while (i < end && psp_byte(i) != ' ' && n < sizeof path - 1)
        path[n++] = (char)psp_byte(i++);
    path[n] = 0;
    uint8_t t = 0;  // what follows the path goes to the program as its tail
    while (i < end && t < 126)
        tail[1 + t++] = (char)psp_byte(i++);
    tail[0] = (char)t;
    tail[1 + t] = 13;
    if (!paras || !n) {
        fputs("usage: MEMTEST PARAS PROGRAM [ARGS]\n", stderr);
        return 2;
    }

    // Ours: 64 KB; then the environment's block, one paragraph kept, the
    // hole; then the patterned block, as large as DOS has left (so that the
    // hole is the largest free block). Each block and its control block
    // (one paragraph) right after the one before.
    const uint16_t self = code_seg();
    if (paras <= ENV_PARAS) {
        puts("hole too small for the test");
        return 3;
    }
    if (dos_mem(0x4A00, self, 0x1000).carry) {
        puts("resize failed");
        return 3;
    }
    // Free blocks left below ours (DOS's own leftovers) are taken first, one
    // paragraph at a time, so that first fit puts each block below right
    // after ours.
    for (uint16_t n = 0;; ++n) {
        const dos_result r = dos_mem(0x4800, 0, 1);
        if (r.carry || n == 1000) {
            puts("no room for the test");
            return 3;
        }
        if (r.ax > self) {
            dos_mem(0x4900, r.ax, 0);
            break;
        }
    }
    const dos_result env = dos_mem(0x4800, 0, ENV_PARAS);
    const dos_result apart = dos_mem(0x4800, 0, 1);
    const dos_result hole = dos_mem(0x4800, 0, paras);
    const dos_result largest = dos_mem(0x4800, 0, 0xFFFF);
    if (env.carry || apart.carry || hole.carry || largest.bx < PATTERN_PARAS + 1) {
        puts("no room for the test");
        return 3;
    }
    if (apart.ax != env.ax + ENV_PARAS + 1 || hole.ax != apart.ax + 2) {
        printf("blocks not in a row: %X %X %X\n", env.ax, apart.ax, hole.ax);
        return 3;
    }
    const dos_result above = dos_mem(0x4800, 0, largest.bx);
    for (uint16_t p = 0; p < PATTERN_PARAS; ++p)
        for (uint16_t b = 0; b < 16; ++b)
            pokeb((uint16_t)(above.ax + p), b, (uint8_t)(0xA5 ^ p ^ b));
    // Where the program's PSP will say it ran: cleared first.
    for (uint16_t b = 0; b < 4; ++b)
        pokeb(hole.ax, b, 0);
    dos_mem(0x4900, hole.ax, 0);
    dos_mem(0x4900, env.ax, 0);

    const uint16_t failed = exec(path);
    uint16_t status = 0xFFFF;
    if (failed) {
        printf("exec failed %u\n", exec_ax);
        return 3;
    }
    {
        uint16_t ax = 0x4D00;
        asm volatile(SWINT(0x21) : "+a"(ax) : : "cc");
        status = ax & 0xFF;
    }
    // DOSBox writes its start frame (IP, CS, a zero word) at FFFAh to FFFFh
    // of the program's 64 KB segment before the program runs, whatever its
    // block: those six bytes are not the program's doing.
    const uint32_t dosbox_frame = ((uint32_t)hole.ax << 4) + 0xFFFA;
    bool intact = true;
    for (uint16_t p = 0; p < PATTERN_PARAS && intact; ++p)
        for (uint16_t b = 0; b < 16; ++b) {
            const uint32_t at = ((uint32_t)(above.ax + p) << 4) + b;
            if (at - dosbox_frame >= 6 && peekb((uint16_t)(above.ax + p), b) != (uint8_t)(0xA5 ^ p ^ b))
                intact = false;
        }
    // The PSP starts with int 20h (CDh 20h); its word at 2 is the segment
    // past the program's memory.
    const bool exact = peekw(hole.ax, 0) == 0x20CD && peekw(hole.ax, 2) == hole.ax + paras;
    const dos_result freed = dos_mem(0x4900, above.ax, 0);
    printf("status %u pattern %s free ", status, intact ? "intact" : "damaged");
    if (freed.carry)
        printf("error %u", freed.ax);
    else
        printf("ok");
    printf(" block %s\n", exact ? "exact" : "moved");
    dos_mem(0x4900, apart.ax, 0);
    return 0;
}
