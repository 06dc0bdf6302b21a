# The generated documents checked against what makes them now (the pictures'
# test is dosbox.shots, among the end-to-end tests): docs/performance.md
# against a run of ./bench.sh into a file of its own. The bench measures
# delay() in DOSBox, one emulator: one slot.
add_test(NAME docs.performance
    COMMAND ${Python3_EXECUTABLE} -m unittest -v test_performance
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/docs)
set_tests_properties(docs.performance PROPERTIES
    LABELS "docs;dosbox" TIMEOUT 300 PROCESSORS 1
    ENVIRONMENT "KBISR_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
