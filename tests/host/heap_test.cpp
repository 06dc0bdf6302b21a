// The heap (platform/common/cmalloc.cpp, built here as kb_malloc ...) on a
// buffer of the test's: the blocks after each sequence of calls, their
// splitting and joining, realloc in place and moved, exhaustion, pointers
// that are not blocks; a long random run against a model of what each block
// must hold. The argument splitter and the environment lookup
// (platform/common/args.h).
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "platform/common/args.h"
#include "platform/common/heap.h"
#include "platform/include/errno.h"
#include "platform/include/stdlib.h"

namespace {

// With 4 bytes of header to a block and 8 as the smallest size, 252 bytes hold at most 31 blocks,
// which is why the 64 entries in layout() are enough.
constexpr size_t HEAP = 256;  // 252 bytes of blocks, 4 of end marker
// Aligned so that no byte is lost to rounding and a fresh heap is exactly 252 free bytes. The 16
// bytes after the region belong to no block; they give the tests addresses past the heap that
// still lie inside the array.
alignas(16) unsigned char arena[HEAP + 16];

// The blocks, as "8u 16f 228f" (size, in use or free).
std::string layout()
{
    heap_block b[64];
    const int n = heap_blocks(b, 64);
    std::string s;
    for (int i = 0; i < n && i < 64; ++i)
        s += (s.empty() ? "" : " ") + std::to_string(b[i].size) + (b[i].used ? "u" : "f");
    return s;
}

// One call: malloc (m), calloc of n elements of 1 byte (c), realloc (r) or
// free (f) of the block named id, and what it must give: for m, c and r
// whether a block comes back (1) or NULL (0, with errno), for r also
// whether it stayed in place (2) or moved (1).
struct call {
    char op;
    // Index into the eight pointers that Sequences keeps, so it must stay below 8. An id not yet
    // used stands for NULL.
    int id;
    size_t n;
    // Not looked at for f, and neither is err: free returns nothing to compare.
    int want;
    int err;
};

// Each case starts on a fresh heap, so its calls and its expected layout stand alone and the rows
// can be reordered.
struct heap_case {
    const char *what;
    std::vector<call> calls;
    const char *blocks;  // layout() afterwards
};

// MOVED has the same value as "a block comes back", so a realloc row with 1 also demands a new
// address. For realloc(NULL, n) the old address is NULL, and the check amounts to a non-null
// result.
constexpr int MOVED = 1, IN_PLACE = 2;

// How the sizes come out: the request plus 4 of header, rounded up to 4, and at least 8. So 5
// gives 9, then 12; 17 gives 21, then 24; 0 gives 8. A hole is split only when 8 bytes or more are
// left: 4 bytes asked from a hole of 24 give 8u 16f, but 17 asked from it take all 24. In each row
// the sizes add up to 252.
const heap_case heap_cases[] = {
    {"a fresh heap is one free block", {}, "252f"},
    {"malloc(0) is a block of its own", {{'m', 0, 0, 1, 0}}, "8u 244f"},
    {"one byte takes the smallest block", {{'m', 0, 1, 1, 0}}, "8u 244f"},
    {"sizes round up to 4 with the header", {{'m', 0, 5, 1, 0}, {'m', 1, 8, 1, 0}}, "12u 12u 228f"},
    {"the first free block that fits is taken",
     {{'m', 0, 20, 1, 0}, {'m', 1, 4, 1, 0}, {'f', 0, 0, 0, 0}, {'m', 2, 4, 1, 0}},
     "8u 16f 8u 220f"},
    {"a rest under 8 bytes stays with the block",
     {{'m', 0, 20, 1, 0}, {'m', 1, 4, 1, 0}, {'f', 0, 0, 0, 0}, {'m', 2, 17, 1, 0}},
     "24u 8u 220f"},
    {"a block too big for the hole goes after it",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'f', 0, 0, 0, 0}, {'m', 2, 5, 1, 0}},
     "8f 8u 12u 224f"},
    {"free joins the free block after", {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'f', 1, 0, 0, 0}}, "8u 244f"},
    {"free joins the free block before",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'m', 2, 4, 1, 0}, {'f', 0, 0, 0, 0}, {'f', 1, 0, 0, 0}},
     "16f 8u 228f"},
    {"free joins both neighbours",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'m', 2, 4, 1, 0}, {'m', 3, 4, 1, 0},
      {'f', 0, 0, 0, 0}, {'f', 2, 0, 0, 0}, {'f', 1, 0, 0, 0}},
     "24f 8u 220f"},
    {"everything freed is one block again",
     {{'m', 0, 4, 1, 0}, {'m', 1, 30, 1, 0}, {'m', 2, 4, 1, 0},
      {'f', 1, 0, 0, 0}, {'f', 2, 0, 0, 0}, {'f', 0, 0, 0, 0}},
     "252f"},
    {"the whole heap in one block", {{'m', 0, 248, 1, 0}}, "252u"},
    {"exhausted: NULL and ENOMEM, nothing changed", {{'m', 0, 248, 1, 0}, {'m', 1, 0, 0, ENOMEM}}, "252u"},
    {"one byte more than there is", {{'m', 0, 249, 0, ENOMEM}}, "252f"},
    {"larger than any 16-bit size", {{'m', 0, 0x10000, 0, ENOMEM}, {'m', 1, SIZE_MAX, 0, ENOMEM},
                                     {'m', 2, SIZE_MAX - 2, 0, ENOMEM}}, "252f"},
    {"freed space is used again after exhaustion",
     {{'m', 0, 100, 1, 0}, {'m', 1, 144, 1, 0}, {'m', 2, 1, 0, ENOMEM}, {'f', 0, 0, 0, 0}, {'m', 3, 90, 1, 0}},
     "96u 8f 148u"},
    {"calloc takes n times size", {{'c', 0, 10, 1, 0}}, "16u 236f"},
    {"realloc(NULL, n) is malloc", {{'r', 0, 10, MOVED, 0}}, "16u 236f"},
    {"realloc grows into the free block after", {{'m', 0, 4, 1, 0}, {'r', 0, 40, IN_PLACE, 0}}, "44u 208f"},
    {"realloc grows into a freed neighbour exactly",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'m', 2, 4, 1, 0}, {'f', 1, 0, 0, 0}, {'r', 0, 12, IN_PLACE, 0}},
     "16u 8u 228f"},
    {"realloc moves when the block after is in use",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'r', 0, 40, MOVED, 0}},
     "8f 8u 44u 192f"},
    {"realloc moves when the free block after is too small",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'m', 2, 4, 1, 0}, {'f', 1, 0, 0, 0}, {'r', 0, 13, MOVED, 0}},
     "16f 8u 20u 208f"},
    {"realloc shrinks in place, the rest joining the free block after",
     {{'m', 0, 40, 1, 0}, {'r', 0, 4, IN_PLACE, 0}}, "8u 244f"},
    {"realloc shrinks in place before a block in use",
     {{'m', 0, 40, 1, 0}, {'m', 1, 4, 1, 0}, {'r', 0, 4, IN_PLACE, 0}}, "8u 36f 8u 200f"},
    {"realloc to the same size changes nothing", {{'m', 0, 10, 1, 0}, {'r', 0, 9, IN_PLACE, 0}}, "16u 236f"},
    {"realloc(p, 0) frees p and returns NULL",
     {{'m', 0, 10, 1, 0}, {'m', 1, 10, 1, 0}, {'r', 0, 0, 0, 0}}, "16f 16u 220f"},
    {"realloc that does not fit keeps the block",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'r', 0, 300, 0, ENOMEM}}, "8u 8u 236f"},
    {"realloc of a freed block: NULL, EINVAL",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'f', 0, 0, 0, 0}, {'r', 0, 8, 0, EINVAL}}, "8f 8u 236f"},
    {"a second free of a block does nothing",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'m', 2, 4, 1, 0}, {'f', 1, 0, 0, 0}, {'f', 1, 0, 0, 0}},
     "8u 8f 8u 228f"},
    {"a second free after the block was joined does nothing",
     {{'m', 0, 4, 1, 0}, {'m', 1, 4, 1, 0}, {'m', 2, 4, 1, 0}, {'f', 0, 0, 0, 0}, {'f', 1, 0, 0, 0},
      {'f', 1, 0, 0, 0}, {'f', 0, 0, 0, 0}},
     "16f 8u 228f"},
};

