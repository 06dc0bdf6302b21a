# The host target: the same library sources and the platform's pure pieces,
# built natively against the simulated PC, tested with GoogleTest under CTest.
find_package(GTest REQUIRED)

set(HOST_WARN -Wall -Wextra -Werror)
set(HOST_SAN)
if(KBISR_SANITIZE)
    set(HOST_SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

add_library(host_platform STATIC
    platform/common/format.cpp platform/common/stream.cpp platform/common/cursor.cpp
    platform/common/exitlist.cpp platform/sim/sim.cpp)
target_compile_options(host_platform PRIVATE ${HOST_WARN} ${HOST_SAN})
target_include_directories(host_platform PUBLIC ${CMAKE_SOURCE_DIR})
target_link_options(host_platform PUBLIC ${HOST_SAN})

foreach(variant basic ext)
    if(variant STREQUAL basic)
        set(ext 0)
    else()
        set(ext 1)
    endif()
    add_library(kbisr_host_${variant} STATIC kbisr/kbisr.cpp)
    target_compile_definitions(kbisr_host_${variant} PUBLIC KBISR_EXTENDED=${ext})
    target_compile_options(kbisr_host_${variant} PRIVATE ${HOST_WARN} ${HOST_SAN})
    target_link_libraries(kbisr_host_${variant} PUBLIC host_platform)

    add_executable(kbisr_test_${variant} tests/host/kbisr_test.cpp)
    target_compile_options(kbisr_test_${variant} PRIVATE ${HOST_WARN} ${HOST_SAN})
    target_link_libraries(kbisr_test_${variant} PRIVATE kbisr_host_${variant} GTest::gtest GTest::gtest_main)
    add_test(NAME host.kbisr.${variant} COMMAND kbisr_test_${variant})
    set_tests_properties(host.kbisr.${variant} PROPERTIES LABELS host)
endforeach()

add_executable(platform_test tests/host/platform_test.cpp)
target_compile_options(platform_test PRIVATE ${HOST_WARN} ${HOST_SAN})
target_link_libraries(platform_test PRIVATE host_platform GTest::gtest GTest::gtest_main)
add_test(NAME host.platform COMMAND platform_test)
set_tests_properties(host.platform PROPERTIES LABELS host)
