/* ARGTEST: main's arguments, the environment, the heap and abort, as a C
 * program uses them. Always prints its arguments first:
 *
 *   argc N
 *   arg I [TEXT]          argv[0] (the program's path) to argv[argc - 1]
 *   end null|set          argv[argc]
 *
 * then, by its first argument:
 *
 *   env NAME...           env NAME [VALUE] or env NAME null, per name
 *   heap                  the heap filled with 1 KB blocks to exhaustion, its
 *                         place against the stack, the blocks' contents, all
 *                         freed and taken again, realloc and calloc cases
 *   abort                 an atexit handler registered and the keyboard
 *                         handler installed, then abort (status 3; the
 *                         handler must not run, interrupt 9 must come back)
 */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "kbisr/kbisr.h"
#include "platform/console.h"

enum { BLOCK = 1024, MAX_BLOCKS = 80 };

static char *blocks[MAX_BLOCKS];
static char *smalls[300];

static unsigned addr(const void *p) { return (unsigned)(uintptr_t)p; }

static void heap(void)
{
    int n = 0, m, intact = 1, i;
    char *p, *q, *end;
    char here;
    errno = 0;
    while (n < MAX_BLOCKS && (blocks[n] = malloc(BLOCK)) != NULL) {
        memset(blocks[n], n + 1, BLOCK);
        ++n;
    }
    if (!n) {
        printf("heap none\n");
        return;
    }
    printf("heap blocks %d errno %d\n", n, errno);
    /* Then blocks of 4 bytes (8 with the header) into what is left: the
       last one's end against the stack's top (FFFEh) less the default
       reserve of 2048 bytes, and against the stack in use. */
    m = 0;
    errno = 0;
    while (m < 300 && (smalls[m] = malloc(4)) != NULL)
        ++m;
    end = m ? smalls[m - 1] + 4 : blocks[n - 1] + BLOCK;
    printf("heap smalls %d errno %d end %u limit %u below_sp %d\n", m, errno, addr(end), 0xFFFEu - 2048,
           addr(end) < addr(&here));
    while (m)
        free(smalls[--m]);
    for (i = 0; i < n; ++i) {
        int k;
        for (k = 0; k < BLOCK; ++k)
            if (blocks[i][k] != (char)(i + 1))
                intact = 0;
    }
    printf("heap intact %d\n", intact);
    /* Every block freed, in an order that joins blocks both ways: the heap
       is one block again, and holds all of them in one piece. */
    for (i = 0; i < n; i += 2)
        free(blocks[i]);
    for (i = 1; i < n; i += 2)
        free(blocks[i]);
    p = malloc((size_t)n * BLOCK);
    printf("heap whole %s at_start %d\n", p ? "set" : "null", p == blocks[0]);
    free(p);
    free(p); /* a second free is left alone */
    for (i = 0; i < n && (q = malloc(BLOCK)) != NULL; ++i)
        if (q != blocks[i])
            break;
    printf("heap again %d\n", i);
    for (i = 0; i < n; ++i)
        free(blocks[i]);

    p = malloc(100);
    strcpy(p, "kept");
    q = realloc(p, 3000);
    printf("realloc grow %s in_place %d text %s\n", q ? "set" : "null", q == p, q ? q : "");
    p = malloc(10);
    errno = 0;
    blocks[0] = realloc(q, 60000u);
    printf("realloc huge %s errno %d text %s\n", blocks[0] ? "set" : "null", errno, q);
    blocks[0] = realloc(q, 5000);
    printf("realloc moved %d text %s\n", blocks[0] != q, blocks[0]);
    printf("realloc zero %s\n", realloc(p, 0) ? "set" : "null");
    errno = 0;
    p = calloc(0x10000u, 0x10000u);
    printf("calloc wrap %s errno %d\n", p ? "set" : "null", errno);
    p = calloc(300, 2);
    intact = p != NULL;
    for (i = 0; p && i < 600; ++i)
        if (p[i])
            intact = 0;
    printf("calloc zeroed %d\n", intact);
}

static void handler(void) { printf("atexit handler ran\n"); }

int main(int argc, char **argv)
{
    int i;
    printf("argc %d\n", argc);
    for (i = 0; i < argc; ++i)
        printf("arg %d [%s]\n", i, argv[i]);
    printf("end %s\n", argv[argc] ? "set" : "null");
    if (argc > 1 && strcmp(argv[1], "env") == 0) {
        for (i = 2; i < argc; ++i) {
            const char *v = getenv(argv[i]);
            if (v)
                printf("env %s [%s]\n", argv[i], v);
            else
                printf("env %s null\n", argv[i]);
        }
    } else if (argc > 1 && strcmp(argv[1], "heap") == 0) {
        heap();
    } else if (argc > 1 && strcmp(argv[1], "abort") == 0) {
        atexit(handler);
        kb_install(1, 0);
        printf("aborting\n");
        abort();
    }
    return 0;
}
