// errno: 0 at start, set by the library calls that report an error.
#include "../include/errno.h"

int KB_LIBC_NAME(errno);
