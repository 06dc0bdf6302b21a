// getenv: the DOS environment, its segment at PSP:2Ch (0: the program has
// none).
#include "../common/args.h"
#include "../hw.h"
#include "../include/stdlib.h"

namespace {

struct env_byte {
    uint16_t seg;
    uint8_t operator()(uint16_t off) const { return peekb(seg, off); }
};

}  // namespace

extern "C" char *getenv(const char *name)
{
    static char value[256];
    const env_byte byte = {peekw(code_seg(), 0x2C)};
    if (!byte.seg)
        return NULL;
    const int32_t off = env_find(byte, name);
    if (off < 0)
        return NULL;
    uint16_t i = 0;
    for (uint8_t c; i + 1u < sizeof value && (c = byte((uint16_t)(off + i))) != 0; ++i)
        value[i] = (char)c;
    value[i] = 0;
    return value;
}
