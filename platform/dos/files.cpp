// <stdio.h> on DOS handles: the DOS calls under a stream, reading, writing,
// positions and state of any stream, stdin, remove and rename. The files of
// fopen are in fopen.cpp, so that a program that opens none has no room
// kept for them.
#include "../console.h"
#include "../hw.h"
#include "../common/stream.h"
#include "../include/errno.h"
#include "../include/stdio.h"
#include "files.h"

// int 21h with AX, BX, CX, DX (DX given back) and DI: AX, or -1 with errno
// from DOS's error code when DOS sets the carry.
static int32_t dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t &dx, uint16_t di = 0)
{
    uint16_t failed;
    asm volatile(SWINT_BEFORE "int $0x21\n\tsbbw %%si, %%si" SWINT_AFTER
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+D"(di), "=S"(failed)
                 :
                 : "memory", "cc");
    if (!failed)
        return ax;
    errno = dos_errno(ax);
    return -1;
}

static uint16_t near(const void *p) { return (uint16_t)(uintptr_t)p; }

static int32_t dos_read(uint16_t handle, char *data, uint16_t len)
{
    uint16_t dx = near(data);
    return dos_call(0x3F00, handle, len, dx);
}

int32_t dos_file_write(struct stream *s, const char *data, uint16_t len)
{
    uint16_t dx = near(data);
    const int32_t n = dos_call(0x4000, s->handle, len, dx);
    if (n != len) {
        if (n >= 0)
            errno = ENOSPC;  // DOS writes fewer bytes only to a full disk
        s->flags |= STREAM_ERROR;
    }
    return n;
}

static int32_t dos_seek(uint16_t handle, int32_t offset, uint16_t whence)
{
    uint16_t dx = (uint16_t)offset;
    const int32_t ax = dos_call((uint16_t)(0x4200 | whence), handle, (uint16_t)((uint32_t)offset >> 16), dx);
    if (ax < 0)
        return -1;
    const int32_t p = (int32_t)((uint32_t)dx << 16 | (uint16_t)ax);
    if (p < 0)  // before the start (DOS allows it) or beyond 2 GB
        errno = EINVAL;
    return p;
}

static int32_t dos_close(uint16_t handle)
{
    uint16_t dx = 0;
    return dos_call(0x3E00, handle, 0, dx) < 0 ? -1 : 0;
}

// A stream opened to read only: every write refused.
int32_t dos_no_write(struct stream *s, const char *, uint16_t)
{
    errno = EBADF;
    s->flags |= STREAM_ERROR;
    return -1;
}

// A stream opened to append writes at the end, wherever it read or sought.
int32_t dos_append_write(struct stream *s, const char *data, uint16_t len)
{
    if (dos_seek(s->handle, 0, SEEK_END) >= 0)
        return dos_file_write(s, data, len);
    s->flags |= STREAM_ERROR;
    return -1;
}

int32_t dos_open(const char *name, uint16_t ax)
{
    uint16_t dx = near(name);
    return dos_call(ax, 0, 0, dx);
}

const struct stream_io dos_stream_io = {dos_read, dos_seek, dos_close};

// stdin: handle 0 in text mode; from the console DOS hands over a line at a
// time, echoed, with CR LF at its end. Writing to it is refused at once.
static char in_buf[128];
static struct file_stream in_stream = {
    {dos_no_write, 0, 0, STREAM_READ | STREAM_FILE, 0, sizeof in_buf, in_buf}, &dos_stream_io, 0, 0, 0, 0};
FILE *const stdin = &in_stream.s;

// The file stream f is, or null (errno EBADF) for stdout, stderr or a file
// closed.
static struct file_stream *file_of(FILE *f)
{
    struct file_stream *fs = reinterpret_cast<struct file_stream *>(f);
    if ((f->flags & STREAM_FILE) && fs->io)
        return fs;
    errno = EBADF;
    return nullptr;
}

extern "C" int fgetc(FILE *f)
{
    if (refused_in_interrupt("fgetc"))
        return EOF;
    struct file_stream *fs = file_of(f);
    return fs ? stream_getc(fs) : EOF;
}

extern "C" int getc(FILE *f) { return fgetc(f); }

extern "C" int getchar(void) { return fgetc(stdin); }

