// File streams: the mode string, DOS's error codes, buffered reading and
// writing with the text mode's CR LF and CTRL+Z, positions.
#include "stream.h"
#include "../include/errno.h"

#define ERRNO KB_LIBC_NAME(errno)

enum { FROM_START = 0, FROM_HERE = 1, FROM_END = 2 };
enum { CTRL_Z = 0x1A };

int stream_mode(const char *mode)
{
    int f;
    switch (*mode++) {
    case 'r':
        f = STREAM_READ;
        break;
    case 'w':
        f = STREAM_WRITE | STREAM_MODE_CREATE | STREAM_MODE_TRUNCATE;
        break;
    case 'a':
        f = STREAM_WRITE | STREAM_APPEND | STREAM_MODE_CREATE;
        break;
    default:
        return -1;
    }
    bool plus = false, b = false, t = false;
    for (; *mode; ++mode) {
        bool *seen = *mode == '+' ? &plus : *mode == 'b' ? &b : *mode == 't' ? &t : nullptr;
        if (!seen || *seen)
            return -1;
        *seen = true;
    }
    if (b && t)
        return -1;
    if (plus)
        f |= STREAM_READ | STREAM_WRITE;
    if (b)
        f |= STREAM_BINARY;
    return f;
}

int dos_errno(uint16_t code)
{
    switch (code) {
    case 0x02:  // file not found
    case 0x03:  // path not found
    case 0x0F:  // invalid drive
    case 0x12:  // no more files
        return ENOENT;
    case 0x04:  // too many open files
        return EMFILE;
    case 0x05:  // access denied (read-only file, directory, full root directory)
    case 0x10:  // the current directory cannot be removed
    case 0x13:  // write-protected disk
        return EACCES;
    case 0x06:  // invalid handle
        return EBADF;
    case 0x07:  // memory control blocks destroyed
    case 0x08:  // insufficient memory
        return ENOMEM;
    case 0x01:  // function number invalid
    case 0x0C:  // access code invalid
    case 0x19:  // seek error
        return EINVAL;
    case 0x11:  // not the same device (rename)
        return EXDEV;
    case 0x27:  // disk full
        return ENOSPC;
    case 0x50:  // file exists
    case 0x55:  // already assigned
        return EEXIST;
    default:    // drive not ready, CRC, sector not found, fail on int 24h ...
        return EIO;
    }
}

static int fail(struct stream *s, int code)
{
    if (code)
        ERRNO = code;
    s->flags |= STREAM_ERROR;
    return -1;
}

// What buf holds written out: 0, or -1 when that failed.
static int flush_write(struct stream *s)
{
    const uint8_t before = s->flags & STREAM_ERROR;
    s->flags &= ~STREAM_ERROR;
    stream_flush(s);
    const uint8_t failed = s->flags & STREAM_ERROR;
    s->flags |= before;
    return failed ? -1 : 0;
}

// buf refilled from the handle: the bytes read, 0 at the end, -1 on error.
static int32_t refill(struct file_stream *f)
{
    const int32_t n = f->io->read(f->s.handle, f->s.buf, f->s.size);
    f->pos = 0;
    f->end = n > 0 ? (uint16_t)n : 0;
    return n;
}

// The next byte of the file, or -1 (flags set).
static int next_raw(struct file_stream *f)
{
    if (f->pos == f->end) {
        const int32_t n = refill(f);
        if (n <= 0) {
            if (n < 0)
                return fail(&f->s, 0);
            f->s.flags |= STREAM_EOF;
            return -1;
        }
    }
    return (uint8_t)f->s.buf[f->pos++];
}

// Read buffer dropped: the handle's position back to the stream's.
static int drop_read(struct file_stream *f)
{
    const int32_t ahead = (int32_t)(f->end - f->pos) + f->has_ungot;
    f->s.flags &= ~STREAM_READING;
    f->has_ungot = 0;
    f->pos = f->end = 0;
    if (ahead && f->io->seek(f->s.handle, -ahead, FROM_HERE) < 0)
        return fail(&f->s, 0);
    return 0;
}

// Ready to read: what was to be written is written out first.
static int begin_read(struct file_stream *f)
{
    struct stream *s = &f->s;
    if (!(s->flags & STREAM_READ))
        return fail(s, EBADF);
    if (s->flags & STREAM_READING)
        return 0;
    if (flush_write(s) < 0)
        return -1;
    s->flags |= STREAM_READING;
    f->pos = f->end = 0;
    return 0;
}

int stream_getc(struct file_stream *f)
{
    if (f->has_ungot) {
        f->has_ungot = 0;
        return f->ungot;
    }
    if (begin_read(f) < 0 || (f->s.flags & STREAM_EOF))
        return -1;
    int c = next_raw(f);
    if (f->s.flags & STREAM_BINARY)
        return c;
    if (c == CTRL_Z) {
        --f->pos;  // stays the end for every later read
        f->s.flags |= STREAM_EOF;
        return -1;
    }
    if (c == '\r') {
        // CR LF, perhaps across a refill of the buffer. A CR at the end of
        // the file is returned; the end is seen at the next read.
        if (f->pos == f->end && refill(f) <= 0)
            return c;
        if (f->s.buf[f->pos] == '\n') {
            ++f->pos;
            c = '\n';
        }
    }
    return c;
}

