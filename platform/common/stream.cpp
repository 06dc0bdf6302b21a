#include "stream.h"

void stream_flush(struct stream *s)
{
    if (s->len) {
        s->write(s, s->buf, s->len);
        s->len = 0;
    }
}

static void put_raw(struct stream *s, char c)
{
    s->buf[s->len++] = c;
    if (s->len == s->size)
        stream_flush(s);
}

// c put to a file stream that was reading (fstream.cpp: only file streams
// read). Weak: a program without them never calls it, and it stays out.
void stream_put_after_read(struct stream *s, char c) __attribute__((weak));

void stream_put(struct stream *s, char c)
{
    if (s->flags & STREAM_READING)
        return stream_put_after_read(s, c);
    if (c == '\n' && !(s->flags & STREAM_BINARY))
        put_raw(s, '\r');
    put_raw(s, c);
}

void stream_puts(struct stream *s, const char *t)
{
    while (*t)
        stream_put(s, *t++);
}

void stream_end_call(struct stream *s)
{
    if (!s->buffered)
        stream_flush(s);
}
