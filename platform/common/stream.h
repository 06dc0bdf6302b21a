// Streams on DOS handles: the standard ones (stdout, stderr: text-mode output,
// LF written as CR LF, bytes collected in a buffer that is written out when
// full, at the end of each call when the stream is unbuffered, and at exit)
// and the files of <stdio.h> (fopen), which also read, seek and may be binary.
#ifndef PLATFORM_COMMON_STREAM_H
#define PLATFORM_COMMON_STREAM_H

#include <stdint.h>

struct stream;

// A stream's state and mode (struct stream's flags).
enum {
    STREAM_READ = 0x01,     // opened for reading
    STREAM_WRITE = 0x02,    // opened for writing
    STREAM_APPEND = 0x04,   // every write goes to the end
    STREAM_BINARY = 0x08,   // no CR LF translation, CTRL+Z is a byte like any other
    STREAM_ERROR = 0x10,    // ferror
    STREAM_EOF = 0x20,      // feof
    STREAM_READING = 0x40,  // buf holds bytes read from the handle
    STREAM_FILE = 0x80      // a struct file_stream: stdin, or a file of fopen
};

// What a file stream does besides writing: DOS calls in a program, stand-ins
// in the host's tests. Each returns -1 with errno set when the call fails.
struct stream_io {
    int32_t (*read)(uint16_t handle, char *data, uint16_t len);          // bytes read, 0 at the end
    int32_t (*seek)(uint16_t handle, int32_t offset, uint16_t whence);  // the new position
    int32_t (*close)(uint16_t handle);                                   // 0
};

// Every stream (FILE): what writing needs. stdout and stderr are no more,
// so that a program that writes only to them keeps no more than this.
struct stream {
    // Bytes written; fewer (a full disk), or when DOS refused -1 (stdout's
    // and stderr's: FFFFh, more than asked); either way short of len with
    // STREAM_ERROR set in s->flags (and a file stream's errno: ENOSPC for a
    // short write).
    int32_t (*write)(struct stream *s, const char *data, uint16_t len);
    uint16_t handle;
    uint8_t buffered;  // 0: written out at the end of every call
    uint8_t flags;     // STREAM_*
    uint16_t len;      // bytes to write held in buf
    uint16_t size;     // capacity of buf
    char *buf;
};

// A stream that also reads and seeks (STREAM_FILE), s first. While it reads
// (STREAM_READING), buf holds bytes read, from pos to end, and s.len is 0.
struct file_stream {
    struct stream s;
    const struct stream_io *io;  // null: a file of fopen's closed
    uint16_t pos, end;
    uint8_t has_ungot, ungot;    // ungetc's byte
};

// The standard streams' output (platform/common/stream.cpp).
void stream_put(struct stream *s, char c);          // one byte, LF as CR LF in text mode
void stream_puts(struct stream *s, const char *t);  // a string, the same
void stream_flush(struct stream *s);                // write out what buf holds
void stream_end_call(struct stream *s);             // flush if unbuffered

// File streams (platform/common/fstream.cpp). Text mode (no STREAM_BINARY):
// CR LF is read as LF (a CR alone stays), LF is written as CR LF, and a
// CTRL+Z (1Ah) read is the end of the file.
//
// fopen's mode: "r", "w" or "a", then any of "+", "b", "t" once each. The
// STREAM_* flags of the stream, with STREAM_MODE_CREATE (made when missing)
// and STREAM_MODE_TRUNCATE (emptied) for the opening; -1 when malformed.
enum { STREAM_MODE_CREATE = 0x1000, STREAM_MODE_TRUNCATE = 0x2000 };
int stream_mode(const char *mode);
// errno's code for a DOS error code (int 21h, AX after a call with CF set).
int dos_errno(uint16_t code);

int stream_getc(struct file_stream *f);           // a byte 0..255, or -1 (EOF or error)
int stream_ungetc(struct file_stream *f, int c);  // c, or -1 when one already waits or c is -1
int stream_begin_write(struct file_stream *f);    // reading to writing: 0, or -1 (not writable, seek failed)
// stream_put to a stream that was reading: switched to writing first, or c
// dropped when it cannot be (STREAM_ERROR set).
void stream_put_after_read(struct stream *s, char c);
// The user's bytes of data written or held in buf: n unless DOS wrote short
// or refused (or a reading stream could not switch: 0), then those that
// reached the file.
uint32_t stream_write(struct stream *s, const char *data, uint32_t n);
int stream_file_flush(struct file_stream *f);   // written out, or a read buffer dropped: 0, -1
int32_t stream_tell(struct file_stream *f);     // the position in bytes of the file, -1 on error
int stream_seek(struct file_stream *f, int32_t offset, int whence);  // 0, or -1
int stream_close(struct file_stream *f);        // flushed and closed: 0, or -1 if either failed or ferror

#endif
