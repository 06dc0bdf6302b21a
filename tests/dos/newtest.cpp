// NEWTEST: operator new and delete on the heap, as a C++ program uses them.
//   NEWTEST o   objects and arrays made and given back (constructors and
//               destructors counted), the memory used again
//   NEWTEST n   new (std::nothrow) until it fails: a null pointer, then
//               everything deleted and made again
//   NEWTEST f   new until it fails: the program ends with a message and
//               status 3, without its exit-time handlers
#include <stdint.h>
#include <stdlib.h>
#include "../../platform/console.h"
#include "cmdline.h"

namespace std {
struct nothrow_t {
    explicit nothrow_t() = default;
};
extern const nothrow_t nothrow;
}  // namespace std
void *operator new(__SIZE_TYPE__, const std::nothrow_t &) noexcept;
const std::nothrow_t std::nothrow{};

static int alive, made;

struct Thing {
    uint32_t id;
    char room[96];
    Thing() : id((uint32_t)++made) { ++alive; }
    virtual ~Thing() { --alive; }
};

struct Big : Thing {
    char more[900];
};

static unsigned addr(const void *p) { return (unsigned)(uintptr_t)p; }

static void objects()
{
    Thing *a = new Thing;
    Thing *b = new Big;
    Thing *arr = new Thing[5];
    printf("made %d alive %d ids %lu %lu %lu\n", made, alive, (unsigned long)a->id, (unsigned long)b->id,
           (unsigned long)arr[4].id);
    const unsigned first = addr(a);
    delete b;  // through the virtual destructor
    delete[] arr;
    delete a;
    printf("after delete alive %d\n", alive);
    Thing *c = new Thing;
    printf("reused %d\n", addr(c) == first);
    delete c;
    int *n = new int[1000];
    for (int i = 0; i < 1000; ++i)
        n[i] = i;
    long sum = 0;
    for (int i = 0; i < 1000; ++i)
        sum += n[i];
    delete[] n;
    printf("ints %ld\n", sum);
}

static Thing *list[200];

static void nothrow_new()
{
    int n = 0;
    while (n < 200 && (list[n] = new (std::nothrow) Big) != nullptr)
        ++n;
    printf("nothrow %d last %s alive %d\n", n, n < 200 ? "null" : "set", alive);
    for (int i = 0; i < n; ++i)
        delete list[i];
    int again = 0;
    while (again < n && (list[again] = new (std::nothrow) Big) != nullptr)
        ++again;
    printf("again %d alive %d\n", again, alive);
}

static void at_end() { fputs("exit handler ran\n", stdout); }

static void failing_new()
{
    atexit(at_end);
    for (int n = 0; n < 200; ++n) {
        list[n] = new Big;
        printf("got %d\n", n);
    }
}

int main()
{
    switch (command_letter()) {
    case 'o':
        objects();
        break;
    case 'n':
        nothrow_new();
        break;
    case 'f':
        failing_new();
        break;
    default:
        fputs("usage: NEWTEST o|n|f\n", stderr);
        return 2;
    }
    return 0;
}
