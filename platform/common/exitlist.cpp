#include "exitlist.h"

int exit_list_add(struct exit_list *l, void (*fn)(void))
{
    if (l->count >= EXIT_HANDLERS_MAX || !fn)
        return -1;
    l->fn[l->count++] = fn;
    return 0;
}

void exit_list_run(struct exit_list *l)
{
    // Each handler is taken off the list before it runs, so a handler that
    // ends the program again neither runs twice nor stops the others.
    while (l->count)
        l->fn[--l->count]();
}

int exit_arg_list_add(struct exit_arg_list *l, void (*fn)(void *), void *arg)
{
    if (l->count >= EXIT_HANDLERS_MAX || !fn)
        return -1;
    l->h[l->count].fn = fn;
    l->h[l->count].arg = arg;
    ++l->count;
    return 0;
}

void exit_arg_list_drop(struct exit_arg_list *l)
{
    if (l->count)
        --l->count;
}

void exit_arg_list_run_last(struct exit_arg_list *l)
{
    if (l->count) {
        --l->count;
        void (*const fn)(void *) = l->h[l->count].fn;
        void *const arg = l->h[l->count].arg;
        fn(arg);
    }
}

void exit_array_run(void (*const *begin)(void), void (*const **next)(void))
{
    while (*next != begin)
        (*--*next)();
}
