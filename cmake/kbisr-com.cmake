# How a real-mode DOS .COM program is built with the machine's own g++ and
# linked with the library: the flags and the functions, in one place for this
# project (included by dos.cmake) and for the installed package (included by
# kbisrConfig.cmake).
#
# Before including it, set KBISR_COM_LD to the linker script; the archives are
# the targets kbisr::kbisr, kbisr::kbisrx and kbisr::dos.

# Every DOS object: 16-bit code for a 386, no C runtime, no PIC, nothing that
# needs run-time support; -mregparm=3 is the library's calling convention.
# Top-level asm (the interrupt and far entries) stays in order with the code.
set(KBISR_DOS_CFLAGS
    -m16 -march=i386 -Os -mregparm=3 -mpreferred-stack-boundary=2 -fomit-frame-pointer -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector
    -fno-toplevel-reorder -ffunction-sections -fdata-sections
    -DPLATFORM_DOS)
# A program's objects: variables given an initial value, zero included, stay
# in the initialised data; a printf argument that does not match its format
# (type, count) fails the build.
set(KBISR_COM_CFLAGS ${KBISR_DOS_CFLAGS} -fno-zero-initialized-in-bss -Wformat -Werror=format)
# Linked flat at 100h through an ELF image, unused sections dropped.
set(KBISR_COM_LDFLAGS
    -m16 -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments)

# kbisr_com_link(TARGET FILE DIR LIBS...): makes the executable TARGET the
# program DIR/FILE.COM (by way of DIR/FILE.elf, with the map DIR/FILE.map),
# linked with LIBS.
function(kbisr_com_link target file dir)
    if(NOT KBISR_COM_LD)
        message(FATAL_ERROR "kbisr: KBISR_COM_LD (the linker script com.ld) is not set")
    endif()
    if(NOT CMAKE_OBJCOPY)
        find_program(CMAKE_OBJCOPY objcopy)
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "kbisr: objcopy not found: install GNU binutils (apt-get install binutils)")
        endif()
    endif()
    target_compile_options(${target} PRIVATE ${KBISR_COM_CFLAGS})
    target_link_options(${target} PRIVATE ${KBISR_COM_LDFLAGS} -Wl,-T,${KBISR_COM_LD} -Wl,-Map,${dir}/${file}.map)
    target_link_libraries(${target} PRIVATE ${ARGN})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${file} SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${dir}
        LINK_DEPENDS ${KBISR_COM_LD})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary ${dir}/${file}.elf ${dir}/${file}.COM
        BYPRODUCTS ${dir}/${file}.COM)
endfunction()

# kbisr_add_com(NAME [EXTENDED] source...): the program NAME.COM (NAME in
# capitals) in the current binary directory, built from the sources and linked
# with the basic variant of the library, or with the extended one (keys sent
# after E0h recorded apart) when EXTENDED is given, and with the DOS layer.
function(kbisr_add_com name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "EXTENDED" "" "")
    set(sources ${arg_UNPARSED_ARGUMENTS})
    if(NOT name MATCHES "^[A-Za-z0-9_-]+$")
        message(FATAL_ERROR "kbisr_add_com(${name}): the name becomes a DOS file name: use letters, digits, _ and - only")
    endif()
    string(LENGTH "${name}" len)
    if(len GREATER 8)
        message(FATAL_ERROR "kbisr_add_com(${name}): DOS file names have at most 8 characters: give a shorter name")
    endif()
    if(NOT sources)
        message(FATAL_ERROR "kbisr_add_com(${name}): no source files given: kbisr_add_com(${name} main.cpp ...)")
    endif()
    foreach(src IN LISTS sources)
        get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        get_source_file_property(generated "${path}" GENERATED)
        if(NOT EXISTS "${path}" AND NOT generated)
            message(FATAL_ERROR "kbisr_add_com(${name}): source file ${src} not found (looked for ${path}): "
                "correct the name or create the file")
        endif()
    endforeach()
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        message(FATAL_ERROR "kbisr_add_com(${name}): DOS programs are built with GNU g++ (-m16), "
            "this project's C++ compiler is ${CMAKE_CXX_COMPILER_ID}: configure a new build directory "
            "with -DCMAKE_CXX_COMPILER=g++")
    endif()
    if(arg_EXTENDED)
        set(lib kbisr::kbisrx)
    else()
        set(lib kbisr::kbisr)
    endif()
    string(TOUPPER "${name}" file)
    add_executable(${name} ${sources})
    kbisr_com_link(${name} ${file} ${CMAKE_CURRENT_BINARY_DIR} ${lib} kbisr::dos)
endfunction()
