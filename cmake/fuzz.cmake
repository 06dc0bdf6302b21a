# Coverage-guided fuzzing (clang++ and libFuzzer): both library variants in
# one binary on the simulated PC, under the address and undefined-behaviour
# sanitizers. The extended variant is the library built a second time, every
# symbol it defines then renamed ext_NAME (cmake/ext_names.cmake).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KBISR_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
endif()

set(FUZZ_SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(FUZZ_CFLAGS -g -O1 -Wall -Wextra -Werror ${FUZZ_SAN})

# The library and the simulated PC are instrumented for coverage.
add_library(fuzz_sim OBJECT platform/sim/sim.cpp platform/common/hooks.cpp platform/common/clock.cpp)
add_library(fuzz_kbisr_basic OBJECT ${KBISR_SOURCES})
add_library(fuzz_kbisr_ext OBJECT ${KBISR_SOURCES})
target_compile_definitions(fuzz_kbisr_ext PRIVATE KBISR_EXTENDED=1)
foreach(t fuzz_sim fuzz_kbisr_basic fuzz_kbisr_ext)
    target_compile_options(${t} PRIVATE ${FUZZ_CFLAGS} -fsanitize=fuzzer-no-link)
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()

# The extended variant's objects under their ext_ names, one per source
# (named by the source's stem), with the list of renames beside them.
set(EXT_DIR ${CMAKE_BINARY_DIR}/ext_names)
set(EXT_OBJECTS "")
foreach(src ${KBISR_SOURCES})
    get_filename_component(stem ${src} NAME_WE)
    list(APPEND EXT_OBJECTS ${EXT_DIR}/${stem}.o)
endforeach()
if(NOT CMAKE_NM OR NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "KBISR_FUZZ needs nm and objcopy (llvm or binutils) for the ext_ names")
endif()
add_custom_command(OUTPUT ${EXT_OBJECTS} ${EXT_DIR}/ext_names.txt
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY} -DOUT_DIR=${EXT_DIR}
            "-DOBJECTS=$<TARGET_OBJECTS:fuzz_kbisr_ext>" -P ${CMAKE_SOURCE_DIR}/cmake/ext_names.cmake
    DEPENDS fuzz_kbisr_ext $<TARGET_OBJECTS:fuzz_kbisr_ext> ${CMAKE_SOURCE_DIR}/cmake/ext_names.cmake
    VERBATIM)

# The harness and its model are not instrumented for coverage: their
# comparisons would only steer the fuzzer away from the library.
add_executable(kbisr_fuzz tests/fuzz/kbisr_fuzz.cpp ${EXT_OBJECTS})
target_compile_options(kbisr_fuzz PRIVATE ${FUZZ_CFLAGS} -O2)
target_include_directories(kbisr_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kbisr_fuzz PRIVATE fuzz_sim fuzz_kbisr_basic)
target_link_options(kbisr_fuzz PRIVATE -fsanitize=fuzzer ${FUZZ_SAN})

# A bounded run (20 s or 100000 inputs, whichever comes first) from the
# seeds: new inputs go to the build tree's corpus, crashes to fuzz/artifacts;
# any crash or failed check fails the test.
set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
file(MAKE_DIRECTORY ${FUZZ_DIR}/corpus ${FUZZ_DIR}/artifacts)
add_test(NAME fuzz.bounded
    COMMAND kbisr_fuzz -seed=1 -runs=100000 -max_total_time=20 -max_len=512
            -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/kbisr.dict
            -print_final_stats=1 -artifact_prefix=${FUZZ_DIR}/artifacts/
            ${FUZZ_DIR}/corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus
    WORKING_DIRECTORY ${FUZZ_DIR})
set_tests_properties(fuzz.bounded PROPERTIES LABELS fuzz TIMEOUT 120)
