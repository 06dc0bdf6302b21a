// Program start and end: zeroed data, constructors, standard streams, main,
// exit-time handlers, DOS function 4Ch.
#include "../console.h"
#include "../common/exitlist.h"
#include "../hw.h"

extern "C" {
extern char __bss_start[], __bss_end[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
[[noreturn]] void dos_start(void);
}

int main();
void streams_init(void);
void streams_flush(void);

// DOS gives a .COM program CS = DS = ES = SS and SP near the top of the
// segment; the high word of ESP is cleared for GCC's 32-bit stack addressing.
asm(R"(
    .pushsection .text.start, "ax"
    .code16
    .globl _start
_start:
    movzwl %sp, %esp
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll dos_start
    .code16gcc
    .popsection
)");

// A console break (CTRL+C, CTRL+BREAK) is ignored: the handler returns with
// iret and DOS carries on with the call it was in. A program that hooked
// interrupt 9 can thus never be ended by DOS with the vector left pointing
// into it. DOS restores vector 23h from the PSP when the program ends.
asm(R"(
    .pushsection .text
    .code16
    .globl break_ignore
break_ignore:
    iret
    .code16gcc
    .popsection
)");
extern "C" char break_ignore[];

void break_handler_install(void) { setvect(0x23, make_far(code_seg(), (uint16_t)(uintptr_t)break_ignore)); }

static struct exit_list exit_handlers;

extern "C" void dos_start(void)
{
    for (void (**f)(void) = __init_array_start; f != __init_array_end; ++f)
        (*f)();
    break_handler_install();
    streams_init();
    exit(main());
}

extern "C" int atexit(void (*fn)(void)) { return exit_list_add(&exit_handlers, fn); }

extern "C" void exit(int status)
{
    exit_list_run(&exit_handlers);
    streams_flush();
    asm volatile("int $0x21" : : "a"((uint16_t)(0x4C00 | (status & 0xFF))));
    __builtin_unreachable();
}

// GCC may emit calls to these even in freestanding code.
extern "C" void *memset(void *d, int c, unsigned n)
{
    char *p = (char *)d;
    while (n--)
        *p++ = (char)c;
    return d;
}

extern "C" void *memcpy(void *d, const void *s, unsigned n)
{
    char *p = (char *)d;
    const char *q = (const char *)s;
    while (n--)
        *p++ = *q++;
    return d;
}
