/* LIBCTEST: the C library's headers and functions as a C program uses them,
 * on the real target (int and long 32 bits, size_t 32 bits). Everything it
 * finds goes to standard output, one line per check, for the end-to-end test
 * to compare with what the C standard says:
 *
 *   rand N N ...          the first values before any srand, then after srand
 *   sizes, limits, errno  the types' widths, <limits.h>, the error codes
 *   mem..., str...        results of the string functions (offsets, contents)
 *   class NAME RANGES     the bytes 0..255 each ctype function accepts
 *   conv I [TEXT] B ...   strtol and strtoul of table entry I: value, end, errno
 *   qsort, bsearch        sorted arrays of rand values, what bsearch finds
 */
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include "platform/console.h"

static void print_rand(const char *what, int n)
{
    printf("%s", what);
    while (n--)
        printf(" %ld", (long)rand());
    printf("\n");
}

/* Text with every byte outside '!'..'~' shown as '.'. */
static void print_text(const char *s)
{
    for (; *s; ++s)
        putc(*s >= '!' && *s <= '~' ? *s : '.', stdout);
}

static long offset(const void *p, const void *base) { return p ? (long)((const char *)p - (const char *)base) : -1L; }

static void strings(void)
{
    char buf[24];
    const char *hello = "hello, world";

    printf("strlen %ld %ld %ld\n", (long)strlen(""), (long)strlen("a"), (long)strlen(hello));

    strcpy(buf, "0123456789");
    memmove(buf + 2, buf, 5); /* up, overlapping */
    printf("memmove up %s\n", buf);
    strcpy(buf, "0123456789");
    memmove(buf, buf + 3, 5); /* down, overlapping */
    printf("memmove down %s\n", buf);
    memset(buf, 'x', 3);
    memcpy(buf + 3, "ABC", 3);
    printf("memset memcpy %s\n", buf);
    printf("memcmp %ld %ld %ld %ld\n", (long)memcmp("abc", "abd", 3), (long)memcmp("abc", "abd", 2),
           (long)memcmp("\x80", "\x7f", 1), (long)memcmp("b", "a", 1));
    printf("memchr %ld %ld %ld\n", offset(memchr(hello, 'o', 12), hello), offset(memchr(hello, 'o', 4), hello),
           offset(memchr(hello, 0x100 + 'w', 12), hello));

    printf("strcmp %ld %ld %ld %ld %ld\n", (long)strcmp("abc", "abc"), (long)strcmp("abc", "abd"),
           (long)strcmp("abd", "abc"), (long)strcmp("ab", "abc"), (long)strcmp("a\x80", "a\x7f"));
    printf("strncmp %ld %ld %ld\n", (long)strncmp("abcx", "abcy", 3), (long)strncmp("abcx", "abcy", 4),
           (long)strncmp("", "", 5));

    memset(buf, '#', sizeof buf);
    strncpy(buf, "abc", 6); /* padded with three zeros */
    printf("strncpy pad");
    for (int i = 0; i < 8; ++i)
        printf(" %02X", (unsigned char)buf[i]);
    printf("\n");
    memset(buf, '#', sizeof buf);
    strncpy(buf, "abcdef", 3); /* no zero */
    printf("strncpy short %c%c%c%c\n", buf[0], buf[1], buf[2], buf[3]);
    strcpy(buf, "key");
    strcat(buf, "=");
    strncat(buf, "valuevalue", 5);
    strncat(buf, "", 4);
    printf("strcat %s %ld\n", buf, (long)strlen(buf));

    printf("strchr %ld %ld %ld %ld\n", offset(strchr(hello, 'o'), hello), offset(strchr(hello, 'z'), hello),
           offset(strchr(hello, 0), hello), offset(strchr(hello, 'w' + 256), hello));
    printf("strrchr %ld %ld %ld\n", offset(strrchr(hello, 'o'), hello), offset(strrchr(hello, 'h'), hello),
           offset(strrchr(hello, 'q'), hello));
    printf("strstr %ld %ld %ld %ld %ld\n", offset(strstr(hello, "world"), hello), offset(strstr(hello, ""), hello),
           offset(strstr(hello, "worlds"), hello), offset(strstr("aaaab", "aaab"), "aaaab"),
           offset(strstr("", "a"), ""));
    printf("strspn %ld %ld %ld strcspn %ld %ld %ld\n", (long)strspn("  \tx", " \t"), (long)strspn("abc", ""),
           (long)strspn("aaa", "a"), (long)strcspn(hello, ", "), (long)strcspn("abc", ""), (long)strcspn("", "a"));

    char text[] = "  one, two,,three ;four";
    printf("strtok");
    for (char *t = strtok(text, " ,"); t; t = strtok(NULL, " ,;"))
        printf(" [%s]", t);
    printf(" %s\n", strtok(NULL, " ") ? "more" : "end");
}

static void classes(void)
{
    static const struct {
        const char *name;
        int (*fn)(int);
    } k[] = {
        {"isalnum", isalnum}, {"isalpha", isalpha}, {"isblank", isblank}, {"iscntrl", iscntrl},
        {"isdigit", isdigit}, {"isgraph", isgraph}, {"islower", islower}, {"isprint", isprint},
        {"ispunct", ispunct}, {"isspace", isspace}, {"isupper", isupper}, {"isxdigit", isxdigit},
    };
    for (unsigned i = 0; i < sizeof k / sizeof k[0]; ++i) {
        printf("class %s", k[i].name);
        int c = 0;
        while (c < 256) {
            if (!k[i].fn(c)) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < 256 && k[i].fn(c))
                ++c;
            printf(" %02X-%02X", first, c - 1);
        }
        printf(" eof=%ld\n", (long)k[i].fn(EOF));
    }
    /* The bytes case changes, and by how much. */
    int up = 0, down = 0, wrong = 0;
    for (int c = 0; c < 256; ++c) {
        if (toupper(c) != c) {
            ++up;
            wrong += toupper(c) != c - 32;
        }
        if (tolower(c) != c) {
            ++down;
            wrong += tolower(c) != c + 32;
        }
    }
    printf("case up=%ld down=%ld wrong=%ld eof=%ld %ld\n", (long)up, (long)down, (long)wrong, (long)toupper(EOF),
           (long)tolower(EOF));
}

