// The exit-time handlers: run last-registered first, each once.
#ifndef PLATFORM_COMMON_EXITLIST_H
#define PLATFORM_COMMON_EXITLIST_H

#include <stdint.h>

enum { EXIT_HANDLERS_MAX = 32 };

struct exit_list {
    void (*fn[EXIT_HANDLERS_MAX])(void);
    uint16_t count;
};

int exit_list_add(struct exit_list *l, void (*fn)(void));  // 0, or -1 when full
void exit_list_run(struct exit_list *l);  // a handler that calls exit goes on with the rest

// Handlers with an argument: the destructors of static C++ objects, which
// the compiler registers with __cxa_atexit. Each one is kept here and, as
// one more handler of the plain list (a function that runs the last one of
// these), registered with atexit as well, so that both kinds run in one
// order, the reverse of their registration.
struct exit_arg_list {
    struct {
        void (*fn)(void *);
        void *arg;
    } h[EXIT_HANDLERS_MAX];
    uint16_t count;
};

int exit_arg_list_add(struct exit_arg_list *l, void (*fn)(void *), void *arg);  // 0, or -1 when full
void exit_arg_list_drop(struct exit_arg_list *l);      // forgets the last one added
void exit_arg_list_run_last(struct exit_arg_list *l);  // runs the last one (taken off first), if any

// An array of functions run last element first (the linker's .fini_array:
// destructor functions). *next starts at the array's end and moves down
// before each call, so that a function that ends the program again goes on
// with the rest.
void exit_array_run(void (*const *begin)(void), void (*const **next)(void));

#ifdef PLATFORM_DOS
// The program's destructor functions (.fini_array), run by exit() after the
// handlers (platform/dos/cxxrt.cpp).
void exit_fini_run(void);
#endif

#endif
