# End-to-end tests: the real .COM files on three machines, through tools/dosrun.py
# (DOSBox, FreeDOS on SeaBIOS in QEMU, FreeDOS on Bochs's own BIOS). Each test
# file is registered once per machine: dosbox.NAME, freedos.NAME and bochs.NAME
# ($KBISR_PC picks the machine in tests/e2e/common.py). Every run has its own directory,
# display, socket and disk image, so the tests run side by side; each one runs
# one emulator at a time, and ./test bounds the slots by the cores. A DOSBox
# test takes one slot (DOSBox uses 40-85 % of a core). A FreeDOS test takes
# two: QEMU keeps a core busy, and a guest starved of its core for a
# millisecond finds the throttled keyboard controller holding the next byte
# at the second read of port 60h (the callback's or the chained BIOS's), a
# byte listed twice or lost (seen with every core taken by one slot each).
# A Bochs test takes two as well: Bochs runs its guest flat out on a core
# (its clock on the host's as long as it keeps 10 M instructions a second).
# The runner self-tests run up to three emulators and take three slots.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# e2e_test(PC NAME MODULE DIR TIMEOUT LABEL [ENV...]): the unittest MODULE, run
# from DIR on the machine PC (dosbox, qemu or bochs) as dosbox.NAME,
# freedos.NAME or bochs.NAME,
# with that machine's slots, labels "e2e;MACHINE" and LABEL (none if empty),
# and the environment that picks the machine plus ENV.
function(e2e_test pc name module dir timeout label)
    if(pc STREQUAL qemu)
        set(machine freedos)
        set(slots 2)
    elseif(pc STREQUAL bochs)
        set(machine bochs)
        set(slots 2)
    elseif(pc STREQUAL web)
        # Chromium's page and the engine's worker, each near a core.
        set(machine web)
        set(slots 2)
    else()
        set(machine dosbox)
        set(slots 1)
    endif()
    add_test(NAME ${machine}.${name}
        COMMAND ${Python3_EXECUTABLE} -m unittest -v ${module}
        WORKING_DIRECTORY ${dir})
    set(env KBISR_PC=${pc} KBISR_DOS_DIR=${DOS_DIR} PYTHONDONTWRITEBYTECODE=1 ${ARGN})
    set_tests_properties(${machine}.${name} PROPERTIES
        LABELS "e2e;${machine};${label}" TIMEOUT ${timeout} PROCESSORS ${slots}
        ENVIRONMENT "${env}")
endfunction()

file(GLOB E2E_TESTS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(pc dosbox qemu bochs)
    foreach(test ${E2E_TESTS})
        get_filename_component(name ${test} NAME_WE)
        string(REPLACE "test_" "" short ${name})
        e2e_test(${pc} ${short} ${name} ${CMAKE_SOURCE_DIR}/tests/e2e 900 "")
    endforeach()
    # ./run itself (its checks that start no machine run with dosbox only);
    # its build in a copy of the tree is one job.
    e2e_test(${pc} runcmd run_selftest ${CMAKE_SOURCE_DIR}/tests/e2e 600 runner
             KBISR_BUILD_DIR=${CMAKE_BINARY_DIR})
endforeach()
include(${CMAKE_SOURCE_DIR}/cmake/web.cmake)
# The program's web page in headless Chromium (tools/pc_web.py): the tables
# that a browser can play (scancode's listing, the movers' steps, the game),
# and the page itself (tests/e2e/web_page.py: the button, kept files, one origin).
foreach(name scancode pixels tron)
    e2e_test(web ${name} test_${name} ${CMAKE_SOURCE_DIR}/tests/e2e 900 "")
endforeach()
e2e_test(web page web_page ${CMAKE_SOURCE_DIR}/tests/e2e 600 "")

add_test(NAME dosbox.runner
    COMMAND ${Python3_EXECUTABLE} -m unittest -v dosrun_selftest
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
add_test(NAME freedos.runner
    COMMAND ${Python3_EXECUTABLE} -m unittest -v qemurun_selftest
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
add_test(NAME bochs.runner
    COMMAND ${Python3_EXECUTABLE} -m unittest -v bochsrun_selftest
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
set_tests_properties(dosbox.runner freedos.runner bochs.runner PROPERTIES
    LABELS "e2e;runner" PROCESSORS 3 TIMEOUT 600
    ENVIRONMENT "KBISR_DOS_DIR=${DOS_DIR};PYTHONDONTWRITEBYTECODE=1")
set_property(TEST dosbox.runner APPEND PROPERTY LABELS dosbox)
set_property(TEST freedos.runner APPEND PROPERTY LABELS freedos)
set_property(TEST bochs.runner APPEND PROPERTY LABELS bochs)
