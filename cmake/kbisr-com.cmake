# How a real-mode DOS .COM program is built with the machine's own g++ and
# linked with the library: the flags and the functions, in one place for this
# project (included by dos.cmake) and for the installed package (included by
# kbisrConfig.cmake).
#
# Before including it, set KBISR_COM_LD to the linker script and
# KBISR_COM_LINK_SCRIPT to kbisr-link.sh (the assembly and link steps' wrapper,
# which says what a program that does not fit in its segment needs); the archives are the
# targets kbisr::kbisr, kbisr::kbisrx and kbisr::dos.

# Every DOS object: 16-bit code for a 386, no C runtime, no PIC, nothing that
# needs run-time support; -mregparm=3 is the library's calling convention.
# -faligned-new=4: operator new gives 4-aligned blocks (the heap's), so a
# type aligned to more calls the aligned forms, which the DOS layer refuses
# at link time, instead of getting a block g++ would take for 16-aligned.
# Top-level asm (the interrupt and far entries) stays in order with the code.
# -malign-data=abi: arrays keep their type's alignment (GCC would give one of
# 32 bytes or more a 32-byte boundary, padding a small program's data).
set(KBISR_DOS_CFLAGS
    -m16 -march=i386 -Os -mregparm=3 -mpreferred-stack-boundary=2 -fomit-frame-pointer -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -faligned-new=4 -fno-stack-protector
    -fno-toplevel-reorder -ffunction-sections -fdata-sections -malign-data=abi
    -DPLATFORM_DOS)
# A program's objects: variables given an initial value, zero included, stay
# in the initialised data; a printf argument that does not match its format
# (type, count) fails the build.
set(KBISR_COM_CFLAGS ${KBISR_DOS_CFLAGS} -fno-zero-initialized-in-bss -Wformat -Werror=format)
# Of those, the ones for C++ alone (gcc warns of each for a C source); a
# program's C sources get the rest (KBISR_COM_C_FLAGS).
set(KBISR_CXX_ONLY_FLAGS -fno-rtti -fno-threadsafe-statics -faligned-new=4)
set(KBISR_COM_C_FLAGS ${KBISR_COM_CFLAGS})
list(REMOVE_ITEM KBISR_COM_C_FLAGS ${KBISR_CXX_ONLY_FLAGS})
# Linked flat at 100h through an ELF image, unused sections dropped.
set(KBISR_COM_LDFLAGS
    -m16 -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
# The smallest stack reserve a program may ask for: the interrupt entry's 34
# bytes, the handler's and a callback's frames, a DOS or BIOS call's pushes.
set(KBISR_COM_STACK_MIN 256)

# kbisr_com_link(TARGET FILE DIR LIBS...): makes the executable TARGET the
# program DIR/FILE.COM (by way of DIR/FILE.elf, with the map DIR/FILE.map),
# linked with LIBS.
function(kbisr_com_link target file dir)
    if(NOT KBISR_COM_LD)
        message(FATAL_ERROR "kbisr: KBISR_COM_LD (the linker script com.ld) is not set")
    endif()
    if(NOT KBISR_COM_LINK_SCRIPT)
        message(FATAL_ERROR "kbisr: KBISR_COM_LINK_SCRIPT (kbisr-link.sh, beside com.ld) is not set")
    endif()
    if(NOT CMAKE_OBJCOPY)
        find_program(CMAKE_OBJCOPY objcopy)
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "kbisr: objcopy not found: install GNU binutils (apt-get install binutils)")
        endif()
    endif()
    # The wrapper in the compile too: the assembler's error for an address
    # past 64 KB gets a message that names the source line.
    target_compile_options(${target} PRIVATE ${KBISR_COM_C_FLAGS}
        "$<$<COMPILE_LANGUAGE:CXX>:${KBISR_CXX_ONLY_FLAGS}>"
        "SHELL:-wrapper \"sh,${KBISR_COM_LINK_SCRIPT}\"")
    target_link_options(${target} PRIVATE ${KBISR_COM_LDFLAGS} -Wl,-T,${KBISR_COM_LD} -Wl,-Map,${dir}/${file}.map
        "SHELL:-wrapper \"sh,${KBISR_COM_LINK_SCRIPT}\"")
    target_link_libraries(${target} PRIVATE ${ARGN})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${file} SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${dir}
        LINK_DEPENDS "${KBISR_COM_LD};${KBISR_COM_LINK_SCRIPT}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary ${dir}/${file}.elf ${dir}/${file}.COM
        BYPRODUCTS ${dir}/${file}.COM)
endfunction()

