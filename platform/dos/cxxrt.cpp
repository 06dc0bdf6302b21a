// What g++ -m16 calls in a freestanding program beyond the program's own
// code: destructors of static objects (__cxa_atexit) and destructor
// functions (.fini_array) at exit, 64-bit division, the pure virtual call,
// operator delete.
#include "../console.h"
#include "../common/div64.h"
#include "../common/exitlist.h"

extern "C" {
extern void (*const __fini_array_start[])(void);
extern void (*const __fini_array_end[])(void);

// The module a static object's destructor belongs to; a .COM is one.
void *__dso_handle = &__dso_handle;
}

// ---- program end ----

// The compiler registers each static object's destructor right after the
// object is constructed. Each one goes onto a list of its own and, through
// atexit, onto the one list of exit-time handlers as a call that runs the
// last of them: since both lists are run last first, the k-th such call
// from the end meets the k-th destructor from the end, and destructors and
// atexit handlers run in the reverse order of their registration, as C++
// wants.
static struct exit_arg_list static_destructors;

static void destroy_last(void) { exit_arg_list_run_last(&static_destructors); }

extern "C" int __cxa_atexit(void (*fn)(void *), void *arg, void *)
{
    if (exit_arg_list_add(&static_destructors, fn, arg))
        return -1;
    if (atexit(destroy_last) == 0)
        return 0;
    exit_arg_list_drop(&static_destructors);
    return -1;
}

// Destructor functions (__attribute__((destructor))) run after every
// handler, last in the array first: those without a priority, then by
// priority from the highest number down.
static void (*const *fini_next)(void) = __fini_array_end;

void exit_fini_run(void) { exit_array_run(__fini_array_start, &fini_next); }

// A pure virtual function called during a constructor or destructor.
extern "C" void __cxa_pure_virtual(void)
{
    fputs("pure virtual function called\n", stderr);
    exit(3);
}

// ---- 64-bit division (GCC's helper calls on a 32-bit processor) ----

extern "C" uint64_t __udivdi3(uint64_t n, uint64_t d) { return div64_u(n, d, 0); }

extern "C" uint64_t __umoddi3(uint64_t n, uint64_t d)
{
    uint64_t r;
    div64_u(n, d, &r);
    return r;
}

extern "C" uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *rem) { return div64_u(n, d, rem); }

extern "C" int64_t __divdi3(int64_t n, int64_t d) { return div64_s(n, d, 0); }

extern "C" int64_t __moddi3(int64_t n, int64_t d)
{
    int64_t r;
    div64_s(n, d, &r);
    return r;
}

extern "C" int64_t __divmoddi4(int64_t n, int64_t d, int64_t *rem) { return div64_s(n, d, rem); }

// ---- new and delete ----

#include "cxxnew.h"

// operator new is in cxxnew.cpp: an object of its own, so that a program
// that never calls it links no heap.
//
// The heap's blocks are 4-aligned: the forms of new for over-aligned types
// (alignas greater than that) are left undefined, and the linker says why
// at each use before it reports the undefined reference (a
// .gnu.warning.SYMBOL section is ld's message for a use of SYMBOL; here, in
// the object every program links, for ld to see it).
#define NO_ALIGNED_NEW(symbol)                                                        \
    __attribute__((used, section(".gnu.warning." #symbol))) static const char         \
        no_aligned_##symbol[] = "operator new: the heap's blocks are 4-aligned: no " \
                                "new for a type aligned to more (alignas)"
NO_ALIGNED_NEW(_ZnwjSt11align_val_t);
NO_ALIGNED_NEW(_ZnajSt11align_val_t);
NO_ALIGNED_NEW(_ZnwjSt11align_val_tRKSt9nothrow_t);
NO_ALIGNED_NEW(_ZnajSt11align_val_tRKSt9nothrow_t);

// delete gives the block back through a weak reference to free: a program
// that never allocates (but has a class with a virtual destructor, whose
// table of virtual functions refers to delete) links no heap, and its delete
// has nothing to give back. A program that calls new or malloc has free.
extern "C" void free(void *) __attribute__((weak));

static void delete_block(void *p)
{
    if (free)
        free(p);
}

void operator delete(void *p) noexcept { delete_block(p); }
void operator delete[](void *p) noexcept { delete_block(p); }
void operator delete(void *p, __SIZE_TYPE__) noexcept { delete_block(p); }
void operator delete[](void *p, __SIZE_TYPE__) noexcept { delete_block(p); }
void operator delete(void *p, std::align_val_t) noexcept { delete_block(p); }
void operator delete[](void *p, std::align_val_t) noexcept { delete_block(p); }
void operator delete(void *p, __SIZE_TYPE__, std::align_val_t) noexcept { delete_block(p); }
void operator delete[](void *p, __SIZE_TYPE__, std::align_val_t) noexcept { delete_block(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { delete_block(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { delete_block(p); }