// Pointers that are not blocks: free leaves the heap as it was, realloc
// returns NULL with EINVAL.
TEST(Heap, Sequences)
{
    for (const heap_case &c : heap_cases) {
        SCOPED_TRACE(c.what);
        // Starts the heap over; whatever the previous case left allocated is simply forgotten.
        heap_use(arena, HEAP);
        void *p[8] = {};
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const call &k = c.calls[i];
            SCOPED_TRACE("call " + std::to_string(i) + " " + k.op);
            // Cleared before each call, since a success is held to 0 as well: an ENOMEM left by
            // the call before would fail the next row entry.
            kb_errno = 0;
            void *r = nullptr;
            switch (k.op) {
            case 'm':
                r = kb_malloc(k.n);
                break;
            case 'c':
                r = kb_calloc(k.n, 1);
                break;
            case 'r':
                r = kb_realloc(p[k.id], k.n);
                // Both comparisons need the address from before the call, so p[k.id] is updated
                // only further down.
                if (k.want == IN_PLACE) {
                    EXPECT_EQ(r, p[k.id]);
                } else if (k.want == MOVED) {
                    EXPECT_NE(r, p[k.id]);
                }
                // A refused realloc leaves the old pointer in the table for later calls. With n 0
                // the block is gone and the entry becomes NULL.
                if (!r && k.want == 0 && k.n)
                    r = p[k.id];  // the block is kept
                else if (!r)
                    p[k.id] = nullptr;
                break;
            case 'f':
                // p[k.id] keeps its stale address on purpose: the rows with a second free, or a
                // realloc of a freed block, pass it in again.
                kb_free(p[k.id]);
                continue;
            }
            // Left out for a realloc that should give NULL, because r may have been replaced by
            // the kept pointer above and no longer tells what the call returned.
            if (k.op != 'r' || k.want != 0) {
                EXPECT_EQ(r != nullptr, k.want != 0);
            }
            EXPECT_EQ(kb_errno, k.err);
            if (r) {
                // Follows from a 4-aligned region, a header of 4 bytes and sizes that are
                // multiples of 4.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 4, 0u);
                p[k.id] = r;
            }
        }
        EXPECT_EQ(layout(), c.blocks);
    }
}

