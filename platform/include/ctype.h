/* <ctype.h>: character classes and case, in the C locale.
 *
 * Departs from the C standard: no other locale (no setlocale); bytes 80h to
 * FFh are in no class and keep their case. Each takes EOF or an unsigned
 * char value, as the standard says, and answers 0 for EOF; the answers are
 * 1 or 0. Functions, not macros. */
#ifndef KBISR_LIBC_CTYPE_H
#define KBISR_LIBC_CTYPE_H

#include "kbisr_libc.h"

#ifdef __cplusplus
extern "C" {
#endif

int KB_LIBC_NAME(isalnum)(int c);
int KB_LIBC_NAME(isalpha)(int c);
int KB_LIBC_NAME(isblank)(int c);
int KB_LIBC_NAME(iscntrl)(int c);
int KB_LIBC_NAME(isdigit)(int c);
int KB_LIBC_NAME(isgraph)(int c);
int KB_LIBC_NAME(islower)(int c);
int KB_LIBC_NAME(isprint)(int c);
int KB_LIBC_NAME(ispunct)(int c);
int KB_LIBC_NAME(isspace)(int c);
int KB_LIBC_NAME(isupper)(int c);
int KB_LIBC_NAME(isxdigit)(int c);
int KB_LIBC_NAME(tolower)(int c);
int KB_LIBC_NAME(toupper)(int c);

#ifdef __cplusplus
}
#endif

#endif
