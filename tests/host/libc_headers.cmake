# Compiles every header of the C library (platform/include) on its own, as C
# and as C++, in the DOS flags, with every warning an error: included twice
# (the guards), and with the host's C library out of reach (no file under
# /usr/include may be opened). Then the limits of the -m16 target.
#   cmake -DCC=gcc -DCXX=g++ -DINCLUDE=DIR -DFLAGS=LIST -DWORK=DIR -P libc_headers.cmake
foreach(v CC CXX INCLUDE FLAGS WORK)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "libc_headers.cmake: -D${v}=... missing")
    endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})
set(c_flags ${FLAGS})
list(REMOVE_ITEM c_flags -fno-exceptions -fno-rtti -fno-threadsafe-statics -faligned-new=4)

set(headers string.h ctype.h stdlib.h errno.h limits.h time.h stdio.h)
set(failures 0)
function(try name compiler lang std source)
    file(WRITE ${WORK}/${name} "${source}")
    if(lang STREQUAL c)
        set(flags ${c_flags})
    else()
        set(flags ${FLAGS})
    endif()
    execute_process(
        COMMAND ${compiler} ${flags} -std=${std} -Wall -Wextra -Wpedantic -Werror -H -isystem ${INCLUDE}
                -x ${lang} -fsyntax-only ${WORK}/${name}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(SEND_ERROR "${name} (${lang}, -std=${std}) does not compile:\n${err}")
    elseif(err MATCHES "[ \n](/usr/include/[^\n]*)")
        message(SEND_ERROR "${name} (${lang}, -std=${std}) reaches the host's C library: ${CMAKE_MATCH_1}")
    endif()
endfunction()

foreach(h ${headers})
    string(REPLACE "." "_" base ${h})
    set(src "#include <${h}>\n#include <${h}>\nint libc_headers_probe;\n")
    try(${base}_c99.c ${CC} c c99 "${src}")
    try(${base}_gnu11.c ${CC} c gnu11 "${src}")
    try(${base}_cxx98.cpp ${CXX} c++ c++98 "${src}")
    try(${base}_cxx17.cpp ${CXX} c++ c++17 "${src}")
endforeach()

# All of them together, with the compiler's own freestanding headers, and
# what they promise on the DOS target.
set(all "")
foreach(h ${headers} stddef.h stdint.h stdarg.h stdbool.h)
    string(APPEND all "#include <${h}>\n")
endforeach()
string(APPEND all [[
#ifdef __cplusplus
#define CHECK(e) static_assert(e, #e)
#else
#define CHECK(e) _Static_assert(e, #e)
#endif
CHECK(sizeof(size_t) == 4);
CHECK(CHAR_BIT == 8 && SCHAR_MIN == -128 && SCHAR_MAX == 127 && UCHAR_MAX == 255);
CHECK(CHAR_MIN == -128 && CHAR_MAX == 127);
CHECK(SHRT_MIN == -32768 && SHRT_MAX == 32767 && USHRT_MAX == 65535);
CHECK(INT_MIN == -2147483647 - 1 && INT_MAX == 2147483647 && UINT_MAX == 4294967295u);
CHECK(LONG_MIN == -2147483647L - 1 && LONG_MAX == 2147483647L && ULONG_MAX == 4294967295ul);
CHECK(LLONG_MAX == 9223372036854775807LL && ULLONG_MAX == 18446744073709551615ull);
CHECK(sizeof(UINT_MAX) == sizeof(unsigned) && sizeof(ULONG_MAX) == sizeof(unsigned long));
CHECK(sizeof(USHRT_MAX) == sizeof(int) && sizeof(UCHAR_MAX) == sizeof(int));
CHECK(RAND_MAX == 32767 && EXIT_SUCCESS == 0 && EXIT_FAILURE == 1);
CHECK(EDOM == 33 && ERANGE == 34 && EINVAL == 22 && ENOENT == 2 && ENOMEM == 12 && EACCES == 13);
CHECK(EBADF == 9 && EEXIST == 17 && ENOSPC == 28 && EMFILE == 24 && EIO == 5 && EXDEV == 18);
CHECK(EOF == -1 && BUFSIZ == 512 && FOPEN_MAX == 11 && SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
#if LONG_MAX != 2147483647 || ULONG_MAX != 4294967295 || INT_MIN >= 0
#error "limits not usable in #if"
#endif
static div_t d;
static ldiv_t ld;
int libc_headers_use(void)
{
    d = div(7, 2);
    ld = ldiv(7L, 2L);
    FILE *f = fopen("x", "r");
    return d.quot + (int)ld.rem + (int)strlen("") + isalpha('a') + (int)strtol("1", NULL, 10) + errno +
           (f != NULL) + fputs("", stdout) + getchar();
}
]])
try(all_gnu11.c ${CC} c gnu11 "${all}")
try(all_cxx17.cpp ${CXX} c++ c++17 "${all}")