// The heap has to recognize a block from the pointer alone. The layout is compared after each
// call, so a wrong pointer that was accepted shows up even if nothing crashes.
TEST(Heap, PointersThatAreNotBlocksAreLeftAlone)
{
    // Gives known contents to the bytes that a wrong pointer would have read as a header, here and
    // in a's own 40 bytes below.
    std::memset(arena, 0, sizeof arena);
    heap_use(arena, HEAP);
    char *a = static_cast<char *>(kb_malloc(40));
    char *b = static_cast<char *>(kb_malloc(4));
    ASSERT_TRUE(a && b);
    std::memset(a, 0, 40);
    int local = 0;
    const std::string before = layout();
    void *wrong[] = {nullptr,  &local,   a + 1, a + 2, a + 4, a + 8,  // on the stack, misaligned, inside a block
                     arena,    arena + HEAP, arena + HEAP + 8, a - 4};
    for (void *w : wrong) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(w));
        kb_free(w);
        EXPECT_EQ(layout(), before);
        // NULL is left out here because realloc(NULL, 8) is a malloc: it would succeed and change
        // the layout.
        if (w) {
            kb_errno = 0;
            EXPECT_EQ(kb_realloc(w, 8), nullptr);
            EXPECT_EQ(kb_errno, EINVAL);
            EXPECT_EQ(layout(), before);
        }
    }
    // An overrun of a into b's header (b's size read as 12): b no longer
    // agrees with the block after it, and is left alone.
    a[40] = 12 | 1;
    // b's header starts 40 bytes after a, right behind a's contents. Read as 12, its size leads 4
    // bytes past the header of the free block that follows, into that block's inside.
    kb_free(b);
    EXPECT_EQ(a[40], 12 | 1) << "free wrote into a header it should not trust";
    EXPECT_EQ(kb_realloc(b, 1), nullptr);
    EXPECT_EQ(a[40], 12 | 1);
    // Puts back the true low byte, size 8 and in use, after which the same pointer is accepted
    // again: b joins the 200 free bytes to make 208.
    a[40] = 8 | 1;
    EXPECT_EQ(layout(), before);
    kb_free(b);
    EXPECT_EQ(layout(), "44u 208f");
}

