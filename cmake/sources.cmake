# The library's sources, for the DOS, host and fuzz builds alike: every
# kbisr/*.cpp, so that a new file (a layout, say) needs no list of its own.
file(GLOB KBISR_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/kbisr/*.cpp)

# The platform's pure part (platform/common), shared by the DOS layer and the
# host's simulated PC.
file(GLOB KBISR_COMMON_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/platform/common/*.cpp)
# Loops stay loops: GCC would otherwise turn memcpy's and memmove's own loops
# into calls to memcpy and memmove (on the host, to the host's).
set_source_files_properties(platform/common/cmemory.cpp platform/common/cstring.cpp
    PROPERTIES COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
