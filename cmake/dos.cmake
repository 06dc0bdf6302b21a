# The DOS target. The compiler is the machine's own g++; every flag is set per
# target so that host flags never reach it.
set(DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS_LD ${CMAKE_SOURCE_DIR}/platform/dos/com.ld)
# The flags and the link steps, shared with the installed package.
set(KBISR_COM_LD ${DOS_LD})
set(KBISR_COM_LINK_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos/kbisr-link.sh)
include(${CMAKE_CURRENT_LIST_DIR}/kbisr-com.cmake)
set(DOS_CFLAGS ${KBISR_DOS_CFLAGS} -Wall -Wextra)

# The C library's headers (platform/include), included by their standard names.
set(LIBC_HEADERS platform/include/kbisr_libc.h platform/include/string.h platform/include/ctype.h
    platform/include/stdlib.h platform/include/errno.h platform/include/limits.h
    platform/include/time.h platform/include/stdio.h)
list(TRANSFORM LIBC_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE LIBC_HEADER_PATHS)

# The platform layer: the pure part (platform/common: streams, formatting, the
# clock's conversion, the C library's pure part) and platform/dos (start-up,
# console, BIOS calls, files, the C++ and compiler run-time pieces).
file(GLOB DOS_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/dos/*.cpp)
add_library(dos STATIC ${KBISR_COMMON_SOURCES} ${DOS_SOURCES})
target_compile_options(dos PRIVATE ${DOS_CFLAGS})
set_target_properties(dos PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${DOS_DIR})

# The library in both variants; another program links it with libdos.a, which
# carries the interrupt entry's stacks and the transfer to a previous handler.
foreach(variant basic extended)
    if(variant STREQUAL basic)
        set(lib kbisr)
        set(ext 0)
    else()
        set(lib kbisrx)
        set(ext 1)
    endif()
    add_library(${lib} STATIC ${KBISR_SOURCES})
    # Flags and pointers explicitly zero stay in the data, in declaration order.
    target_compile_options(${lib} PRIVATE ${DOS_CFLAGS} -fno-zero-initialized-in-bss)
    target_compile_definitions(${lib} PRIVATE KBISR_EXTENDED=${ext})
    set_target_properties(${lib} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${DOS_DIR})
endforeach()

# Header, linker script, platform headers and the C library's headers
# (include/libc, for -isystem) beside the archives.
add_custom_target(dos_headers ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_DIR}/include/kbisr ${DOS_DIR}/include/platform/dos ${DOS_DIR}/include/platform/common
            ${DOS_DIR}/include/libc
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/kbisr/kbisr.h ${CMAKE_SOURCE_DIR}/kbisr/kbkeys.h ${DOS_DIR}/include/kbisr/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/platform/hw.h ${CMAKE_SOURCE_DIR}/platform/console.h ${CMAKE_SOURCE_DIR}/platform/clock.h
            ${CMAKE_SOURCE_DIR}/platform/video.h ${CMAKE_SOURCE_DIR}/platform/farmem.h ${CMAKE_SOURCE_DIR}/platform/speaker.h
            ${CMAKE_SOURCE_DIR}/platform/timer.h ${DOS_DIR}/include/platform/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/platform/dos/hw_dos.h ${DOS_DIR}/include/platform/dos/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/platform/common/stream.h ${DOS_DIR}/include/platform/common/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LIBC_HEADER_PATHS} ${DOS_DIR}/include/libc/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${DOS_LD} ${DOS_DIR}/)

# dos_program(NAME LIB source...): build/dos/NAME.COM and NAME.map, by way of
# an ELF image (NAME.elf) that objcopy turns into the flat binary.
function(dos_program name lib)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    kbisr_com_link(${name} ${name} ${DOS_DIR} ${lib} dos)
endfunction()

dos_program(ENTERKEY kbisrx demos/enterkey/enterkey.cpp)
dos_program(BIOSECHO kbisr demos/biosecho/biosecho.cpp)
dos_program(PIXMOVE kbisr demos/pixels/pixels.cpp)
dos_program(PIXSEG kbisr demos/pixels/pixels.cpp)
target_compile_definitions(PIXSEG PRIVATE PIXEL_SEG_VARIABLE=1)
dos_program(PIXCOUNT kbisr demos/pixels/pixels.cpp)
target_compile_definitions(PIXCOUNT PRIVATE PIXEL_COUNT=1)
dos_program(SCANCODE kbisr demos/scancode/scancode.cpp)
dos_program(KEYVIEW kbisr demos/keyview/keyview.cpp)
# Their main takes no arguments.
foreach(demo ENTERKEY BIOSECHO PIXMOVE PIXSEG PIXCOUNT SCANCODE KEYVIEW)
    kbisr_com_no_args(${demo})
endforeach()

# The game in examples/, as its user builds it from the SDK, built here too
# for ./run and the pictures.
dos_program(TRON kbisr examples/tron/tron.cpp)
target_include_directories(TRON SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
kbisr_com_no_args(TRON)

# Test programs of ours.
dos_program(PTEST kbisr tests/dos/ptest.cpp)
dos_program(SCRDUMP kbisr tests/dos/scrdump.cpp)
dos_program(VEC9 kbisr tests/dos/vec9.cpp)
dos_program(KBTEST kbisr tests/dos/kbtest.cpp)
dos_program(KBTESTX kbisrx tests/dos/kbtest.cpp)
dos_program(KEYBUF kbisr tests/dos/keybuf.cpp)
dos_program(DOSBREAK kbisr tests/dos/dosbreak.cpp)
dos_program(MEMTEST kbisr tests/dos/memtest.cpp)
dos_program(CRITERR kbisr tests/dos/criterr.cpp)
dos_program(QEMUCTL kbisr tests/dos/qemuctl.cpp)
dos_program(TEE kbisr tests/dos/tee.cpp)
dos_program(CXXTEST kbisr tests/dos/cxxtest.cpp)
dos_program(CLKTEST kbisr tests/dos/clktest.cpp)
dos_program(EVTEST kbisr tests/dos/evtest.cpp)
dos_program(EVTESTX kbisrx tests/dos/evtest.cpp)
dos_program(LOCKTEST kbisr tests/dos/locktest.cpp)
dos_program(KBMORE kbisr tests/dos/kbmore.cpp)
dos_program(LIGHTS kbisr tests/dos/lights.cpp)
dos_program(GDBTEST kbisr tests/dos/gdbtest.cpp)
dos_program(HANGTEST kbisr tests/dos/hangtest.cpp)
# TYPELINE is C: the public headers and a callback compiled by gcc as C, with
# the DOS flags that apply to C.
set(DOS_C_FLAGS ${KBISR_COM_C_FLAGS})
list(REMOVE_ITEM DOS_C_FLAGS -fno-exceptions)
find_program(DOS_CC gcc REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/typeline.c.o
    COMMAND ${DOS_CC} ${DOS_C_FLAGS} -std=gnu11 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}
            -x c -c ${CMAKE_SOURCE_DIR}/tests/dos/typeline.c -o ${CMAKE_CURRENT_BINARY_DIR}/typeline.c.o
    DEPENDS tests/dos/typeline.c kbisr/kbisr.h kbisr/kbkeys.h platform/hw.h platform/dos/hw_dos.h
            platform/console.h platform/common/stream.h
    VERBATIM)
dos_program(TYPELINE kbisr ${CMAKE_CURRENT_BINARY_DIR}/typeline.c.o)
set_target_properties(TYPELINE PROPERTIES LINKER_LANGUAGE CXX)
dos_program(NESTTEST kbisr tests/dos/nesttest.cpp)
dos_program(IRQEXIT kbisr tests/dos/irqexit.cpp)
dos_program(HOOKTEST kbisr tests/dos/hooktest.cpp)
# LEAVETST: a program that leaves the PC changed, for the runner's check.
dos_program(LEAVETST kbisr tests/dos/leavetst.cpp)
# TICKTEST: the timer's callbacks beside the keyboard handler and each way
# out; TICKRATE: the BIOS's tick measured afterwards.
dos_program(TICKTEST kbisr tests/dos/ticktest.cpp)
target_include_directories(TICKTEST SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
dos_program(TICKRATE kbisr tests/dos/tickrate.cpp)
# LIBCTEST is C as well: the C library's headers included by their standard
# names, found through -isystem as in a program of the SDK's user.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/libctest.c.o
    COMMAND ${DOS_CC} ${DOS_C_FLAGS} -std=gnu11 -Wall -Wextra -Werror -isystem ${CMAKE_SOURCE_DIR}/platform/include
            -I${CMAKE_SOURCE_DIR} -x c -c ${CMAKE_SOURCE_DIR}/tests/dos/libctest.c -o ${CMAKE_CURRENT_BINARY_DIR}/libctest.c.o
    DEPENDS tests/dos/libctest.c ${LIBC_HEADERS} platform/console.h platform/common/stream.h
    VERBATIM)
dos_program(LIBCTEST kbisr ${CMAKE_CURRENT_BINARY_DIR}/libctest.c.o)
set_target_properties(LIBCTEST PROPERTIES LINKER_LANGUAGE CXX)
# FILETEST: <stdio.h>'s files from C, the same way.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/filetest.c.o
    COMMAND ${DOS_CC} ${DOS_C_FLAGS} -std=gnu11 -Wall -Wextra -Werror -isystem ${CMAKE_SOURCE_DIR}/platform/include
            -I${CMAKE_SOURCE_DIR} -x c -c ${CMAKE_SOURCE_DIR}/tests/dos/filetest.c -o ${CMAKE_CURRENT_BINARY_DIR}/filetest.c.o
    DEPENDS tests/dos/filetest.c tests/dos/cmdline.h ${LIBC_HEADERS} platform/console.h platform/common/stream.h
    VERBATIM)
dos_program(FILETEST kbisr ${CMAKE_CURRENT_BINARY_DIR}/filetest.c.o)
set_target_properties(FILETEST PROPERTIES LINKER_LANGUAGE CXX)

# VIDTEST, FARTEST and TIMETEST: the video layer, time(), far memory and the speaker
# from C programs, <time.h> found by its standard name.
foreach(prog vidtest fartest timetest)
    string(TOUPPER ${prog} upper)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${prog}.c.o
        COMMAND ${DOS_CC} ${DOS_C_FLAGS} -std=gnu11 -Wall -Wextra -Werror -isystem ${CMAKE_SOURCE_DIR}/platform/include
                -I${CMAKE_SOURCE_DIR} -x c -c ${CMAKE_SOURCE_DIR}/tests/dos/${prog}.c -o ${CMAKE_CURRENT_BINARY_DIR}/${prog}.c.o
        DEPENDS tests/dos/${prog}.c ${LIBC_HEADERS} platform/console.h platform/common/stream.h platform/hw.h
                platform/dos/hw_dos.h platform/video.h platform/farmem.h platform/speaker.h tests/dos/cmdline.h
        VERBATIM)
    dos_program(${upper} kbisr ${CMAKE_CURRENT_BINARY_DIR}/${prog}.c.o)
    set_target_properties(${upper} PROPERTIES LINKER_LANGUAGE CXX)
endforeach()
# ARGTEST is C too: main's arguments, getenv, the heap and abort as a C
# program uses them.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/argtest.c.o
    COMMAND ${DOS_CC} ${DOS_C_FLAGS} -std=gnu11 -Wall -Wextra -Werror -isystem ${CMAKE_SOURCE_DIR}/platform/include
            -I${CMAKE_SOURCE_DIR} -x c -c ${CMAKE_SOURCE_DIR}/tests/dos/argtest.c -o ${CMAKE_CURRENT_BINARY_DIR}/argtest.c.o
    DEPENDS tests/dos/argtest.c ${LIBC_HEADERS} kbisr/kbisr.h kbisr/kbkeys.h platform/hw.h platform/dos/hw_dos.h
            platform/console.h platform/common/stream.h
    VERBATIM)
dos_program(ARGTEST kbisr ${CMAKE_CURRENT_BINARY_DIR}/argtest.c.o)
set_target_properties(ARGTEST PROPERTIES LINKER_LANGUAGE CXX)
# NEWTEST: operator new and delete on the heap, and a new that fails.
dos_program(NEWTEST kbisr tests/dos/newtest.cpp)
target_include_directories(NEWTEST SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)

# The C library's headers on their own, as C and C++ in the DOS flags: each
# compiles alone and twice over, and none reaches the host's C library.
add_test(NAME host.libc.headers
    COMMAND ${CMAKE_COMMAND} -DCC=${DOS_CC} -DCXX=${CMAKE_CXX_COMPILER} -DINCLUDE=${CMAKE_SOURCE_DIR}/platform/include
            "-DFLAGS=${KBISR_DOS_CFLAGS}" -DWORK=${CMAKE_CURRENT_BINARY_DIR}/libc_headers
            -P ${CMAKE_SOURCE_DIR}/tests/host/libc_headers.cmake)
set_tests_properties(host.libc.headers PROPERTIES LABELS host)
