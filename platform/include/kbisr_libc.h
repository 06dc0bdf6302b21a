/* What kbisr's C library headers share: the names of what they declare.
 *
 * In a DOS program every function, type and object has its standard name.
 * Built for the host's tests (KBISR_LIBC_HOST defined), the same code is named
 * kb_NAME, so that it lives beside the host's own C library and the tests can
 * compare the two; the headers then leave to the host's headers the macros
 * that those define too (RAND_MAX, the errno codes ...). */
#ifndef KBISR_LIBC_H
#define KBISR_LIBC_H

#ifdef KBISR_LIBC_HOST
#define KB_LIBC_NAME(name) kb_##name
#else
#define KB_LIBC_NAME(name) name
#endif

#endif
