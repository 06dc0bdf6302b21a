// fopen's files: a pool of FOPEN_MAX - 3 streams with a buffer each, taken
// into a program only by a call of fopen, and all of them closed at exit.
#include "../console.h"
#include "../hw.h"
#include "../common/stream.h"
#include "../include/errno.h"
#include "../include/stdio.h"
#include "files.h"

enum { FILES = FOPEN_MAX - 3 };
static char file_buf[FILES][BUFSIZ];
static struct file_stream files[FILES];

// A text file opened to append that ends in CTRL+Z loses it: DOS writes
// with no bytes cut the file at the position.
static void cut_ctrl_z(struct stream *s)
{
    char last;
    const int saved = errno;  // an empty file has no last byte: not an error
    if (dos_stream_io.seek(s->handle, -1, SEEK_END) >= 0 && dos_stream_io.read(s->handle, &last, 1) == 1 &&
        last == 0x1A && dos_stream_io.seek(s->handle, -1, SEEK_END) >= 0)
        dos_file_write(s, &last, 0);
    errno = saved;
}

extern "C" FILE *fopen(const char *name, const char *mode)
{
    if (refused_in_interrupt("fopen"))
        return nullptr;
    const int m = stream_mode(mode);
    if (m < 0) {
        errno = EINVAL;
        return nullptr;
    }
    uint16_t i = 0;
    while (i < FILES && files[i].io)
        ++i;
    if (i == FILES) {
        errno = EMFILE;
        return nullptr;
    }
    // DOS's access code: 0 read, 1 write, 2 both.
    // Appending opens for both, so that a CTRL+Z at the end can be seen.
    const uint16_t access = (m & STREAM_READ) ? ((m & STREAM_WRITE) ? 2 : 0) : (m & STREAM_APPEND) ? 2 : 1;
    int32_t h;
    if (m & STREAM_MODE_TRUNCATE)
        h = dos_open(name, 0x3C00);
    else {
        h = dos_open(name, (uint16_t)(0x3D00 | access));
        if (h < 0 && errno == ENOENT && (m & STREAM_MODE_CREATE))
            h = dos_open(name, 0x3C00);
    }
    if (h < 0)
        return nullptr;
    struct file_stream *f = &files[i];
    // Read-only: every write refused, at once (unbuffered).
    *f = {{!(m & STREAM_WRITE) ? dos_no_write : (m & STREAM_APPEND) ? dos_append_write : dos_file_write, (uint16_t)h,
           (uint8_t)(m & STREAM_WRITE ? 1 : 0), (uint8_t)(m | STREAM_FILE), 0, BUFSIZ, file_buf[i]},
          &dos_stream_io, 0, 0, 0, 0};
    if ((m & (STREAM_APPEND | STREAM_BINARY)) == STREAM_APPEND) {
        cut_ctrl_z(&f->s);
        dos_stream_io.seek(f->s.handle, 0, SEEK_SET);  // "a+" reads from the start
    }
    return &f->s;
}

// After every exit-time handler, static object's destructor and destructor
// function of the program's (the lowest priority runs last).
__attribute__((destructor(101))) static void files_close_all(void)
{
    for (struct file_stream &f : files)
        if (f.io)
            stream_close(&f);
}

int files_flush_all(void)
{
    int r = 0;
    for (struct file_stream &f : files)
        if (f.io && stream_file_flush(&f) < 0)
            r = -1;
    return r;
}
