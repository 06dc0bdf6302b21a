/* A .COM program: one segment, loaded at offset 100h after the PSP. Linked
   as ELF (so that unused sections can be dropped), then copied out as a flat
   binary with objcopy -O binary. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* Bytes of stack the program keeps free below the stack's top: what the
   library's interrupt path and a callback need, with room for the program's
   own calls. A program sets it with --defsym=__stack_reserve=N (STACK in
   kbisr_add_com, KBISR_STACK with make). */
PROVIDE(__stack_reserve = 2048);

/* The segment above the PSP up to the stack's top: DOS starts a .COM with
   SP = FFFEh (a zero word there), and start-up puts it there too. Image,
   zeroed data and stack reserve together have at most FFFEh - 100h =
   65,278 bytes; past that ld refuses the program, naming it. */
MEMORY
{
    com_segment (rwx) : ORIGIN = 0x100, LENGTH = 0xFFFE - 0x100
}

SECTIONS
{
    .text : {
        *(.text.start)
        *(.text .text.*)
    } > com_segment
    .rodata : { *(.rodata .rodata.*) } > com_segment
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    } > com_segment
    /* Destructor functions, run at exit from the end back (cxxrt.cpp). */
    .fini_array : {
        __fini_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
        KEEP(*(.fini_array))
        __fini_array_end = .;
    } > com_segment
    .data : { *(.data .data.*) } > com_segment
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(2);
        __bss_end = .;
    } > com_segment
    .stack (NOLOAD) : {
        . += __stack_reserve;
    } > com_segment
    /* Memory a run needs, in paragraphs from the PSP on: image, zeroed data
       and stack reserve below the stack's top word (start-up checks what
       DOS gave). */
    __min_paragraphs = (__bss_end + __stack_reserve + 2 + 15) >> 4;
    /* The pieces, for the message of a program that does not fit. */
    __kbisr_image_bytes = __image_end - 0x100;
    __kbisr_zeroed_bytes = __bss_end - __image_end;
    __kbisr_stack_bytes = __stack_reserve;
    __kbisr_limit_bytes = LENGTH(com_segment);
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
