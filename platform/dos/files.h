// What fopen.cpp takes from files.cpp: the DOS calls under a file stream.
#ifndef PLATFORM_DOS_FILES_H
#define PLATFORM_DOS_FILES_H

#include <stdint.h>

struct stream;
struct stream_io;
extern const struct stream_io dos_stream_io;
int32_t dos_file_write(struct stream *s, const char *data, uint16_t len);
int32_t dos_no_write(struct stream *s, const char *data, uint16_t len);      // refused: EBADF
int32_t dos_append_write(struct stream *s, const char *data, uint16_t len);  // at the end
// Open (AX 3D0xh) or create (AX 3C00h) a file: the handle, or -1 (errno set).
int32_t dos_open(const char *name, uint16_t ax);

#endif
