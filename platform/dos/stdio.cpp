// Standard output (handle 1) and standard error (handle 2).
#include "../console.h"
#include "../common/format.h"
#include "../hw.h"

// The bytes DOS wrote; FFFFh (more than asked) when it refused. Either way
// short of len sets the stream's error flag. (DOS keeps CX.)
static int32_t dos_write(struct stream *s, const char *data, uint16_t len)
{
    uint16_t ax = 0x4000;
    asm volatile(SWINT(0x21) "\n\tjnc 1f\n\tmovw $0xFFFF, %%ax\n"
                 "1:\tcmpw %%cx, %%ax\n\tje 2f\n\torb %[error], %c[flags](%%di)\n2:"
                 : "+a"(ax)
                 : "b"(s->handle), "c"(len), "d"((uint16_t)(uintptr_t)data), "D"(s), [error] "i"(STREAM_ERROR),
                   [flags] "i"(__builtin_offsetof(struct stream, flags))
                 : "memory", "cc");
    return ax;
}

static char out_buf[512];
static char err_buf[64];
static struct stream out_stream = {dos_write, 1, 0, STREAM_WRITE, 0, sizeof out_buf, out_buf};
static struct stream err_stream = {dos_write, 2, 0, STREAM_WRITE, 0, sizeof err_buf, err_buf};
FILE *const stdout = &out_stream;
FILE *const stderr = &err_stream;

// stdout is buffered unless handle 1 is a character device (IOCTL 4400h, bit 7).
void streams_init(void)
{
    uint16_t ax = 0x4400, dx = 0x80;  // a failed call leaves DX: unbuffered
    asm volatile(SWINT(0x21) : "+a"(ax), "+d"(dx) : "b"((uint16_t)1) : "cc");
    out_stream.buffered = !(dx & 0x80);
}

void streams_flush(void)
{
    stream_flush(&out_stream);
    stream_flush(&err_stream);
}

extern "C" int puts(const char *s)
{
    if (refused_in_interrupt("puts"))
        return EOF;
    stream_puts(stdout, s);
    stream_put(stdout, '\n');
    stream_end_call(stdout);
    return 0;
}

// The calls that name a stream give EOF (or -1) once it has had a write
// error: a file's (ferror); puts and printf leave it to ferror(stdout).
static bool failed(FILE *f) { return f->flags & STREAM_ERROR; }

extern "C" int fputs(const char *s, FILE *f)
{
    if (refused_in_interrupt("fputs"))
        return EOF;
    stream_puts(f, s);
    stream_end_call(f);
    return failed(f) ? EOF : 0;
}

extern "C" int putc(int c, FILE *f)
{
    if (refused_in_interrupt("putc"))
        return EOF;
    stream_put(f, (char)c);
    stream_end_call(f);
    return failed(f) ? EOF : (unsigned char)c;
}

extern "C" int fputc(int c, FILE *f) { return putc(c, f); }

extern "C" int putchar(int c) { return putc(c, stdout); }

static void to_stream(void *f, char c) { stream_put(static_cast<FILE *>(f), c); }

static int print(FILE *f, const char *fmt, va_list ap)
{
    const int n = format(to_stream, f, fmt, ap);
    stream_end_call(f);
    return n;
}

extern "C" int vfprintf(FILE *f, const char *fmt, va_list ap)
{
    if (refused_in_interrupt("vfprintf"))
        return -1;
    const int n = print(f, fmt, ap);
    return failed(f) ? -1 : n;
}

extern "C" int vprintf(const char *fmt, va_list ap)
{
    return refused_in_interrupt("vprintf") ? -1 : print(stdout, fmt, ap);
}

extern "C" int fprintf(FILE *f, const char *fmt, ...)
{
    if (refused_in_interrupt("fprintf"))
        return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = print(f, fmt, ap);
    va_end(ap);
    return failed(f) ? -1 : n;
}

extern "C" int printf(const char *fmt, ...)
{
    if (refused_in_interrupt("printf"))
        return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = print(stdout, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    return format_buffer(buf, size, fmt, ap);
}

extern "C" int snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = format_buffer(buf, size, fmt, ap);
    va_end(ap);
    return n;
}