static const struct {
    const char *s;
    int base;
} conversions[] = {
    {"0", 10},           {"-123", 10},        {" \t\n+42xyz", 10}, {"", 10},           {"-", 10},
    {"0x", 0},           {"0xg", 16},         {"0x1F", 0},         {" -0X1a", 0},      {"010", 0},
    {"08", 0},           {"101", 2},          {"zzzzzz", 36},      {"zzzzzzz", 36},    {"2147483647", 10},
    {"2147483648", 10},  {"-2147483648", 10}, {"-2147483649", 10}, {"4294967295", 10}, {"4294967296", 10},
    {"-1", 10},          {"-4294967295", 10}, {"0x7fffffff", 0},   {"0x80000000", 0},  {"0xFFFFFFFF", 16},
    {"99999999999", 10}, {"10", 1},           {"10", 37},
};

static void numbers(void)
{
    for (unsigned i = 0; i < sizeof conversions / sizeof conversions[0]; ++i) {
        const char *s = conversions[i].s;
        char *end;
        printf("conv %ld [", (long)i);
        print_text(s);
        errno = 0;
        const long l = strtol(s, &end, conversions[i].base);
        printf("] %ld: %ld %ld %ld", (long)conversions[i].base, l, offset(end, s), (long)errno);
        errno = 0;
        const unsigned long u = strtoul(s, &end, conversions[i].base);
        printf(" | %lu %ld %ld\n", u, offset(end, s), (long)errno);
    }
    errno = 5;
    printf("atoi %ld %ld %ld %ld errno %ld\n", (long)atoi("  -77z"), (long)atoi("2147483647"), atol("-2147483648"),
           (long)atoi("x"), (long)errno);
    const div_t d = div(-7, 2);
    const ldiv_t ld = ldiv(100000L, -7L);
    printf("div %ld %ld %ld %ld abs %ld %ld\n", (long)d.quot, (long)d.rem, ld.quot, ld.rem, (long)abs(-5),
           labs(-100000L));
}

static int by_value(const void *a, const void *b)
{
    const long x = *(const long *)a, y = *(const long *)b;
    return (x > y) - (x < y);
}

static int by_char(const void *a, const void *b) { return *(const unsigned char *)a - *(const unsigned char *)b; }

static void sorting(void)
{
    static long v[600];
    for (int n = 0; n <= 600; n = n < 3 ? n + 1 : n * 10) { /* 0, 1, 2, 3, 30, 300 */
        srand(7);
        for (int i = 0; i < n; ++i)
            v[i] = rand() % 1000; /* duplicates among 1000 values */
        qsort(v, (size_t)n, sizeof v[0], by_value);
        long sum = 0;
        int ordered = 1;
        for (int i = 0; i < n; ++i) {
            sum += v[i];
            if (i && v[i - 1] > v[i])
                ordered = 0;
        }
        /* bsearch finds every value present, and none of 1000..1009. */
        int found = 0, missed = 0;
        for (int i = 0; i < n; ++i) {
            const long *p = bsearch(&v[i], v, (size_t)n, sizeof v[0], by_value);
            found += p && *p == v[i];
        }
        for (long key = 1000; key < 1010; ++key)
            missed += bsearch(&key, v, (size_t)n, sizeof v[0], by_value) == NULL;
        printf("qsort %ld ordered=%ld sum=%ld first=%ld last=%ld found=%ld missed=%ld\n", (long)n, (long)ordered, sum,
               n ? v[0] : -1L, n ? v[n - 1] : -1L, (long)found, (long)missed);
    }
    char letters[] = "the quick brown fox jumps over the lazy dog";
    qsort(letters, strlen(letters), 1, by_char);
    printf("qsort bytes [%s]\n", letters);
}

int main(void)
{
    print_rand("rand", 10); /* before any srand: seed 1 */
    srand(1);
    print_rand("srand 1", 5);
    srand(42);
    print_rand("srand 42", 5);
    printf("RAND_MAX %ld\n", (long)RAND_MAX);

    printf("sizes int=%ld long=%ld size_t=%ld ptr=%ld\n", (long)sizeof(int), (long)sizeof(long), (long)sizeof(size_t),
           (long)sizeof(char *));
    printf("limits %ld %ld %lu %ld %ld %lu %ld %ld %ld %ld %ld %ld\n", (long)INT_MIN, (long)INT_MAX,
           (unsigned long)UINT_MAX, LONG_MIN, LONG_MAX, ULONG_MAX, (long)SHRT_MIN, (long)SHRT_MAX, (long)USHRT_MAX,
           (long)CHAR_MIN, (long)CHAR_MAX, (long)UCHAR_MAX);
    printf("errno %ld EDOM %ld ERANGE %ld EINVAL %ld ENOENT %ld ENOMEM %ld EACCES %ld EBADF %ld EEXIST %ld ENOSPC "
           "%ld EMFILE %ld EIO %ld\n",
           (long)errno, (long)EDOM, (long)ERANGE, (long)EINVAL, (long)ENOENT, (long)ENOMEM, (long)EACCES, (long)EBADF,
           (long)EEXIST, (long)ENOSPC, (long)EMFILE, (long)EIO);

    strings();
    classes();
    numbers();
    sorting();
    return EXIT_SUCCESS;
}