TEST(Heap, CallocZeroesAndChecksTheProduct)
{
    heap_use(arena, HEAP);
    // Dirties the memory first. The assertion that calloc returns this same address then makes
    // sure that the zeroes were written by calloc and were not there already.
    void *a = kb_malloc(100);
    std::memset(a, 0xAA, 100);
    kb_free(a);
    unsigned char *z = static_cast<unsigned char *>(kb_calloc(25, 4));
    ASSERT_EQ(static_cast<void *>(z), a);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(z[i], 0) << i;
    kb_free(z);
    // Products that wrap around in size_t.
    const size_t half = SIZE_MAX / 2 + 1;
    // half x 2 wraps to 0 and SIZE_MAX squared to 1, so a calloc that only multiplied would hand
    // out a tiny block for a huge request.
    for (auto [n, size] : {std::pair<size_t, size_t>{half, 2}, {2, half}, {SIZE_MAX, SIZE_MAX}, {65536, 65536 * 65536ull}}) {
        kb_errno = 0;
        EXPECT_EQ(kb_calloc(n, size), nullptr) << n << " x " << size;
        EXPECT_EQ(kb_errno, ENOMEM);
    }
    // A count of 0 makes the product 0 whatever the size, which is no overflow; it gets the
    // smallest block, like malloc(0). The layout shows that the refused calls above took nothing.
    EXPECT_NE(kb_calloc(0, SIZE_MAX), nullptr);
    EXPECT_EQ(layout(), "8u 244f");
}

TEST(Heap, ReallocKeepsTheContents)
{
    heap_use(arena, HEAP);
    unsigned char *a = static_cast<unsigned char *>(kb_malloc(10));
    void *b = kb_malloc(4);
    for (int i = 0; i < 10; ++i)
        a[i] = static_cast<unsigned char>(i + 1);
    unsigned char *m = static_cast<unsigned char *>(kb_realloc(a, 60));  // moved: b is in the way
    ASSERT_NE(m, a);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m[i], i + 1);
    // Joins b with the space a left, a hole of 24 bytes in front of m. The shrink to 3 bytes must
    // still stay in place and not move down into it.
    kb_free(b);
    unsigned char *s = static_cast<unsigned char *>(kb_realloc(m, 3));
    ASSERT_EQ(s, m);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[2], 3);
}

// Each round replaces the heap with a region of another start and length, covering the starts
// modulo 4 and the lengths around the smallest usable one.
TEST(Heap, RegionsOfEverySizeAndPlacement)
{
    // A region too small for a block and the end marker is an empty heap;
    // otherwise its blocks cover its 4-aligned part, less the end marker.
    for (size_t off = 0; off < 4; ++off)
        for (size_t n = 0; n <= 40; ++n) {
            SCOPED_TRACE("offset " + std::to_string(off) + " bytes " + std::to_string(n));
            heap_use(arena + off, n);
            const uintptr_t s = reinterpret_cast<uintptr_t>(arena + off);
            // The start is rounded up and the end down. At offset 1, 14 bytes end at 15, so b is 4
            // and e is 12: too small. With 15 bytes e is 16, which leaves one block of 8 and the
            // end marker.
            const uintptr_t b = (s + 3) & ~uintptr_t{3}, e = (s + n) & ~uintptr_t{3};
            // 12 is the smallest block, 8, plus the end marker, 4.
            const bool fits = e >= b + 12;
            EXPECT_EQ(layout(), fits ? std::to_string(e - 4 - b) + "f" : "");
            // Asks for the smallest block, so it must succeed exactly when the region holds one.
            void *p = kb_malloc(0);
            EXPECT_EQ(p != nullptr, fits);
            if (p) {
                EXPECT_GE(reinterpret_cast<uintptr_t>(p), s);
                EXPECT_LE(reinterpret_cast<uintptr_t>(p) + 4, s + n);
            }
        }
}

