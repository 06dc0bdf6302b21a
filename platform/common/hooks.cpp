// The interrupt vectors a program has hooked, given back on every way out.
// The list is changed with interrupts off, so way_out (which may run inside
// DOS's critical-error handler, between any two steps of the program) always
// finds it whole.
#include "../hw.h"

enum { HOOKS_MAX = 16 };

static struct vector_hook *hooks;              // newest first
static struct vector_hook hook_pool[HOOKS_MAX];  // hook_interrupt's records

// The parts of the way out that come with the code a program links: the
// keyboard library's (kbisr/kbisr.cpp) and the speaker switched off
// (platform/dos/speaker.cpp). Without it each is an empty function, whose
// call costs fewer bytes than a test of a weak reference.
extern "C" __attribute__((weak, noinline)) void kb_way_out(void) {}
extern "C" __attribute__((weak, noinline)) void speaker_way_out(void) {}
extern "C" __attribute__((weak, noinline)) void timer_way_out(void) {}

static void unlink(struct vector_hook *h)
{
    for (struct vector_hook **p = &hooks; *p; p = &(*p)->next)
        if (*p == h) {
            *p = h->next;
            break;
        }
    h->handler = 0;
}

extern "C" void hook_record(struct vector_hook *h, uint8_t n, far_ptr handler, far_ptr prev)
{
    const uint16_t f = irq_save();
    unlink(h);
    h->n = n;
    h->handler = handler;
    h->prev = prev;
    h->next = hooks;
    hooks = h;
    irq_restore(f);
}

extern "C" void hook_forget(struct vector_hook *h)
{
    const uint16_t f = irq_save();
    unlink(h);
    irq_restore(f);
}

extern "C" far_ptr hook_interrupt(uint8_t n, far_ptr handler)
{
    if (refused_in_interrupt("hook_interrupt"))
        return 0;
    struct vector_hook *h = hook_pool;
    while (h->handler)
        if (++h == hook_pool + HOOKS_MAX)
            return 0;
    const far_ptr prev = getvect(n);
    // Recorded first: a way out before the vector is set writes back what
    // it holds anyway.
    hook_record(h, n, handler, prev);
    setvect(n, handler);
    return prev;
}

extern "C" int unhook_interrupt(uint8_t n)
{
    if (refused_in_interrupt("unhook_interrupt"))
        return -1;
    for (struct vector_hook *h = hooks; h; h = h->next)
        if (h->n == n && h >= hook_pool && h < hook_pool + HOOKS_MAX) {
            setvect(n, h->prev);
            hook_forget(h);
            return 0;
        }
    return -1;
}

extern "C" void way_out(void)
{
    const uint16_t f = irq_save();
    kb_way_out();
    speaker_way_out();
    timer_way_out();
    while (hooks) {
        struct vector_hook *h = hooks;
        hooks = h->next;
        vector_set(h->n, h->prev);
        h->handler = 0;
    }
    irq_restore(f);
}
