# The DOS SDK, installed by `cmake --install BUILD --prefix DIR`:
#   DIR/include/kbisr, DIR/include/platform   the headers
#   DIR/include/libc                          the C library's headers (<string.h> ...), for -isystem
#   DIR/lib/libkbisr.a libkbisrx.a libdos.a   the library (basic, extended) and the DOS layer
#   DIR/lib/com.ld                            the linker script of a .COM program
#   DIR/lib/kbisr-link.sh                     the link step's wrapper (what a program too large needs)
#   DIR/lib/cmake/kbisr/                      find_package(kbisr), kbisr_add_com
#   DIR/share/kbisr/kbisr.mk                  the same flags for make
#   DIR/share/kbisr/examples/                 a program built both ways
#   DIR/share/doc/kbisr/api.md                the API reference
#   DIR/share/kbisr/web/                      kbisr_add_web's folder maker, page and engine
# Every path in the package is relative to DIR, so DIR may be moved.
include(CMakePackageConfigHelpers)

# The first install step: no copying into a prefix that cannot be written, nor
# from a build that has not been run.
install(CODE "set(KBISR_BUILD \"${CMAKE_BINARY_DIR}\")\nset(KBISR_BUILT \"${DOS_DIR}/libkbisr.a\")")
install(CODE [[
    if(NOT EXISTS "${KBISR_BUILT}")
        message(FATAL_ERROR "kbisr: nothing to install yet (${KBISR_BUILT} is missing): "
            "build first with cmake --build ${KBISR_BUILD}, then install")
    endif()
    set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E make_directory "${dest}"
        RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E touch "${dest}/.kbisr-write-test"
        RESULT_VARIABLE wrote OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0 OR NOT wrote EQUAL 0)
        message(FATAL_ERROR "kbisr: cannot write to the install prefix ${dest}: "
            "install into a directory you can write, cmake --install ${KBISR_BUILD} --prefix DIR, "
            "or with the rights to write to ${dest}")
    endif()
    file(REMOVE "${dest}/.kbisr-write-test")
]])

# The imported targets carry both include directories; CMake gives those of
# an imported target as -isystem, so <string.h> finds the C library's own
# ahead of the compiler's and the host's.
install(TARGETS dos kbisr kbisrx EXPORT kbisrTargets
    ARCHIVE DESTINATION lib
    INCLUDES DESTINATION include include/libc)
install(EXPORT kbisrTargets NAMESPACE kbisr:: DESTINATION lib/cmake/kbisr)
install(FILES kbisr/kbisr.h kbisr/kbkeys.h DESTINATION include/kbisr)
install(FILES platform/hw.h platform/console.h platform/clock.h DESTINATION include/platform)
install(FILES platform/video.h platform/farmem.h platform/speaker.h platform/timer.h DESTINATION include/platform)
install(FILES platform/dos/hw_dos.h DESTINATION include/platform/dos)
install(FILES platform/common/stream.h DESTINATION include/platform/common)
install(FILES ${LIBC_HEADERS} DESTINATION include/libc)
install(FILES platform/dos/com.ld DESTINATION lib)
install(PROGRAMS platform/dos/kbisr-link.sh DESTINATION lib)

set(KBISR_LIB_DIR lib)
set(KBISR_INCLUDE_DIR include)
configure_package_config_file(cmake/kbisrConfig.cmake.in ${CMAKE_BINARY_DIR}/sdk/kbisrConfig.cmake
    INSTALL_DESTINATION lib/cmake/kbisr
    PATH_VARS KBISR_LIB_DIR KBISR_INCLUDE_DIR)
install(FILES ${CMAKE_BINARY_DIR}/sdk/kbisrConfig.cmake cmake/kbisr-com.cmake DESTINATION lib/cmake/kbisr)

# For make: the flags of kbisr-com.cmake written out, so that both ways build alike.
list(JOIN KBISR_COM_CFLAGS " " KBISR_MK_CXXFLAGS)
list(JOIN KBISR_COM_C_FLAGS " " KBISR_MK_CFLAGS)
list(JOIN KBISR_COM_LDFLAGS " " KBISR_MK_LDFLAGS)
configure_file(cmake/kbisr.mk.in ${CMAKE_BINARY_DIR}/sdk/kbisr.mk @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sdk/kbisr.mk DESTINATION share/kbisr)
install(DIRECTORY examples/ DESTINATION share/kbisr/examples)
install(FILES docs/api.md DESTINATION share/doc/kbisr)
# kbisr_add_web and make's KBISR_WEB: the folder maker, the page, and the
# engine as npm installed it (its licence and package.json with it).
install(PROGRAMS tools/webfolder.py DESTINATION share/kbisr/web)
install(DIRECTORY web/page/ DESTINATION share/kbisr/web/page)
set(engine ${CMAKE_SOURCE_DIR}/web/node_modules/emulators)
if(EXISTS ${engine}/package.json)
    install(FILES ${engine}/package.json ${engine}/LICENSE ${engine}/dist/emulators.js
        ${engine}/dist/wdosbox.js ${engine}/dist/wdosbox.wasm DESTINATION share/kbisr/web/engine)
endif()

# The SDK as its user sees it: installed into a temporary prefix, the example
# built from there both ways and run on each machine, one emulator at a time
# (the slots of the end-to-end tests: one for DOSBox, two for QEMU).
foreach(pc dosbox qemu)
    e2e_test(${pc} sdk test_sdk ${CMAKE_SOURCE_DIR}/tests/sdk 600 sdk
             KBISR_BUILD_DIR=${CMAKE_BINARY_DIR} KBISR_CMAKE=${CMAKE_COMMAND})
endforeach()