# kbisr_com_stack(TARGET BYTES): the program keeps BYTES of stack free
# (com.ld's __stack_reserve, 2048 when not set): the link refuses a program
# whose image, zeroed data and stack reserve do not fit below the stack's top
# at FFFEh, and start-up refuses to run in less memory than they need.
function(kbisr_com_stack target bytes)
    if(NOT bytes MATCHES "^[0-9]+$" OR bytes LESS KBISR_COM_STACK_MIN)
        message(FATAL_ERROR "kbisr: STACK ${bytes} for ${target}: give the stack reserve in bytes, "
            "at least ${KBISR_COM_STACK_MIN} (the interrupt path and a DOS call need that much)")
    endif()
    target_link_options(${target} PRIVATE -Wl,--defsym=__stack_reserve=${bytes})
endfunction()

# kbisr_com_no_args(TARGET): main is called without its arguments (argc 0,
# argv[0] null), and the code that splits the command tail, about 240 bytes,
# is left out: for a program whose main takes none.
function(kbisr_com_no_args target)
    target_link_options(${target} PRIVATE -Wl,--defsym=kbisr_main=kbisr_main_plain)
endfunction()

# kbisr_add_com(NAME [EXTENDED] [NO_ARGS] [STACK bytes] source...): the program NAME.COM
# (NAME in capitals) in the current binary directory, built from the sources
# and linked with the basic variant of the library, or with the extended one
# (keys sent after E0h recorded apart) when EXTENDED is given, and with the
# DOS layer. STACK sets the bytes of stack the program keeps free (default
# 2048: the library's interrupt path and a callback with room to spare).
# NO_ARGS: main takes no arguments, and the program is 240 bytes smaller.
function(kbisr_add_com name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "EXTENDED;NO_ARGS" "STACK" "")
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
    if(DEFINED arg_STACK)
        kbisr_com_stack(${name} "${arg_STACK}")
    endif()
    if(arg_NO_ARGS)
        kbisr_com_no_args(${name})
    endif()
endfunction()

# kbisr_add_web(TARGET [TITLE text] [HINT text] [DIR dir] [FILES file...]): the
# folder DIR (default TARGET-web in the current binary directory), built with
# TARGET, of static files that plays TARGET's .COM in a browser: index.html
# with TITLE (default the program's name) and HINT (one line saying its
# keys), the engine (DOSBox for the browser, the npm package emulators, with
# its licence), the program and FILES (relative to the current source
# directory) on its drive C:. Serve it with any static file server
# (python3 -m http.server -d DIR). Needs python3 and the engine, which an SDK
# holds when it was installed from a build that had it (npm ci --prefix web).
if(NOT KBISR_WEBFOLDER)
    set(KBISR_WEBFOLDER "${CMAKE_CURRENT_LIST_DIR}/../../../share/kbisr/web/webfolder.py")
endif()
function(kbisr_add_web target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TITLE;HINT;DIR" "FILES")
    if(NOT TARGET ${target})
        message(FATAL_ERROR "kbisr_add_web(${target}): no such target: call kbisr_add_com(${target} ...) first")
    endif()
    get_filename_component(webfolder "${KBISR_WEBFOLDER}" ABSOLUTE)
    get_filename_component(engine "${webfolder}" DIRECTORY)
    if(NOT EXISTS "${webfolder}" OR NOT (EXISTS "${engine}/engine/package.json"
            OR EXISTS "${engine}/../web/node_modules/emulators/package.json"))
        message(WARNING "kbisr_add_web(${target}): no web engine beside ${webfolder}: "
            "install kbisr from a build whose source tree ran `npm ci --prefix web`; no web folder for ${target}")
        return()
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    # The page's own files, in the source tree's web/page or the SDK's page/.
    file(GLOB page "${engine}/page/*" "${engine}/../web/page/*")
    get_target_property(file ${target} OUTPUT_NAME)
    get_target_property(bindir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT file)
        string(TOUPPER "${target}" file)
    endif()
    if(NOT bindir)
        set(bindir "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    if(NOT arg_DIR)
        set(arg_DIR "${CMAKE_CURRENT_BINARY_DIR}/${target}-web")
    endif()
    if(NOT arg_TITLE)
        set(arg_TITLE "${file}")
    endif()
    set(files "")
    foreach(f IN LISTS arg_FILES)
        get_filename_component(path "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND files "${path}")
    endforeach()
    add_custom_command(OUTPUT "${arg_DIR}/kbisr.json"
        COMMAND "${Python3_EXECUTABLE}" "${webfolder}" "${bindir}/${file}.COM" "${arg_DIR}"
            --title "${arg_TITLE}" --hint "${arg_HINT}" --files "${bindir}/${file}.COM" ${files}
        DEPENDS ${target} ${files} "${webfolder}" ${page}
        COMMENT "Web folder of ${file}.COM: ${arg_DIR}"
        VERBATIM)
    add_custom_target(${target}-web ALL DEPENDS "${arg_DIR}/kbisr.json")
endfunction()
