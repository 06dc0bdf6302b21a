# The host target: the same library sources and the platform's pure pieces,
# built natively against the simulated PC, tested with GoogleTest under CTest.
# Every test is built twice: plain, and with the address and
# undefined-behaviour sanitizers (tests named host.san.*).
find_package(GTest REQUIRED)

set(HOST_WARN -Wall -Wextra -Werror)

function(host_tests suffix)
    set(flags ${ARGN})
    set(plat host_platform${suffix})
    add_library(${plat} STATIC ${KBISR_COMMON_SOURCES} platform/sim/sim.cpp)
    target_compile_options(${plat} PUBLIC ${HOST_WARN} ${flags})
    # The C library under kb_ names, beside the host's own (platform/include/kbisr_libc.h).
    target_compile_definitions(${plat} PUBLIC KBISR_LIBC_HOST)
    target_include_directories(${plat} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_options(${plat} PUBLIC ${flags})

    if(suffix STREQUAL "")
        set(prefix host)
    else()
        set(prefix host.san)
    endif()
    foreach(variant basic ext)
        if(variant STREQUAL basic)
            set(ext 0)
        else()
            set(ext 1)
        endif()
        add_library(kbisr_host_${variant}${suffix} STATIC ${KBISR_SOURCES})
        target_compile_definitions(kbisr_host_${variant}${suffix} PUBLIC KBISR_EXTENDED=${ext})
        target_link_libraries(kbisr_host_${variant}${suffix} PUBLIC ${plat})

        add_executable(kbisr_test_${variant}${suffix} tests/host/kbisr_test.cpp)
        target_link_libraries(kbisr_test_${variant}${suffix} PRIVATE kbisr_host_${variant}${suffix} GTest::gtest GTest::gtest_main)
        add_test(NAME ${prefix}.kbisr.${variant} COMMAND kbisr_test_${variant}${suffix})
        set_tests_properties(${prefix}.kbisr.${variant} PROPERTIES LABELS host)

        add_executable(kblights_test_${variant}${suffix} tests/host/kblights_test.cpp)
        target_link_libraries(kblights_test_${variant}${suffix} PRIVATE kbisr_host_${variant}${suffix} GTest::gtest GTest::gtest_main)
        add_test(NAME ${prefix}.kblights.${variant} COMMAND kblights_test_${variant}${suffix})
        set_tests_properties(${prefix}.kblights.${variant} PROPERTIES LABELS host)

        add_executable(kbevent_test_${variant}${suffix} tests/host/kbevent_test.cpp)
        target_link_libraries(kbevent_test_${variant}${suffix} PRIVATE kbisr_host_${variant}${suffix} GTest::gtest GTest::gtest_main)
        add_test(NAME ${prefix}.kbevent.${variant} COMMAND kbevent_test_${variant}${suffix})
        set_tests_properties(${prefix}.kbevent.${variant} PROPERTIES LABELS host)
    endforeach()

    # The hook chain: the library's part is the same in both variants.
    add_executable(hooks_test${suffix} tests/host/hooks_test.cpp)
    target_link_libraries(hooks_test${suffix} PRIVATE kbisr_host_basic${suffix} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.hooks COMMAND hooks_test${suffix})
    set_tests_properties(${prefix}.hooks PROPERTIES LABELS host)

    add_executable(libc_test${suffix} tests/host/libc_test.cpp)
    target_link_libraries(libc_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.libc COMMAND libc_test${suffix})
    set_tests_properties(${prefix}.libc PROPERTIES LABELS host)

    add_executable(time_test${suffix} tests/host/time_test.cpp)
    target_link_libraries(time_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.time COMMAND time_test${suffix})
    set_tests_properties(${prefix}.time PROPERTIES LABELS host)
    add_executable(heap_test${suffix} tests/host/heap_test.cpp)
    target_link_libraries(heap_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.heap COMMAND heap_test${suffix})
    set_tests_properties(${prefix}.heap PROPERTIES LABELS host)
    add_executable(stdio_test${suffix} tests/host/stdio_test.cpp)
    target_link_libraries(stdio_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.stdio COMMAND stdio_test${suffix})
    set_tests_properties(${prefix}.stdio PROPERTIES LABELS host)

    add_executable(platform_test${suffix} tests/host/platform_test.cpp)
    target_link_libraries(platform_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.platform COMMAND platform_test${suffix})
    set_tests_properties(${prefix}.platform PROPERTIES LABELS host)

    add_executable(clock_test${suffix} tests/host/clock_test.cpp)
    target_link_libraries(clock_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.clock COMMAND clock_test${suffix})
    set_tests_properties(${prefix}.clock PROPERTIES LABELS host)

    add_executable(timer_test${suffix} tests/host/timer_test.cpp)
    target_link_libraries(timer_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.timer COMMAND timer_test${suffix})
    set_tests_properties(${prefix}.timer PROPERTIES LABELS host)

    add_executable(format_test${suffix} tests/host/format_test.cpp)
    target_link_libraries(format_test${suffix} PRIVATE ${plat} GTest::gtest GTest::gtest_main)
    add_test(NAME ${prefix}.format COMMAND format_test${suffix})
    set_tests_properties(${prefix}.format PROPERTIES LABELS host)
endfunction()

host_tests("")
if(KBISR_SANITIZE)
    host_tests(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()
