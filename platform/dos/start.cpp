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

// With -mregparm=3 argc and argv come in EAX and EDX: a main that takes no
// arguments leaves them there.
int main(int argc, char **argv);
// main called with its arguments (mainargs.cpp), or, in a program linked
// with --defsym=kbisr_main=kbisr_main_plain, without them.
extern "C" int kbisr_main(void);
void streams_init(void);
void streams_flush(void);
void refusals_report(void);

// DOS gives a .COM program CS = DS = ES = SS; the word at PSP:0002 is the
// segment just past the memory it gave. The program uses at most the one
// 64 KB segment of that memory: the stack's top is FFFEh in it (as DOS puts
// it), or just below the end of a smaller block (DOSBox leaves SP at FFFEh
// even then). Less than the image, its zeroed data and the stack reserve
// below that top (__min_paragraphs, from com.ld) and the program ends at once
// with a message and status 1, before it writes past the end. The high word
// of ESP is cleared for GCC's 32-bit stack addressing.
asm(R"(
    .pushsection .text.start, "ax"
    .code16
    .globl _start
_start:
    movw 2, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1000, %ax
    jbe 1f
    movw $0x1000, %ax
1:  movw %ax, %bx
    shlw $4, %bx
    subw $2, %bx
    movw %bx, %sp
    cmpw $__min_paragraphs, %ax
    jb no_memory
    movzwl %sp, %esp
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll dos_start
no_memory:
    movw $0x4000, %ax
    movw $2, %bx
    movw $no_memory_msg_end - no_memory_msg, %cx
    movw $no_memory_msg, %dx
    int $0x21
    movw $0x4C01, %ax
    int $0x21
no_memory_msg:
    .ascii "Not enough memory for this program.\r\n"
no_memory_msg_end:
    .code16gcc
    .popsection
)");

// A console break (CTRL+C, CTRL+BREAK) is ignored: the handler returns with
// iret and DOS carries on with the call it was in. A program that hooked
// interrupt 9 can thus never be ended by DOS with the vector left pointing
// into it. DOS restores vector 23h from the PSP when the program ends.
//
// A critical error (a printer that is off, a write-protected disk) fails the
// DOS call that met it, so the program sees the error and goes on. Where DOS
// does not allow Fail, the program is ended: Ignore would report a write
// that never happened as done, Retry may never end. Before DOS's "Abort"
// ends it, every vector the program hooked is given back (way_out, by
// direct writes: inside this handler DOS allows no set-vector call). DOS
// restores vector 24h from the PSP as well.
asm(R"(
    .pushsection .text
    .code16
    .globl break_ignore
break_ignore:
    iret
    .globl critical_error
critical_error:
    testb $0x08, %ah
    jz 1f
    movb $3, %al
    iret
1:  pushfw
    cli
    pushw %cs
    call critical_way_out_entry
    movb $2, %al
    iret
    .code16gcc
    .popsection
)");
extern "C" char break_ignore[], critical_error[];

// Entered from critical_error as an interrupt, on a stack of the program's.
INTERRUPT_HANDLER(critical_way_out)
{
    way_out();
    irq_disable();
}

// Where an entry's call of its function returns, counted from the entry's
// start: the same in every entry.
asm(".globl isr_entry_back\n.set isr_entry_back, .Lcritical_way_out_back - critical_way_out_entry");

void break_handler_install(void)
{
    setvect(0x23, make_far(code_seg(), (uint16_t)(uintptr_t)break_ignore));
    setvect(0x24, make_far(code_seg(), (uint16_t)(uintptr_t)critical_error));
}

static struct exit_list exit_handlers;

// main without its arguments (NO_ARGS in kbisr_add_com, KBISR_NO_ARGS with
// make): argc 0 and argv[0] null, as C allows, and none of the 220 bytes
// that split the command tail.
extern "C" int kbisr_main_plain(void)
{
    static char *none[1];
    return main(0, none);
}

extern "C" void dos_start(void)
{
    for (void (**f)(void) = __init_array_start; f != __init_array_end; ++f)
        (*f)();
    break_handler_install();
    streams_init();
    exit(kbisr_main());
}

extern "C" int atexit(void (*fn)(void)) { return exit_list_add(&exit_handlers, fn); }

// The way out of every program that ends through the runtime: its exit-time
// handlers, then every vector it hooked given back (the keyboard library's
// among them, kb_remove or not), the streams written out, and what was
// refused inside an interrupt named.
static void __attribute__((noreturn)) exit_now(int status)
{
    exit_list_run(&exit_handlers);
    exit_fini_run();
    way_out();
    streams_flush();
    refusals_report();
    asm volatile("int $0x21" : : "a"((uint16_t)(0x4C00 | (status & 0xFF))));
    __builtin_unreachable();
}

// Called inside an interrupt (a callback, a handler of the program's), the
// same once the interrupts are ended (isr_leave).
extern "C" void exit(int status) { isr_leave(status, exit_now); }
