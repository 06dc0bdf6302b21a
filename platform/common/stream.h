// Text-mode output stream: LF becomes CR LF, bytes collect in a buffer that is
// written out when full, at the end of each call when the stream is
// unbuffered, and at exit.
#ifndef PLATFORM_COMMON_STREAM_H
#define PLATFORM_COMMON_STREAM_H

#include <stdint.h>

struct stream {
    void (*write)(uint16_t handle, const char *data, uint16_t len);
    uint16_t handle;
    uint16_t buffered;  // 0: written out at the end of every call
    uint16_t len;       // bytes held in buf
    uint16_t size;      // capacity of buf
    char *buf;
};

void stream_put(struct stream *s, char c);          // one byte, LF as CR LF
void stream_puts(struct stream *s, const char *t);  // a string, LF as CR LF
void stream_flush(struct stream *s);                // write out what buf holds
void stream_end_call(struct stream *s);             // flush if unbuffered

#endif
