// The list of exit-time handlers: run last-registered first, each once.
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

#endif
