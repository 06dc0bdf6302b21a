// <string.h> but for memcpy and memset (cmemory.cpp). Bytes are compared as
// unsigned char; nothing here keeps state but strtok's position.
#include <stdint.h>
#include "../include/string.h"

void *KB_LIBC_NAME(memmove)(void *d, const void *s, size_t n)
{
    unsigned char *p = static_cast<unsigned char *>(d);
    const unsigned char *q = static_cast<const unsigned char *>(s);
    if (reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(q)) {
        while (n--)
            *p++ = *q++;
    } else if (p != q) {
        // Downwards from the end, so that a destination above the source
        // takes each byte before it is overwritten.
        p += n;
        q += n;
        while (n--)
            *--p = *--q;
    }
    return d;
}

int KB_LIBC_NAME(memcmp)(const void *a, const void *b, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(a);
    const unsigned char *q = static_cast<const unsigned char *>(b);
    for (; n; --n, ++p, ++q)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

void *KB_LIBC_NAME(memchr)(const void *s, int c, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(s);
    const unsigned char u = static_cast<unsigned char>(c);
    for (; n; --n, ++p)
        if (*p == u)
            return const_cast<unsigned char *>(p);
    return NULL;
}

size_t KB_LIBC_NAME(strlen)(const char *s)
{
    const char *p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

// Compares at most n characters (strcmp: no limit, n the largest size_t).
static int compare(const char *a, const char *b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            break;
    }
    return 0;
}

int KB_LIBC_NAME(strcmp)(const char *a, const char *b) { return compare(a, b, static_cast<size_t>(-1)); }

int KB_LIBC_NAME(strncmp)(const char *a, const char *b, size_t n) { return compare(a, b, n); }

char *KB_LIBC_NAME(strcpy)(char *__restrict d, const char *__restrict s)
{
    char *p = d;
    while ((*p++ = *s++) != 0) {
    }
    return d;
}

char *KB_LIBC_NAME(strncpy)(char *__restrict d, const char *__restrict s, size_t n)
{
    char *p = d;
    for (; n && *s; --n)
        *p++ = *s++;
    for (; n; --n)  // the rest of the n characters are zeroes
        *p++ = 0;
    return d;
}

char *KB_LIBC_NAME(strcat)(char *__restrict d, const char *__restrict s)
{
    char *p = d;
    while (*p)
        ++p;
    while ((*p++ = *s++) != 0) {
    }
    return d;
}

char *KB_LIBC_NAME(strncat)(char *__restrict d, const char *__restrict s, size_t n)
{
    char *p = d;
    while (*p)
        ++p;
    for (; n && *s; --n)
        *p++ = *s++;
    *p = 0;
    return d;
}

char *KB_LIBC_NAME(strchr)(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        if (*s == ch)
            return const_cast<char *>(s);
        if (!*s)
            return NULL;
    }
}

char *KB_LIBC_NAME(strrchr)(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    const char *last = NULL;
    for (;; ++s) {
        if (*s == ch)
            last = s;
        if (!*s)
            return const_cast<char *>(last);
    }
}

char *KB_LIBC_NAME(strstr)(const char *s, const char *find)
{
    for (;; ++s) {
        const char *p = s, *q = find;
        while (*q && *p == *q) {
            ++p;
            ++q;
        }
        if (!*q)
            return const_cast<char *>(s);
        if (!*p)  // s is shorter than find from here on
            return NULL;
    }
}

// Length of the start of s made of characters in set (inside) or not in it.
static size_t span(const char *s, const char *set, bool inside)
{
    const char *p = s;
    for (; *p; ++p) {
        const char *q = set;
        while (*q && *q != *p)
            ++q;
        if ((*q != 0) != inside)
            break;
    }
    return static_cast<size_t>(p - s);
}

size_t KB_LIBC_NAME(strspn)(const char *s, const char *set) { return span(s, set, true); }

size_t KB_LIBC_NAME(strcspn)(const char *s, const char *set) { return span(s, set, false); }

// Where the next strtok(NULL, ...) goes on: past the last token's end, or at
// the terminating zero once the string is used up.
static char *tok_next;

char *KB_LIBC_NAME(strtok)(char *__restrict s, const char *__restrict delims)
{
    if (!s) {
        s = tok_next;
        if (!s)  // no string given yet
            return NULL;
    }
    s += span(s, delims, true);
    if (!*s) {
        tok_next = s;
        return NULL;
    }
    char *end = s + span(s, delims, false);
    if (*end)
        *end++ = 0;
    tok_next = end;
    return s;
}