// Random calls against a model: every block in use keeps the bytes written
// into it, no block overlaps another or leaves the region, no two free
// blocks are neighbours, and the blocks cover the heap.
TEST(Heap, RandomCallsAgainstAModel)
{
    static unsigned char big[8192 + 4];
    heap_use(big, sizeof big);
    // The fixed seed repeats the same calls on each run, so the step number in a failure can be
    // reached again.
    std::mt19937 rng(12345);
    // What the model knows of a block in use: all n bytes at p must equal fill until the block is
    // freed.
    struct live {
        unsigned char *p;
        size_t n;
        unsigned char fill;
    };
    std::vector<live> blocks;
    int failed = 0;
    for (int step = 0; step < 20000; ++step) {
        const unsigned what = rng() % 10;
        // Five in ten steps allocate, three free and two reallocate, so the heap tends to fill up.
        // An empty list forces an allocation, as the other branches take a remainder by
        // blocks.size().
        if (what < 5 || blocks.empty()) {
            // About one request in eight may be as large as 1499 bytes, the rest stay below 64;
            // the mix leaves holes of very different sizes.
            const size_t n = rng() % (rng() % 8 ? 64 : 1500);
            unsigned char *p = static_cast<unsigned char *>(what == 0 ? kb_calloc(n, 1) : kb_malloc(n));
            if (!p) {
                ++failed;
                continue;
            }
            // Has to come before the fill below, which overwrites the zeroes.
            if (what == 0) {
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(p[i], 0);
            }
            const unsigned char f = static_cast<unsigned char>(rng());
            std::memset(p, f, n);
            blocks.push_back({p, n, f});
        } else if (what < 8) {
            const size_t i = rng() % blocks.size();
            kb_free(blocks[i].p);
            blocks.erase(blocks.begin() + static_cast<long>(i));
        } else {
            live &b = blocks[rng() % blocks.size()];
            const size_t n = rng() % 200;
            unsigned char *p = static_cast<unsigned char *>(kb_realloc(b.p, n));
            // realloc to 0 freed the block, so it leaves the model: the last entry takes its
            // place, the order being of no importance.
            if (!n) {
                ASSERT_EQ(p, nullptr);
                b = blocks.back();
                blocks.pop_back();
                continue;
            }
            // A refused realloc keeps the block, so b is left unchanged and the later steps go on
            // checking its old contents.
            if (!p) {
                ++failed;
                continue;
            }
            for (size_t i = 0; i < std::min(n, b.n); ++i)
                ASSERT_EQ(p[i], b.fill) << "step " << step;
            // Extends the pattern over the bytes gained, whose contents realloc does not promise,
            // so that the whole of n can be compared from here on.
            std::memset(p, b.fill, n);
            b.p = p;
            b.n = n;
        }
        // 8192 bytes hold at most 1024 blocks of 8, so the list is never cut short.
        heap_block l[4096];
        const int count = heap_blocks(l, 4096);
        size_t total = 0, used = 0;
        for (int i = 0; i < count; ++i) {
            total += l[i].size;
            used += l[i].used;
            if (i) {
                // Two free blocks in a row would mean that a free or a shrink missed a join.
                ASSERT_TRUE(l[i].used || l[i - 1].used) << "free neighbours at step " << step;
            }
        }
        ASSERT_EQ(total, sizeof big - 4);
        ASSERT_EQ(used, blocks.size());
        // Also finds overlaps: a fill written through one block would show up in another, unless
        // both happen to have the same fill byte.
        for (const live &b : blocks)
            for (size_t i = 0; i < b.n; ++i)
                ASSERT_EQ(b.p[i], b.fill) << "step " << step;
    }
    // Without a refusal in the run, the paths for a full heap would have gone untested.
    EXPECT_GT(failed, 0) << "the run never filled the heap";
    for (const live &b : blocks)
        kb_free(b.p);
    // Freed in the model's order, not that of the addresses, the blocks must still all join into
    // one.
    EXPECT_EQ(layout(), std::to_string(sizeof big - 4) + "f");
}

// ---- the command tail ----

struct split_case {
    const char *tail;
    std::vector<std::string> args;
};

// Blanks and tabs separate arguments except between quotes. A quote only switches that state and
// is dropped, so a"b c"d gives "ab cd", and an empty pair still makes an argument. A backslash is
// an ordinary character and does not protect the quote after it; a quote left open runs to the
// end.
const split_case split_cases[] = {
    {"", {}},
    {"   \t ", {}},
    {"a", {"a"}},
    {" one  two\tthree ", {"one", "two", "three"}},
    {"\t\ta\t\tb\t", {"a", "b"}},
    {"\"a b\" c", {"a b", "c"}},
    {"a\"b c\"d e", {"ab cd", "e"}},
    {"\"\"", {""}},
    {"a \"\" b", {"a", "", "b"}},
    {"\"\"\"\"", {""}},
    {"x\"\"y", {"xy"}},
    {"\"open to the end  ", {"open to the end  "}},
    {"C:\\DIR\\ x", {"C:\\DIR\\", "x"}},
    {"\"C:\\My Dir\\\" next", {"C:\\My Dir\\", "next"}},
    {"a\\\"b c\"", {"a\\b c"}},
    {"/x:1 -y=2 ,;", {"/x:1", "-y=2", ",;"}},
};