int stream_ungetc(struct file_stream *f, int c)
{
    if (c < 0 || f->has_ungot || begin_read(f) < 0)
        return -1;
    f->ungot = (uint8_t)c;
    f->has_ungot = 1;
    f->s.flags &= ~STREAM_EOF;
    return (uint8_t)c;
}

// The read buffer dropped (nothing while not reading: the handle is where
// the stream is), so that buf takes what is written.
int stream_begin_write(struct file_stream *f)
{
    if (!(f->s.flags & STREAM_WRITE))
        return fail(&f->s, EBADF);
    return drop_read(f);
}

// Every output call switches a stream that was reading to writing before
// its bytes go into buf: stream_put's (fputs, putc, fprintf) through here,
// stream_write's (fwrite) at its start. A stream that cannot switch drops
// the bytes, its error set.
void stream_put_after_read(struct stream *s, char c)
{
    if (stream_begin_write(reinterpret_cast<struct file_stream *>(s)) == 0)
        stream_put(s, c);
}

// The user's bytes among buf[from..to) of a buffer of held bytes: in text
// mode each LF came with a CR before it, and a CR written without its LF
// (to < held) stands for a LF that was not.
static uint32_t user_bytes(const struct stream *s, uint16_t from, uint16_t to, uint16_t held)
{
    if (to <= from)
        return 0;
    uint32_t n = to - from;
    if (!(s->flags & STREAM_BINARY)) {
        for (uint16_t i = from; i < to; ++i)
            n -= s->buf[i] == '\n';
        n -= to < held && s->buf[to - 1] == '\r' && s->buf[to] == '\n';
    }
    return n;
}

// buf written out during stream_write: the user's bytes of this call that it
// held (from `start` on) added to *done; false when DOS wrote short.
static bool write_out(struct stream *s, uint16_t start, uint32_t *done)
{
    const uint16_t held = s->len;
    const int32_t n = s->write(s, s->buf, held);
    s->len = 0;
    if (n == held) {
        *done += user_bytes(s, start, held, held);
        return true;
    }
    *done += user_bytes(s, start, n > 0 && n < held ? (uint16_t)n : 0, held);
    return false;
}

uint32_t stream_write(struct stream *s, const char *data, uint32_t n)
{
    if ((s->flags & STREAM_READING) && stream_begin_write(reinterpret_cast<struct file_stream *>(s)) < 0)
        return 0;
    uint32_t done = 0;
    uint16_t start = s->len;  // this call's bytes in buf begin here
    const bool text = !(s->flags & STREAM_BINARY);
    for (uint32_t i = 0; i < n; ++i) {
        const char c = data[i];
        const uint16_t need = text && c == '\n' ? 2 : 1;
        // Written out before a byte that does not fit: CR LF stay together.
        if (s->len + need > s->size) {
            if (!write_out(s, start, &done))
                return done;
            start = 0;
        }
        if (need == 2)
            s->buf[s->len++] = '\r';
        s->buf[s->len++] = c;
    }
    if (!s->buffered && s->len && !write_out(s, start, &done))
        return done;
    return n;
}

int stream_file_flush(struct file_stream *f)
{
    if (f->s.flags & STREAM_READING)
        return drop_read(f);
    return flush_write(&f->s);
}

int32_t stream_tell(struct file_stream *f)
{
    int32_t p = f->io->seek(f->s.handle, 0, FROM_HERE);
    if (p < 0)
        return fail(&f->s, 0);
    if (f->s.flags & STREAM_READING)
        p -= (int32_t)(f->end - f->pos) + f->has_ungot;
    else
        p += f->s.len;
    return p < 0 ? 0 : p;
}

int stream_seek(struct file_stream *f, int32_t offset, int whence)
{
    if (whence < FROM_START || whence > FROM_END || (whence == FROM_START && offset < 0)) {
        ERRNO = EINVAL;
        return -1;
    }
    if (stream_file_flush(f) < 0)
        return -1;
    if (f->io->seek(f->s.handle, offset, (uint16_t)whence) < 0)
        return fail(&f->s, 0);
    f->s.flags &= ~STREAM_EOF;
    return 0;
}

int stream_close(struct file_stream *f)
{
    // A write that failed before, at a flush of its own, fails the close too:
    // what the file holds is not what the program wrote.
    if (!(f->s.flags & STREAM_READING))
        stream_flush(&f->s);
    const int32_t closed = f->io->close(f->s.handle);
    const bool failed = (f->s.flags & STREAM_ERROR) || closed < 0;
    f->s.flags = 0;
    f->io = nullptr;
    return failed ? -1 : 0;
}
