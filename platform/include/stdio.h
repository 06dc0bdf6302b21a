/* <stdio.h>: streams on DOS handles.
 *
 * stdin, stdout and stderr are DOS's handles 0, 1 and 2; fopen opens up to 8
 * files at a time (FOPEN_MAX counts the three standard streams as well), each
 * with a buffer of BUFSIZ bytes of the program's data, and only a program
 * that calls fopen has them. Streams still open at exit are written out and
 * closed, after the exit-time handlers and destructors.
 *
 * Text mode (a mode without "b", and stdin), as DOS programs expect: LF is
 * written as CR LF and CR LF is read as LF (a CR alone is read as it is);
 * CTRL+Z (1Ah) ends a text file for reading (feof is set, the byte stays
 * unread; fseek goes past it), and nothing is added at the end of a file
 * written. A file opened with "a" in text mode that ends in CTRL+Z loses that
 * byte, so that what is appended is read too. Binary mode ("b") passes every
 * byte as it is. ftell gives the position in the file's bytes in both modes;
 * fseek takes it back.
 *
 * Errors set errno from DOS's error code (ENOENT, EACCES for a read-only
 * file, EMFILE, EBADF, ...; a write-protected disk, its critical error
 * answered with Fail by the runtime, gives EACCES or EIO as DOS reports it)
 * and ferror. A write
 * that DOS did short (a full disk) is an error: ENOSPC, ferror set, fwrite
 * gives the elements that reached the file, fflush and fclose give EOF;
 * fputc, fputs and fprintf give EOF (or -1) once the stream has had a write
 * error, puts and printf leave it to ferror(stdout). stdout is written out at
 * the end of each call when it is the console, else when its 512 bytes are
 * full; stderr at the end of each call; a file when its buffer is full, at
 * fflush, fseek and fclose.
 *
 * A stream that reads and writes switches between the two by itself: every
 * output call writes where the reading stopped ("a+": at the end), every
 * input call writes out what was held first, with no fseek or fflush between
 * (C asks for one, except for output after input that met the end of the
 * file).
 *
 * Departs from the C standard: no floating point conversions in the printf
 * family (the conversions are listed in docs/api.md), no scanf family, no
 * gets, sprintf, tmpfile, tmpnam, freopen, setvbuf, setbuf, fgetpos, fsetpos,
 * perror, no wide characters. ungetc keeps one byte. None of these functions
 * but feof, ferror, clearerr and the snprintf pair may be called inside a
 * hardware interrupt: they are refused there (EOF, -1, 0 or NULL). */
#ifndef KBISR_LIBC_STDIO_H
#define KBISR_LIBC_STDIO_H

#include <stdarg.h>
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
#ifndef EOF
#define EOF (-1)
#endif
#define BUFSIZ 512
#define FOPEN_MAX 11
#define FILENAME_MAX 80 /* a DOS path with its drive and the NUL */
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

/* The same type as platform/console.h's FILE. */
#ifndef KBISR_LIBC_FILE
#define KBISR_LIBC_FILE
typedef struct stream KB_LIBC_NAME(FILE);
#endif

#ifdef __cplusplus
extern "C" {
#endif

extern KB_LIBC_NAME(FILE) *const KB_LIBC_NAME(stdin);
extern KB_LIBC_NAME(FILE) *const KB_LIBC_NAME(stdout);
extern KB_LIBC_NAME(FILE) *const KB_LIBC_NAME(stderr);

/* mode: "r", "w" or "a", then "+" and "b" (or "t") in either order. */
KB_LIBC_NAME(FILE) *KB_LIBC_NAME(fopen)(const char *__restrict name, const char *__restrict mode);
int KB_LIBC_NAME(fclose)(KB_LIBC_NAME(FILE) *f);
int KB_LIBC_NAME(fflush)(KB_LIBC_NAME(FILE) *f); /* NULL: every stream */

size_t KB_LIBC_NAME(fread)(void *__restrict data, size_t size, size_t n, KB_LIBC_NAME(FILE) *__restrict f);
size_t KB_LIBC_NAME(fwrite)(const void *__restrict data, size_t size, size_t n, KB_LIBC_NAME(FILE) *__restrict f);

int KB_LIBC_NAME(fgetc)(KB_LIBC_NAME(FILE) *f);
int KB_LIBC_NAME(getc)(KB_LIBC_NAME(FILE) *f);
int KB_LIBC_NAME(getchar)(void);
int KB_LIBC_NAME(ungetc)(int c, KB_LIBC_NAME(FILE) *f);
char *KB_LIBC_NAME(fgets)(char *__restrict s, int n, KB_LIBC_NAME(FILE) *__restrict f);

int KB_LIBC_NAME(fputc)(int c, KB_LIBC_NAME(FILE) *f);
int KB_LIBC_NAME(putc)(int c, KB_LIBC_NAME(FILE) *f);
int KB_LIBC_NAME(putchar)(int c);
int KB_LIBC_NAME(fputs)(const char *__restrict s, KB_LIBC_NAME(FILE) *__restrict f);
int KB_LIBC_NAME(puts)(const char *s);

int KB_LIBC_NAME(printf)(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int KB_LIBC_NAME(fprintf)(KB_LIBC_NAME(FILE) *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int KB_LIBC_NAME(snprintf)(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int KB_LIBC_NAME(vprintf)(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
int KB_LIBC_NAME(vfprintf)(KB_LIBC_NAME(FILE) *f, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int KB_LIBC_NAME(vsnprintf)(char *buf, size_t size, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

int KB_LIBC_NAME(fseek)(KB_LIBC_NAME(FILE) *f, long offset, int whence);
long KB_LIBC_NAME(ftell)(KB_LIBC_NAME(FILE) *f);
void KB_LIBC_NAME(rewind)(KB_LIBC_NAME(FILE) *f);

int KB_LIBC_NAME(feof)(KB_LIBC_NAME(FILE) *f);
int KB_LIBC_NAME(ferror)(KB_LIBC_NAME(FILE) *f);
void KB_LIBC_NAME(clearerr)(KB_LIBC_NAME(FILE) *f);

int KB_LIBC_NAME(remove)(const char *name);
int KB_LIBC_NAME(rename)(const char *old_name, const char *new_name);

#ifdef __cplusplus
}
#endif

#endif