extern "C" int ungetc(int c, FILE *f)
{
    if (refused_in_interrupt("ungetc"))
        return EOF;
    struct file_stream *fs = file_of(f);
    return fs ? stream_ungetc(fs, c) : EOF;
}

extern "C" char *fgets(char *s, int n, FILE *f)
{
    if (refused_in_interrupt("fgets") || n <= 0)
        return nullptr;
    struct file_stream *fs = file_of(f);
    if (!fs)
        return nullptr;
    int i = 0;
    while (i < n - 1) {
        const int c = stream_getc(fs);
        if (c == EOF) {
            if (i == 0 || (f->flags & STREAM_ERROR))
                return nullptr;
            break;
        }
        s[i++] = (char)c;
        if (c == '\n')
            break;
    }
    s[i] = 0;
    return s;
}

extern "C" size_t fread(void *data, size_t size, size_t n, FILE *f)
{
    if (refused_in_interrupt("fread") || !size)
        return 0;
    struct file_stream *fs = file_of(f);
    if (!fs)
        return 0;
    char *p = static_cast<char *>(data);
    const uint32_t total = size * n;
    uint32_t got = 0;
    for (int c; got < total && (c = stream_getc(fs)) != EOF;)
        p[got++] = (char)c;
    return got / size;
}

extern "C" size_t fwrite(const void *data, size_t size, size_t n, FILE *f)
{
    if (refused_in_interrupt("fwrite") || !size || !n || ((f->flags & STREAM_FILE) && !file_of(f)))
        return 0;
    return stream_write(f, static_cast<const char *>(data), size * n) / size;
}

extern "C" int fseek(FILE *f, long offset, int whence)
{
    if (refused_in_interrupt("fseek"))
        return -1;
    struct file_stream *fs = file_of(f);  // the console, a pipe: no position
    return fs ? stream_seek(fs, offset, whence) : -1;
}

extern "C" long ftell(FILE *f)
{
    if (refused_in_interrupt("ftell"))
        return -1;
    struct file_stream *fs = file_of(f);
    return fs ? stream_tell(fs) : -1;
}

extern "C" void rewind(FILE *f)
{
    fseek(f, 0, SEEK_SET);
    f->flags &= ~STREAM_ERROR;
}

extern "C" int feof(FILE *f) { return (f->flags & STREAM_EOF) != 0; }
extern "C" int ferror(FILE *f) { return (f->flags & STREAM_ERROR) != 0; }
extern "C" void clearerr(FILE *f) { f->flags &= ~(STREAM_EOF | STREAM_ERROR); }

// Every file of fopen's, in a program that has them.
int files_flush_all(void) __attribute__((weak));

extern "C" int fflush(FILE *f)
{
    if (refused_in_interrupt("fflush"))
        return EOF;
    if (!f) {
        int r = files_flush_all ? files_flush_all() : 0;
        stream_flush(stdout);
        stream_flush(stderr);
        return r || ferror(stdout) || ferror(stderr) ? EOF : 0;
    }
    if (f->flags & STREAM_FILE) {
        struct file_stream *fs = file_of(f);
        return fs && stream_file_flush(fs) == 0 ? 0 : EOF;
    }
    stream_flush(f);
    return ferror(f) ? EOF : 0;
}

extern "C" int fclose(FILE *f)
{
    if (refused_in_interrupt("fclose"))
        return EOF;
    if (f == stdin)
        return 0;  // stays open
    if (f->flags & STREAM_FILE) {
        struct file_stream *fs = file_of(f);
        return fs && stream_close(fs) == 0 ? 0 : EOF;
    }
    // stdout, stderr: written out, kept open.
    stream_flush(f);
    return ferror(f) ? EOF : 0;
}

extern "C" int remove(const char *name)
{
    if (refused_in_interrupt("remove"))
        return -1;
    uint16_t dx = near(name);
    return dos_call(0x4100, 0, 0, dx) < 0 ? -1 : 0;
}

extern "C" int rename(const char *old_name, const char *new_name)
{
    if (refused_in_interrupt("rename"))
        return -1;
    uint16_t dx = near(old_name);  // ES:DI the new name: ES is DS
    return dos_call(0x5600, 0, 0, dx, near(new_name)) < 0 ? -1 : 0;
}
