/* <stdlib.h>: numbers from text, pseudo-random numbers, sorting and
 * searching, integer arithmetic, program end.
 *
 * Departs from the C standard: no floating point (atof, strtod ...), no long
 * long (atoll, strtoll, llabs, lldiv: no 64-bit division without a run-time
 * library), no multibyte or wide characters, no getenv or system; no memory
 * allocation yet. abort is declared, its definition is still to come. qsort
 * is a heapsort: not stable (neither need it be), n log n comparisons at
 * worst, no recursion, no memory of its own. */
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

#ifndef KBISR_LIBC_HOST
/* The program's end (platform/console.h declares the same two). */
int atexit(void (*fn)(void));
__attribute__((noreturn)) void exit(int status);
__attribute__((noreturn)) void abort(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
