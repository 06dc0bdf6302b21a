// File streams' pure logic (platform/common/fstream.cpp) on a file in
// memory: the mode string, DOS's error codes, CR LF both ways across every
// buffer boundary, CTRL+Z, positions, and what a short write (a full disk)
// reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/common/stream.h"
#include "platform/include/errno.h"

namespace {

// One file, as DOS keeps it: its bytes, the handle's position, and room for
// at most `capacity` bytes (a full disk beyond).
struct mem_file {
    std::string data;
    size_t at = 0;
    size_t capacity = 1u << 20;
    int reads = 0;
} file;

int32_t mem_read(uint16_t, char *d, uint16_t n)
{
    ++file.reads;
    size_t k = 0;
    while (k < n && file.at < file.data.size())
        d[k++] = file.data[file.at++];
    return (int32_t)k;
}

int32_t mem_seek(uint16_t, int32_t off, uint16_t whence)
{
    const int64_t base = whence == 0 ? 0 : whence == 1 ? (int64_t)file.at : (int64_t)file.data.size();
    if (base + off < 0) {
        kb_errno = EINVAL;
        return -1;
    }
    file.at = (size_t)(base + off);
    return (int32_t)file.at;
}

int32_t mem_close(uint16_t) { return 0; }

// As DOS's write: as many bytes as fit, the rest refused without an error
// code; the stream's error flag and errno set as the DOS layer does.
int32_t mem_write(stream *s, const char *d, uint16_t n)
{
    uint16_t k = 0;
    for (; k < n && file.at < file.capacity; ++k) {
        if (file.at == file.data.size())
            file.data.push_back(d[k]);
        else
            file.data[file.at] = d[k];
        ++file.at;
    }
    if (k != n) {
        kb_errno = ENOSPC;
        s->flags |= STREAM_ERROR;
    }
    return k;
}

// As the DOS layer's write for a stream opened to append: at the end,
// wherever the handle was.
int32_t mem_append_write(stream *s, const char *d, uint16_t n)
{
    file.at = file.data.size();
    return mem_write(s, d, n);
}

const stream_io mem_io = {mem_read, mem_seek, mem_close};

struct FileStream : ::testing::Test {
    char buf[64];
    file_stream f{{mem_write, 5, 1, 0, 0, 0, buf}, &mem_io, 0, 0, 0, 0};
    stream &s = f.s;
    void open(const std::string &contents, uint16_t size, int flags)
    {
        file = mem_file{};
        file.data = contents;
        s.size = size;
        s.flags = (uint8_t)(flags | STREAM_FILE);
        s.write = flags & STREAM_APPEND ? mem_append_write : mem_write;
        s.len = f.pos = f.end = f.has_ungot = 0;
        f.io = &mem_io;
    }
    std::string read_all()
    {
        std::string r;
        for (int c; (c = stream_getc(&f)) != -1;)
            r.push_back((char)c);
        return r;
    }
};

// The bytes text mode writes for `text`.
std::string crlf(const std::string &text)
{
    std::string r;
    for (char c : text) {
        if (c == '\n')
            r.push_back('\r');
        r.push_back(c);
    }
    return r;
}

TEST(StreamMode, ParsesWhatFopenTakes)
{
    const int R = STREAM_READ, W = STREAM_WRITE, A = STREAM_APPEND, B = STREAM_BINARY;
    const int C = STREAM_MODE_CREATE, T = STREAM_MODE_TRUNCATE;
    const struct {
        const char *mode;
        int flags;
    } cases[] = {
        {"r", R},
        {"w", W | C | T},
        {"a", W | A | C},
        {"r+", R | W},
        {"w+", R | W | C | T},
        {"a+", R | W | A | C},
        {"rb", R | B},
        {"wb", W | B | C | T},
        {"ab", W | A | B | C},
        {"rb+", R | W | B},
        {"r+b", R | W | B},
        {"wt", W | C | T},
        {"a+t", R | W | A | C},
        {"", -1},
        {"x", -1},
        {"+r", -1},
        {"R", -1},
        {"rr", -1},
        {"r++", -1},
        {"rbb", -1},
        {"rbt", -1},
        {"r b", -1},
        {"w+x", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stream_mode(c.mode), c.flags) << '"' << c.mode << '"';
}

TEST(DosErrno, MapsDosErrorCodes)
{
    const struct {
        uint16_t code;
        int err;
    } cases[] = {
        {0x01, EINVAL}, {0x02, ENOENT}, {0x03, ENOENT}, {0x04, EMFILE}, {0x05, EACCES}, {0x06, EBADF},
        {0x07, ENOMEM}, {0x08, ENOMEM}, {0x0C, EINVAL}, {0x0F, ENOENT}, {0x10, EACCES}, {0x11, EXDEV},
        {0x12, ENOENT}, {0x13, EACCES}, {0x15, EIO},    {0x1D, EIO},    {0x1F, EIO},    {0x27, ENOSPC},
        {0x50, EEXIST}, {0x53, EIO},    {0xFFFF, EIO},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dos_errno(c.code), c.err) << std::hex << c.code;
}

TEST_F(FileStream, TextReadTurnsCrLfIntoLfAtEveryBufferSize)
{
    const struct {
        std::string file, text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\n\r\n\r\n", "\n\n\n"},
        {"a\rb\r\r\nc", "a\rb\r\nc"},  // a CR alone stays
        {"end\r", "end\r"},             // a CR at the very end
        {"\n\r\r", "\n\r\r"},
        {"one\r\ntwo\x1arest\r\n", "one\ntwo"},  // CTRL+Z ends the text
        {"\x1a", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        for (uint16_t size = 1; size <= 9; ++size) {
            open(c.file, size, STREAM_READ);
            EXPECT_EQ(read_all(), c.text) << "size " << size << " file " << testing::PrintToString(c.file);
            EXPECT_TRUE(s.flags & STREAM_EOF);
            EXPECT_EQ(stream_getc(&f), -1);  // and stays at the end
        }
}

TEST_F(FileStream, BinaryReadPassesEveryByte)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back((char)i);
    all += "\r\n\x1a\r";
    for (uint16_t size = 1; size <= 9; ++size) {
        open(all, size, STREAM_READ | STREAM_BINARY);
        EXPECT_EQ(read_all(), all) << "size " << size;
    }
}

TEST_F(FileStream, TextWriteTurnsLfIntoCrLfAtEveryBufferSize)
{
    const std::string texts[] = {"a\nb\n", "\n\n\n", "x\r\ny", "no line end", "\n", ""};
    for (const auto &t : texts)
        for (uint16_t size = 2; size <= 9; ++size) {
            open("", size, STREAM_WRITE);
            EXPECT_EQ(stream_write(&s, t.data(), t.size()), t.size());
            EXPECT_EQ(stream_file_flush(&f), 0);
            EXPECT_EQ(file.data, crlf(t)) << "size " << size;
            // The same through stream_put (fputs, fprintf).
            open("", size, STREAM_WRITE);
            for (char c : t)
                stream_put(&s, c);
            stream_flush(&s);
            EXPECT_EQ(file.data, crlf(t)) << "put, size " << size;
            // Binary: as it is, both ways.
            open("", size, STREAM_WRITE | STREAM_BINARY);
            EXPECT_EQ(stream_write(&s, t.data(), t.size()), t.size());
            EXPECT_EQ(stream_file_flush(&f), 0);
            EXPECT_EQ(file.data, t) << "binary, size " << size;
            open("", size, STREAM_WRITE | STREAM_BINARY);
            for (char c : t)
                stream_put(&s, c);
            stream_flush(&s);
            EXPECT_EQ(file.data, t) << "binary put, size " << size;
        }
}

// A full disk at every byte: stream_write gives the user's bytes that reached
// the file, or all of them when the rest is still in the buffer; then the
// flush fails. The file holds what fitted, never more than the count says.
TEST_F(FileStream, ShortWriteReportsTheBytesThatReachedTheFile)
{
    const std::string t = "ab\ncd\n\nefgh\nij";
    for (int binary = 0; binary < 2; ++binary) {
        const std::string raw = binary ? t : crlf(t);
        for (uint16_t size = 2; size <= 7; ++size)
            for (size_t cap = 0; cap <= raw.size(); ++cap) {
                open("", size, STREAM_WRITE | (binary ? STREAM_BINARY : 0));
                file.capacity = cap;
                kb_errno = 0;
                const uint32_t n = stream_write(&s, t.data(), t.size());
                const std::string where = "binary " + std::to_string(binary) + " size " + std::to_string(size) +
                                          " capacity " + std::to_string(cap);
                if (n < t.size()) {
                    // Every user byte counted is whole in the file, the next is not.
                    EXPECT_LE((binary ? t.substr(0, n) : crlf(t.substr(0, n))).size(), cap) << where;
                    EXPECT_GT((binary ? t.substr(0, n + 1) : crlf(t.substr(0, n + 1))).size(), cap) << where;
                    EXPECT_TRUE(s.flags & STREAM_ERROR) << where;
                    EXPECT_EQ(kb_errno, ENOSPC) << where;
                } else {
                    EXPECT_EQ(stream_file_flush(&f), cap < raw.size() ? -1 : 0) << where;
                    EXPECT_EQ(!!(s.flags & STREAM_ERROR), cap < raw.size()) << where;
                }
                EXPECT_EQ(file.data, raw.substr(0, cap)) << where;
            }
    }
}

TEST_F(FileStream, FlushAndCloseFailAfterAShortWrite)
{
    open("", 8, STREAM_WRITE | STREAM_BINARY);
    file.capacity = 3;
    EXPECT_EQ(stream_write(&s, "abcde", 5), 5u);  // held in the buffer
    EXPECT_EQ(stream_close(&f), -1);
    EXPECT_EQ(file.data, "abc");
    EXPECT_EQ(f.io, nullptr);

    // The flush fails; the close after it, with nothing left to write, too.
    open("", 8, STREAM_WRITE | STREAM_BINARY);
    file.capacity = 3;
    EXPECT_EQ(stream_write(&s, "abcde", 5), 5u);
    EXPECT_EQ(stream_file_flush(&f), -1);
    EXPECT_EQ(stream_file_flush(&f), 0);  // nothing more failed
    EXPECT_EQ(stream_close(&f), -1);

    // Room again: after clearerr (the flag cleared) all is well.
    open("", 8, STREAM_WRITE | STREAM_BINARY);
    file.capacity = 3;
    EXPECT_EQ(stream_write(&s, "abcde", 5), 5u);
    EXPECT_EQ(stream_file_flush(&f), -1);
    file.capacity = 100;
    s.flags &= ~STREAM_ERROR;
    EXPECT_EQ(stream_write(&s, "fg", 2), 2u);
    EXPECT_EQ(stream_close(&f), 0);
    EXPECT_EQ(file.data, "abcfg");
}

TEST_F(FileStream, TellAndSeekCountTheFilesBytes)
{
    const std::string text = "l1\r\nline 2\r\n\r\nend";
    for (uint16_t size = 1; size <= 6; ++size) {
        open(text, size, STREAM_READ);
        // After each byte read, ftell is the offset of the next byte in the file.
        size_t raw = 0;
        for (int c; (c = stream_getc(&f)) != -1;) {
            raw += c == '\n' ? (text[raw] == '\r' ? 2 : 1) : 1;
            EXPECT_EQ(stream_tell(&f), (int32_t)raw) << "size " << size;
        }
        EXPECT_EQ(stream_seek(&f, 4, 0), 0);
        EXPECT_FALSE(s.flags & STREAM_EOF);
        EXPECT_EQ(read_all(), "line 2\n\nend");
        EXPECT_EQ(stream_seek(&f, -3, 2), 0);
        EXPECT_EQ(read_all(), "end");
        EXPECT_EQ(stream_seek(&f, -1, 0), -1);
        EXPECT_EQ(kb_errno, EINVAL);
    }
}

TEST_F(FileStream, UngetcGivesOneByteBack)
{
    open("abc", 2, STREAM_READ);
    EXPECT_EQ(stream_getc(&f), 'a');
    EXPECT_EQ(stream_ungetc(&f, 'x'), 'x');
    EXPECT_EQ(stream_ungetc(&f, 'y'), -1);  // one only
    EXPECT_EQ(stream_tell(&f), 0);
    EXPECT_EQ(read_all(), "xbc");
    EXPECT_EQ(stream_ungetc(&f, 'z'), 'z');  // clears the end
    EXPECT_FALSE(s.flags & STREAM_EOF);
    EXPECT_EQ(stream_getc(&f), 'z');
    EXPECT_EQ(stream_ungetc(&f, -1), -1);
}

TEST_F(FileStream, ReadingAfterWritingAndWritingAfterReading)
{
    for (uint16_t size = 2; size <= 6; ++size) {
        open("0123456789", size, STREAM_READ | STREAM_WRITE | STREAM_BINARY);
        EXPECT_EQ(stream_getc(&f), '0');
        EXPECT_EQ(stream_getc(&f), '1');
        // A write goes where the reading stopped, not where the handle is.
        ASSERT_EQ(stream_begin_write(&f), 0);
        EXPECT_EQ(stream_write(&s, "ab", 2), 2u);
        // A read then comes after what was written.
        EXPECT_EQ(stream_getc(&f), '4');
        EXPECT_EQ(stream_tell(&f), 5);
        EXPECT_EQ(file.data, "01ab456789") << "size " << size;
    }
    open("xyz", 4, STREAM_READ);
    EXPECT_EQ(stream_begin_write(&f), -1);  // not opened for writing
    EXPECT_EQ(kb_errno, EBADF);
    EXPECT_TRUE(s.flags & STREAM_ERROR);
    open("", 4, STREAM_WRITE);
    EXPECT_EQ(stream_getc(&f), -1);  // not opened for reading
    EXPECT_EQ(kb_errno, EBADF);
}

// Output after input on a stream that reads and writes ("r+", "w+", "a+"),
// with no fseek between: C allows it once the input met the end of the file,
// and here after any input, as fwrite did. Every output call, through
// stream_put (fputs, putc, fprintf) or stream_write (fwrite), buffered or
// not, at every buffer size: the bytes go where the reading stopped ("a+":
// to the end), the reading before is not disturbed, and what comes after
// reads the file as written.
TEST_F(FileStream, OutputAfterInputGoesWhereTheReadingStopped)
{
    const int RW = STREAM_READ | STREAM_WRITE, A = STREAM_APPEND, B = STREAM_BINARY;
    const struct {
        const char *what;
        std::string file;
        int flags;
        int reads;        // bytes read first; -1: to the end of the file
        std::string out;  // then written
        std::string now;  // the file's bytes after the close
        int32_t tell;     // ftell after the output (-1: not checked)
    } cases[] = {
        {"r+ to the end", "old\r\n", RW, -1, "new\n", "old\r\nnew\r\n", 10},
        {"a+ to the end", "old\r\n", RW | A, -1, "new\n", "old\r\nnew\r\n", 10},
        {"w+ empty, to the end", "", RW, -1, "new\n", "new\r\n", 5},
        {"r+ binary to the end", "old", RW | B, -1, "new", "oldnew", 6},
        {"r+ binary part way", "0123456789", RW | B, 2, "ab", "01ab456789", 4},
        {"a+ binary part way", "0123456789", RW | A | B, 2, "ab", "0123456789ab", -1},
        {"r+ text part way", "l1\r\nl2\r\nl3", RW, 3, "xy\n", "l1\r\nxy\r\nl3", 8},
        // The CTRL+Z that ended the text stays where it was: written over.
        {"r+ to the CTRL+Z", "ab\x1a" "cd", RW, -1, "X", "abXcd", 3},
    };
    for (const auto &c : cases)
        for (int path = 0; path < 2; ++path)
            for (uint8_t buffered = 0; buffered < 2; ++buffered)
                for (uint16_t size = 2; size <= 7; ++size) {
                    const std::string where = std::string(c.what) + (path ? ", stream_write" : ", stream_put") +
                                              (buffered ? ", buffered" : ", unbuffered") + ", size " +
                                              std::to_string(size);
                    std::string text;  // what was read, as the program sees it
                    for (int end = 0; end < 2; ++end) {
                        open(c.file, size, c.flags);
                        s.buffered = buffered;
                        if (c.reads < 0) {
                            text = read_all();
                            ASSERT_TRUE(s.flags & STREAM_EOF) << where;
                        } else {
                            for (int i = 0; i < c.reads; ++i)
                                ASSERT_NE(stream_getc(&f), -1) << where;
                        }
                        if (path) {
                            EXPECT_EQ(stream_write(&s, c.out.data(), c.out.size()), c.out.size()) << where;
                        } else {
                            stream_puts(&s, c.out.c_str());
                            stream_end_call(&s);
                        }
                        EXPECT_FALSE(s.flags & STREAM_ERROR) << where;
                        if (c.tell >= 0) {
                            EXPECT_EQ(stream_tell(&f), c.tell) << where;
                        }
                        if (end == 0) {
                            EXPECT_EQ(stream_close(&f), 0) << where;
                            EXPECT_EQ(file.data, c.now) << where;
                        } else {
                            // Read again from the start: the old bytes and the new.
                            EXPECT_EQ(stream_seek(&f, 0, 0), 0) << where;
                            std::string expected = c.now;
                            if (!(c.flags & B)) {
                                for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
                                    expected.erase(at, 1);
                                expected = expected.substr(0, expected.find('\x1a'));
                            }
                            EXPECT_EQ(read_all(), expected) << where;
                            EXPECT_FALSE(s.flags & STREAM_ERROR) << where;
                        }
                    }
                }
}

// A stream opened to read only, asked to write while it reads: refused
// (EBADF, ferror), and what it reads next is the file's, not the bytes put.
TEST_F(FileStream, OutputToAReadOnlyStreamLeavesItsReadingAlone)
{
    for (int path = 0; path < 2; ++path)
        for (uint16_t size = 2; size <= 7; ++size) {
            open("0123456789", size, STREAM_READ | STREAM_BINARY);
            s.buffered = 0;  // as fopen makes a read-only stream
            EXPECT_EQ(stream_getc(&f), '0');
            kb_errno = 0;
            const char *junk = "XYZXYZXYZ";
            if (path) {
                EXPECT_EQ(stream_write(&s, junk, 9), 0u);
            } else {
                stream_puts(&s, junk);
                stream_end_call(&s);
            }
            EXPECT_TRUE(s.flags & STREAM_ERROR);
            EXPECT_EQ(kb_errno, EBADF);
            EXPECT_EQ(read_all(), "123456789") << "path " << path << " size " << size;
            EXPECT_EQ(file.data, "0123456789");
        }
}

// Input after output: after fflush, or a seek, reading takes up where the
// writing ended or where the seek went; "a+" wrote at the end whatever
// the position was.
TEST_F(FileStream, InputAfterOutputReadsTheFileAsWritten)
{
    const int RW = STREAM_READ | STREAM_WRITE, A = STREAM_APPEND, B = STREAM_BINARY;
    enum { FLUSH, SEEK_START, SEEK_HERE };
    const struct {
        const char *what;
        std::string file;
        int flags;
        std::string out;
        int between;
        std::string read;  // what reading then gives
        std::string now;   // the file's bytes after the close
    } cases[] = {
        {"r+ flush", "0123456789", RW | B, "ab", FLUSH, "23456789", "ab23456789"},
        {"r+ seek here", "0123456789", RW | B, "ab", SEEK_HERE, "23456789", "ab23456789"},
        {"r+ seek start", "0123456789", RW | B, "ab", SEEK_START, "ab23456789", "ab23456789"},
        {"r+ text seek start", "l1\r\nl2\r\n", RW, "L1\n", SEEK_START, "L1\nl2\n", "L1\r\nl2\r\n"},
        {"a+ flush", "old\r\n", RW | A, "new\n", FLUSH, "", "old\r\nnew\r\n"},
        {"a+ seek start", "old\r\n", RW | A, "new\n", SEEK_START, "old\nnew\n", "old\r\nnew\r\n"},
        {"w+ seek start", "", RW, "new\n", SEEK_START, "new\n", "new\r\n"},
    };
    for (const auto &c : cases)
        for (int path = 0; path < 2; ++path)
            for (uint16_t size = 2; size <= 7; ++size) {
                const std::string where =
                    std::string(c.what) + (path ? ", stream_write" : ", stream_put") + ", size " + std::to_string(size);
                open(c.file, size, c.flags);
                if (path) {
                    EXPECT_EQ(stream_write(&s, c.out.data(), c.out.size()), c.out.size()) << where;
                } else
                    stream_puts(&s, c.out.c_str());
                if (c.between == FLUSH) {
                    EXPECT_EQ(stream_file_flush(&f), 0) << where;
                } else
                    EXPECT_EQ(stream_seek(&f, 0, c.between == SEEK_START ? 0 : 1), 0) << where;
                EXPECT_EQ(read_all(), c.read) << where;
                EXPECT_EQ(stream_close(&f), 0) << where;
                EXPECT_EQ(file.data, c.now) << where;
            }
}

// A CTRL+Z that ends a text file stays unread: the position stays before it
// (ftell), every later read gives EOF again, after clearerr too, and the
// reading resumes only past it (fseek).
TEST_F(FileStream, CtrlZEndingATextFileStaysUnread)
{
    const struct {
        std::string file, text;
        int32_t at;  // the CTRL+Z's offset in the file
    } cases[] = {
        {"ab\x1a" "cd", "ab", 2},
        {"\x1a", "", 0},
        {"l1\r\n\x1a\x1a", "l1\n", 4},
        {"x\r\x1a", "x\r", 2},
    };
    for (const auto &c : cases)
        for (uint16_t size = 1; size <= 6; ++size) {
            const std::string where = testing::PrintToString(c.file) + " size " + std::to_string(size);
            open(c.file, size, STREAM_READ);
            EXPECT_EQ(read_all(), c.text) << where;
            for (int again = 0; again < 3; ++again) {
                EXPECT_EQ(stream_tell(&f), c.at) << where << " read " << again;
                EXPECT_EQ(stream_getc(&f), -1) << where;
                EXPECT_TRUE(s.flags & STREAM_EOF) << where;
                s.flags &= ~STREAM_EOF;  // clearerr
            }
            EXPECT_EQ(stream_tell(&f), c.at) << where;
            EXPECT_EQ(stream_seek(&f, c.at + 1, 0), 0) << where;
            EXPECT_EQ(read_all(), c.file.substr(c.at + 1, c.file.find('\x1a', c.at + 1) - c.at - 1)) << where;
        }
}

}  // namespace