TEST(Args, SplitInPlace)
{
    for (const split_case &c : split_cases) {
        SCOPED_TRACE(c.tail);
        char text[128] = {};
        std::strcpy(text, c.tail);
        // Room for 64 arguments and the NULL after the last.
        char *argv[65];
        std::fill(std::begin(argv), std::end(argv), nullptr);
        const int n = args_split(text, argv);
        ASSERT_EQ(n, static_cast<int>(c.args.size()));
        // The arguments are packed from the start of the buffer, leading blanks included: " one
        // two\tthree " puts them at offsets 0, 4 and 8.
        char *next = text;  // each argument right after the one before
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(argv[i], next);
            EXPECT_EQ(std::string(argv[i]), c.args[static_cast<size_t>(i)]);
            next += std::strlen(argv[i]) + 1;
        }
        EXPECT_EQ(argv[n], nullptr);
    }
}

TEST(Args, AFullTailHoldsAtMost64)
{
    char text[128] = {};
    // Letters at the even places and blanks between them: 127 characters make 64 arguments, the
    // most a tail of that length can hold. The last letter is at 126, and 63 % 26 = 11 gives 'l'.
    for (int i = 0; i < 127; ++i)
        text[i] = i % 2 ? ' ' : static_cast<char>('a' + i / 2 % 26);
    char *argv[65] = {};
    ASSERT_EQ(args_split(text, argv), 64);
    EXPECT_STREQ(argv[0], "a");
    EXPECT_STREQ(argv[63], "l");
    EXPECT_EQ(argv[64], nullptr);
}

// ---- the environment block ----

struct env_case {
    const char *name;
    const char *value;  // nullptr: not there
};

TEST(Env, FindNamesWithoutRegardToCase)
{
    static const char raw[] = "PATH=Z:\\\0COMSPEC=Z:\\COMMAND.COM\0windir=C:\\WIN\0EMPTY=\0"
                              "{=brace\0=C:=C:\\\0A=B=C\0BLASTER=A220 I7 D1\0\0\1\0C:\\PROG.COM\0";
    // The length is given because the block contains NULs; the 1 taken off is the NUL that the
    // compiler adds to the literal.
    const std::string block(raw, sizeof raw - 1);
    // Reads past the end give 0, so a search that runs too far meets an end and not foreign
    // memory.
    auto byte = [&](uint16_t off) -> uint8_t { return off < block.size() ? static_cast<uint8_t>(block[off]) : 0; };
    // A name ends at the first '=', so "A" has the value "B=C" and "A=B" is not found. The
    // program's path comes after the empty string that ends the variables and must not be
    // searched.
    const env_case cases[] = {
        {"PATH", "Z:\\"},          {"path", "Z:\\"},          {"PaTh", "Z:\\"},
        {"COMSPEC", "Z:\\COMMAND.COM"}, {"WINDIR", "C:\\WIN"}, {"windir", "C:\\WIN"},
        {"EMPTY", ""},             {"BLASTER", "A220 I7 D1"}, {"{", "brace"},
        {"[", nullptr},            // '[' and '{' differ by 20h but are no letters
        {"PAT", nullptr},          {"PATHS", nullptr},        {"ATH", nullptr},
        {"", nullptr},             {"=C:", nullptr},          {"A=B", nullptr},
        {"A", "B=C"},              {"NOPE", nullptr},         {"C:\\PROG.COM", nullptr},
    };
    // Checks the test data itself: the end of the last variable, the empty string and the two
    // bytes before the path, where a misread octal escape would shift everything.
    ASSERT_EQ(block.substr(block.size() - 16, 4), std::string("\0\0\1\0", 4));
    for (const env_case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t off = env_find(byte, c.name);
        if (!c.value) {
            EXPECT_EQ(off, -1);
            continue;
        }
        // Stops here on -1, which would otherwise be used as an offset into the block.
        ASSERT_GE(off, 0);
        EXPECT_EQ(std::string(block.c_str() + off), c.value);
    }
    auto none = [](uint16_t) -> uint8_t { return 0; };
    EXPECT_EQ(env_find(none, "PATH"), -1);
    // A block with no end within 32 KB: the search stops.
    auto endless = [](uint16_t off) -> uint8_t { return off % 7 == 6 ? 0 : 'X'; };
    // Its strings are six X long, with never two zeroes in a row, even where the 16-bit offset
    // wraps around; only a limit in the search itself can end it.
    EXPECT_EQ(env_find(endless, "PATH"), -1);
}

}  // namespace
