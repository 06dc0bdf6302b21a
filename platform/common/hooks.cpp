// The interrupt vectors the program and the keyboard library have hooked:
// one record per hook, newest first, each knowing what its hook chains to.
// A hook taken out while it is the vector is written back; one taken out from
// under a newer hook of ours is skipped by re-pointing that newer hook's
// previous vector, which the runtime owns (the library's saved vector, or the
// jump a program's handler chains through); so the chain always matches the
// records, and way_out, writing them back newest first, leaves every vector as
// it was before the program ran. The list is changed with interrupts off, so
// way_out (which may run inside DOS's critical-error handler, between any two
// steps of the program) always finds it whole.
#include "../hw.h"

enum { HOOKS_MAX = 16 };

static struct vector_hook *hooks;              // newest first
static struct vector_hook hook_pool[HOOKS_MAX];  // hook_interrupt's records

// What hook_interrupt hands a program to chain to when the vector it
// replaces is a hook of ours: a far jump through a pointer of the runtime's,
// which moves past that hook when it is taken out first. A foreign vector
// (DOS's, the BIOS's) is handed over as it is: nothing is ever taken out from
// under it.
#ifdef PLATFORM_DOS
static struct {
    uint8_t code[5];  // jmp far [cs:to] (2Eh FFh 2Eh, the offset of to)
    volatile union far_var to;
} jumps[HOOKS_MAX];

static far_ptr jump_address(uint16_t i)
{
    const uint16_t to = (uint16_t)(uintptr_t)&jumps[i].to;
    jumps[i].code[0] = 0x2E;
    jumps[i].code[1] = 0xFF;
    jumps[i].code[2] = 0x2E;
    jumps[i].code[3] = (uint8_t)to;
    jumps[i].code[4] = (uint8_t)(to >> 8);
    return make_far(code_seg(), (uint16_t)(uintptr_t)jumps[i].code);
}
#else
static struct {
    volatile union far_var to;
} jumps[HOOKS_MAX];

static far_ptr jump_address(uint16_t i) { return sim_jump_address(&jumps[i].to.whole); }
#endif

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

static bool listed(const struct vector_hook *h)
{
    for (const struct vector_hook *p = hooks; p; p = p->next)
        if (p == h)
            return true;
    return false;
}

// Takes h out of its vector's chain (interrupts off). What leads to h is the
// vector, when h is the newest hook of ours on it, else the previous vector
// of the next newer one. When that still holds h it is given h's previous
// vector and the record goes; should the vector itself hold that previous
// vector, h's owner wrote it back over the newer hooks (the hard-abort chord
// writes vector 9 straight into the table), and the newest goes back on top.
// When what leads to h already holds h's previous vector (the chord, with h
// the newest) the record just goes. Anything else is a handler of someone
// else's set on top since, which still leads to h: h stays in the chain, its
// record kept (kept = 1) for the way out. 0: out of the chain; 1: kept.
static int take_out(struct vector_hook *h)
{
    struct vector_hook *above = 0, *top = 0;
    for (struct vector_hook *p = hooks; p != h; p = p->next)
        if (p->n == h->n) {
            top = top ? top : p;
            above = p;
        }
    const far_ptr to_h = above ? (above->link ? above->prev : 0) : getvect(h->n);
    if (to_h == h->handler) {
        if (above) {
            above->prev = h->prev;
            if (above->link->whole != 0)  // else let go of by its owner (settle)
                above->link->whole = h->prev;
            if (!top->kept && getvect(h->n) == h->prev)
                setvect(h->n, top->handler);
        } else {
            setvect(h->n, h->prev);
        }
    } else if (to_h != h->prev) {
        h->kept = 1;
        return 1;
    }
    unlink(h);
    return 0;
}

// A hook whose saved vector its owner has cleared while it is still listed
// was given back by the owner itself: the hard-abort chord writes vector 9
// straight into the table and clears the library's saved vector. Taken out
// of the records (and the chain put right) before anything else is done.
static void settle(void)
{
    for (struct vector_hook *p = hooks, *next; p; p = next) {
        next = p->next;
        if (p->link && p->link->whole == 0)
            take_out(p);
    }
}

// h recorded at the front and the vector set (interrupts off).
static void put_on_top(struct vector_hook *h, uint8_t n, far_ptr handler, far_ptr prev,
                       volatile union far_var *link)
{
    h->n = n;
    h->handler = handler;
    h->prev = prev;
    h->link = link;
    h->kept = 0;
    if (link)
        link->whole = prev;
    // Recorded first: a way out before the vector is set writes back what
    // it holds anyway.
    h->next = hooks;
    hooks = h;
    setvect(n, handler);
}

// A vector the caller writes itself, straight into the table (inside an
// interrupt, where DOS may not be called: the end that waits for the
// program's own code, isrexit.cpp), recorded for the way out.
extern "C" void hook_record(struct vector_hook *h, uint8_t n, far_ptr handler, far_ptr prev)
{
    const uint16_t f = irq_save();
    if (listed(h))
        unlink(h);
    h->n = n;
    h->handler = handler;
    h->prev = prev;
    h->link = 0;
    h->kept = 0;
    h->next = hooks;
    hooks = h;
    irq_restore(f);
}

extern "C" far_ptr hook_vector(struct vector_hook *h, uint8_t n, far_ptr handler,
                               volatile union far_var *link)
{
    const uint16_t f = irq_save();
    settle();
    if (listed(h) && take_out(h) == 1) {
        // Still in the chain below someone else's handler: in use again
        // where it is (h is the caller's one hook of n with this handler).
        h->kept = 0;
        link->whole = h->prev;
    } else {
        put_on_top(h, n, handler, getvect(n), link);
    }
    const far_ptr prev = h->prev;
    irq_restore(f);
    return prev;
}

extern "C" int hook_remove(struct vector_hook *h)
{
    const uint16_t f = irq_save();
    settle();
    // A kept hook is tried again: the handler set on top may have gone.
    const int r = listed(h) ? take_out(h) : -1;
    irq_restore(f);
    return r;
}

extern "C" far_ptr hook_interrupt(uint8_t n, far_ptr handler)
{
    if (refused_in_interrupt("hook_interrupt"))
        return 0;
    uint16_t i = 0;
    while (hook_pool[i].handler)
        if (++i == HOOKS_MAX)
            return 0;
    struct vector_hook *const h = &hook_pool[i];
    const uint16_t f = irq_save();
    settle();
    const far_ptr prev = getvect(n);
    bool ours = false;
    for (const struct vector_hook *p = hooks; p; p = p->next)
        ours |= p->n == n && p->handler == prev;
    put_on_top(h, n, handler, prev, ours ? &jumps[i].to : 0);
    irq_restore(f);
    return ours ? jump_address(i) : prev;
}

extern "C" int unhook_interrupt(uint8_t n)
{
    if (refused_in_interrupt("unhook_interrupt"))
        return -1;
    for (struct vector_hook *h = hooks; h; h = h->next)
        if (h->n == n && !h->kept && h >= hook_pool && h < hook_pool + HOOKS_MAX) {
            hook_remove(h);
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
