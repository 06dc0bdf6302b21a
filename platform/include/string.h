/* <string.h>: byte strings and memory blocks.
 *
 * Departs from the C standard: no strcoll, strxfrm, strerror (no locale, no
 * messages); comparisons are by unsigned char values, as in the C locale.
 * memcpy copies upwards and leaves overlapping blocks to memmove, as the
 * standard allows. strtok keeps one position for the whole program. */
#ifndef KBISR_LIBC_STRING_H
#define KBISR_LIBC_STRING_H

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

#ifdef __cplusplus
extern "C" {
#endif

void *KB_LIBC_NAME(memcpy)(void *__restrict d, const void *__restrict s, size_t n);
void *KB_LIBC_NAME(memmove)(void *d, const void *s, size_t n);
void *KB_LIBC_NAME(memset)(void *d, int c, size_t n);
int KB_LIBC_NAME(memcmp)(const void *a, const void *b, size_t n);
void *KB_LIBC_NAME(memchr)(const void *s, int c, size_t n);

size_t KB_LIBC_NAME(strlen)(const char *s);
int KB_LIBC_NAME(strcmp)(const char *a, const char *b);
int KB_LIBC_NAME(strncmp)(const char *a, const char *b, size_t n);
char *KB_LIBC_NAME(strcpy)(char *__restrict d, const char *__restrict s);
char *KB_LIBC_NAME(strncpy)(char *__restrict d, const char *__restrict s, size_t n);
char *KB_LIBC_NAME(strcat)(char *__restrict d, const char *__restrict s);
char *KB_LIBC_NAME(strncat)(char *__restrict d, const char *__restrict s, size_t n);
char *KB_LIBC_NAME(strchr)(const char *s, int c);
char *KB_LIBC_NAME(strrchr)(const char *s, int c);
char *KB_LIBC_NAME(strstr)(const char *s, const char *find);
size_t KB_LIBC_NAME(strspn)(const char *s, const char *set);
size_t KB_LIBC_NAME(strcspn)(const char *s, const char *set);
char *KB_LIBC_NAME(strtok)(char *__restrict s, const char *__restrict delims);

#ifdef __cplusplus
}
#endif

#endif
