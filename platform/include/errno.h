/* <errno.h>: the error number set by library calls.
 *
 * Departs from the C standard: errno is a plain int of the program (there
 * are no threads). The codes are the traditional Unix numbers; only these
 * exist so far. */
#ifndef KBISR_LIBC_ERRNO_H
#define KBISR_LIBC_ERRNO_H

#include "kbisr_libc.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int KB_LIBC_NAME(errno);

#ifdef __cplusplus
}
#endif

#ifdef KBISR_LIBC_HOST
#include <errno.h>  /* the host's codes, for the code built for its tests */
#else
#define ENOENT 2    /* no such file or directory */
#define EIO 5       /* input/output error */
#define EBADF 9     /* bad file handle */
#define ENOMEM 12   /* not enough memory */
#define EACCES 13   /* access denied */
#define EEXIST 17   /* file exists */
#define EXDEV 18    /* not the same drive (rename) */
#define EINVAL 22   /* invalid argument */
#define EMFILE 24   /* too many open files */
#define ENOSPC 28   /* no space left on the disk */
#define EDOM 33     /* argument outside a function's domain */
#define ERANGE 34   /* result out of range */
#endif

#endif
