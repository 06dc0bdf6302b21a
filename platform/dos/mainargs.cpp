// main called with its arguments: the command tail split (args.cpp) and
// the program's path. An object of its own, which a program linked with
// --defsym=kbisr_main=kbisr_main_plain (start.cpp) leaves out.
#include "../common/args.h"

int main(int argc, char **argv);

// The command tail (PSP:81h, its length at 80h, up to a CR) is copied to
// arg_text, out of the PSP (DOS's default transfer area, which a directory
// search overwrites), and the program's path to arg_path: DOS 3 and later
// put it after the environment block (its segment at PSP:2Ch), which ends at
// the first two zero bytes in a row (every string in it holds at least its
// "="), behind a count of such strings (0: none). Each is cut to 127
// characters; with no environment, or none ending within 32 KB, arg_path
// stays empty. DS = ES = the program's segment, the direction flag clear.
asm(R"(
    .pushsection .text.kbisr_args_copy, "ax"
    .code16
kbisr_args_copy:
    movw $0x81, %si
    movw $arg_text, %di
    movzbw 0x80, %cx
    andb $0x7F, %cl
    jcxz 3f
2:  lodsb
    cmpb $13, %al
    je 3f
    stosb
    loop 2b
3:  movw 0x2C, %ax
    testw %ax, %ax
    jz 6f
    pushw %ds
    movw %ax, %ds
    xorw %si, %si
4:  cmpw $0, (%si)
    je 5f
    incw %si
    jns 4b
    jmp 7f
5:  cmpw $0, 2(%si)
    je 7f
    addw $4, %si
    movw $arg_path, %di
    movw $127, %cx
8:  lodsb
    stosb
    testb %al, %al
    loopnz 8b
7:  popw %ds
6:  retl
    .code16gcc
    .popsection
)");

// At most 64 arguments fit in the 127 characters of a tail: argv holds
// them, the path before them and a null pointer after.
extern "C" {
char arg_text[128], arg_path[128];
}
static char *arg_v[1 + 64 + 1];

extern "C" int kbisr_main(void)
{
    asm volatile("calll kbisr_args_copy" : : : "eax", "ecx", "esi", "edi", "memory", "cc");
    arg_v[0] = arg_path;
    return main(1 + args_split(arg_text, arg_v + 1), arg_v);
}
