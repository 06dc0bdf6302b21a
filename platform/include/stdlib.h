/* <stdlib.h>: numbers from text, pseudo-random numbers, sorting and
 * searching, integer arithmetic, memory allocation, the environment, program
 * end.
 *
 * Departs from the C standard: no floating point (atof, strtod ...), no long
 * long (atoll, strtoll, llabs, lldiv: no 64-bit division without a run-time
 * library), no multibyte or wide characters, no system. qsort is a heapsort:
 * not stable (neither need it be), n log n comparisons at worst, no
 * recursion, no memory of its own.
 *
 * The heap is the memory between the program's zeroed data and its stack
 * reserve (STACK in kbisr_add_com, KBISR_STACK with make), set up by the
 * first malloc, calloc or realloc: a program that calls none of them has no
 * heap and pays nothing for it. Blocks are 4-aligned (enough for every type
 * on a 386; max_align_t asks for 16), with a 4-byte header; the smallest
 * takes 8 bytes of the heap, and malloc(0) gives such a block of its own.
 * realloc(p, 0) frees p and returns NULL (errno untouched); realloc grows a
 * block in place when the block after it is free and big enough, else moves
 * it. A request that does not fit returns NULL with errno = ENOMEM and leaves
 * the heap (and realloc's block) as it was; the heap never grows into the
 * stack reserve (a program whose stack goes deeper than its reserve may
 * still overwrite it). free and realloc check the pointer: NULL, one outside
 * the heap or not at a block's start, a block already freed, or one whose
 * header its neighbour does not agree with (a block overrun by the one
 * before it) is left alone: free does nothing, realloc returns NULL with
 * errno = EINVAL. Memory overwritten inside the heap can still escape that
 * check. malloc takes the first free block that fits: its time grows with
 * the number of blocks before it. None of these may be called inside an
 * interrupt.
 *
 * main(int argc, char **argv) gets the command tail split at spaces and
 * tabs, double quotes grouping and removed, a backslash an ordinary
 * character (no way to pass a quote itself), and argv[0] the program's path;
 * in a program built with NO_ARGS (kbisr_add_com) or KBISR_NO_ARGS (make),
 * argc is 0 and argv[0] null.
 *
 * getenv compares names without regard to case (as the DOS shell, which
 * stores them in capitals, looks them up) and returns the value copied into
 * one buffer of 256 bytes (longer values cut to 255), overwritten by the
 * next call. */
#ifndef KBISR_LIBC_STDLIB_H
#define KBISR_LIBC_STDLIB_H

#include "kbisr_libc.h"

#ifndef NULL
#ifdef __cplusplus
#define NULL __null
#else
#define NULL ((void *)0)
#endif
#endif

#ifndef KBISR_LIBC_SIZE_T
#define KBISR_LIBC_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif

#ifndef KBISR_LIBC_HOST
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 32767
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int quot, rem;
} KB_LIBC_NAME(div_t);
typedef struct {
    long quot, rem;
} KB_LIBC_NAME(ldiv_t);

/* Text to numbers: strtol and strtoul set errno to ERANGE on overflow (and
   EINVAL for a base other than 0 and 2..36); atoi and atol never touch it. */
int KB_LIBC_NAME(atoi)(const char *s);
long KB_LIBC_NAME(atol)(const char *s);
long KB_LIBC_NAME(strtol)(const char *__restrict s, char **__restrict end, int base);
unsigned long KB_LIBC_NAME(strtoul)(const char *__restrict s, char **__restrict end, int base);

/* next = next * 1103515245 + 12345, rand() = next / 65536 % 32768; next is
   1 until srand. */
int KB_LIBC_NAME(rand)(void);
void KB_LIBC_NAME(srand)(unsigned seed);

void KB_LIBC_NAME(qsort)(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *));
void *KB_LIBC_NAME(bsearch)(const void *key, const void *base, size_t n, size_t size,
                            int (*cmp)(const void *, const void *));

int KB_LIBC_NAME(abs)(int j);
long KB_LIBC_NAME(labs)(long j);
KB_LIBC_NAME(div_t) KB_LIBC_NAME(div)(int n, int d);
KB_LIBC_NAME(ldiv_t) KB_LIBC_NAME(ldiv)(long n, long d);

/* Memory on the heap (see above). */
void *KB_LIBC_NAME(malloc)(size_t n);
void *KB_LIBC_NAME(calloc)(size_t n, size_t size);
void *KB_LIBC_NAME(realloc)(void *p, size_t n);
void KB_LIBC_NAME(free)(void *p);

#ifndef KBISR_LIBC_HOST
/* The value of an environment variable, or NULL. */
char *getenv(const char *name);

/* The program's end (platform/console.h declares the same two). */
int atexit(void (*fn)(void));
__attribute__((noreturn)) void exit(int status);
/* abort: "Abnormal program termination" on standard error, every hooked
   vector given back, status 3; no atexit handler, destructor or stream
   flush runs. */
__attribute__((noreturn)) void abort(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
