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
