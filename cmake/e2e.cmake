# End-to-end tests: the real .COM files in DOSBox, through tools/dosrun.py.
# They run one at a time (RUN_SERIAL): several DOSBox instances at once on a
# small machine would change the timing the tests of held keys rely on.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB E2E_TESTS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(test ${E2E_TESTS})
    get_filename_component(name ${test} NAME_WE)
    string(REPLACE "test_" "" short ${name})
    add_test(NAME dosbox.${short}
        COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
    set_tests_properties(dosbox.${short} PROPERTIES
        LABELS dosbox RUN_SERIAL TRUE TIMEOUT 900
        ENVIRONMENT "KBISR_DOS_DIR=${DOS_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()
add_test(NAME dosbox.runner
    COMMAND ${Python3_EXECUTABLE} -m unittest -v dosrun_selftest
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
set_tests_properties(dosbox.runner PROPERTIES LABELS dosbox RUN_SERIAL TRUE TIMEOUT 600
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
