// The C++ run-time pieces on the real target: CXXTEST [p]
//   Without an argument: the order static objects were constructed in, a
//   virtual destructor of an object made with placement new, a table of
//   64-bit divisions ("A B A/B A%B unsigned-A/B unsigned-A%B same|differ",
//   each value 16 hex digits, the last word saying whether the quotient and
//   remainder computed together agree), then at exit the destructors of
//   static objects and the atexit handlers (the reverse of their
//   registration), then the destructor functions.
//   With p: a pure virtual function called from a constructor.
#include <stdint.h>
#include "../../platform/console.h"
#include "cmdline.h"

inline void *operator new(__SIZE_TYPE__, void *p) noexcept { return p; }

// What start-up constructed, and in which order (constructors run before
// the streams are set up, so they only take notes).
static char trace[32];
static void note(const char *s)
{
    uint16_t n = 0;
    while (trace[n])
        ++n;
    while (*s && n < sizeof trace - 1)
        trace[n++] = *s++;
}

struct Noisy {
    const char *name;
    explicit Noisy(const char *n) : name(n)
    {
        note("+");
        note(n);
    }
    ~Noisy() { printf("~%s\n", name); }
};

Noisy g1("g1");
Noisy g2("g2");

static Noisy &local()
{
    static Noisy s("s");
    return s;
}

static void h1(void) { puts("atexit 1"); }
static void h2(void) { puts("atexit 2"); }

__attribute__((destructor)) static void fini_plain(void) { puts("fini"); }
__attribute__((destructor(200))) static void fini_200(void) { puts("fini 200"); }
__attribute__((destructor(101))) static void fini_101(void) { puts("fini 101"); }

struct Shape {
    virtual ~Shape() {}
    virtual int sides() = 0;
};
struct Square : Shape {
    int sides() override { return 4; }
    ~Square() override { puts("~Square"); }
};
alignas(Square) static char place[sizeof(Square)];

struct Early {
    Early() { call(); }
    virtual ~Early() {}
    void call() { f(); }
    virtual void f() = 0;
};
struct Late : Early {
    void f() override {}
};

// Each helper on its own (__divdi3, __moddi3, __udivdi3, __umoddi3) and
// quotient and remainder together (__divmoddi4, __udivmoddi4).
__attribute__((noinline)) static int64_t sdiv(int64_t a, int64_t b) { return a / b; }
__attribute__((noinline)) static int64_t smod(int64_t a, int64_t b) { return a % b; }
__attribute__((noinline)) static uint64_t udiv(uint64_t a, uint64_t b) { return a / b; }
__attribute__((noinline)) static uint64_t umod(uint64_t a, uint64_t b) { return a % b; }
__attribute__((noinline)) static void sdivmod(int64_t a, int64_t b, int64_t *q, int64_t *r)
{
    *q = a / b;
    *r = a % b;
}
__attribute__((noinline)) static void udivmod(uint64_t a, uint64_t b, uint64_t *q, uint64_t *r)
{
    *q = a / b;
    *r = a % b;
}

static void hex64(uint64_t v) { printf(" %08lX%08lX", (unsigned long)(v >> 32), (unsigned long)v); }

static const int64_t values[] = {
    0, 1, 7, -1, -7, 10, 0xFFFFFFFFll, 0x100000000ll, 0x100000001ll, -0x100000000ll,
    0x123456789ABCDEF0ll, INT64_MAX, INT64_MIN, 1000000000000000000ll, -999999999999999999ll,
};

int main()
{
    if (command_letter() == 'p') {
        alignas(Late) static char room[sizeof(Late)];
        new (room) Late;
        return 0;
    }
    printf("init %s\n", trace);
    atexit(h1);
    local();
    atexit(h2);
    Shape *s = new (place) Square;
    printf("placement %d\n", s->sides());
    s->~Shape();

    for (int64_t a : values)
        for (int64_t b : values) {
            if (b == 0)
                continue;
            hex64((uint64_t)a);
            hex64((uint64_t)b);
            // INT64_MIN / -1 overflows (undefined): its signed columns are 0.
            const bool overflow = a == INT64_MIN && b == -1;
            int64_t q = 0, r = 0;
            if (!overflow)
                sdivmod(a, b, &q, &r);
            uint64_t uq, ur;
            udivmod((uint64_t)a, (uint64_t)b, &uq, &ur);
            const int64_t q1 = overflow ? 0 : sdiv(a, b), r1 = overflow ? 0 : smod(a, b);
            const uint64_t uq1 = udiv((uint64_t)a, (uint64_t)b), ur1 = umod((uint64_t)a, (uint64_t)b);
            hex64((uint64_t)q1);
            hex64((uint64_t)r1);
            hex64(uq1);
            hex64(ur1);
            puts(q == q1 && r == r1 && uq == uq1 && ur == ur1 ? " same" : " differ");
        }
    return 0;
}
