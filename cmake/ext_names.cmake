# The extended variant's objects renamed for the fuzz target, so that both
# variants link into one program: every global symbol the objects define
# becomes ext_NAME, in its definition and in the references between the
# objects alike, while the symbols they only use (the simulated PC's, the C
# library's) keep their names. The compiler's own symbols keep theirs too:
# names starting with __ (the sanitizers' and the run-time's) and with _ZT
# (type information and tables of types, one copy shared by both variants).
#
#   cmake -DNM=nm -DOBJCOPY=objcopy -DOUT_DIR=DIR "-DOBJECTS=a.cpp.o;b.cpp.o"
#         -P ext_names.cmake
#
# writes DIR/a.o, DIR/b.o (each object's name up to its first dot) and
# DIR/ext_names.txt, the renames made.
foreach(var NM OBJCOPY OUT_DIR OBJECTS)
    if(NOT ${var})
        message(FATAL_ERROR "ext_names.cmake: -D${var}= is missing")
    endif()
endforeach()

set(names "")
foreach(obj ${OBJECTS})
    execute_process(COMMAND ${NM} -P --defined-only --extern-only ${obj}
        OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "ext_names.cmake: ${NM} failed on ${obj}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${listing}")
    foreach(line ${lines})
        string(REGEX MATCH "^[^ ]+" name "${line}")
        if(NOT name MATCHES "^(__|_ZT)")
            list(APPEND names ${name})
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
    message(FATAL_ERROR "ext_names.cmake: the objects define no symbol")
endif()

set(map "")
foreach(name ${names})
    string(APPEND map "${name} ext_${name}\n")
endforeach()
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/ext_names.txt "${map}")
foreach(obj ${OBJECTS})
    get_filename_component(file ${obj} NAME)
    string(REGEX REPLACE "\\..*$" "" stem "${file}")
    execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OUT_DIR}/ext_names.txt ${obj} ${OUT_DIR}/${stem}.o
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "ext_names.cmake: ${OBJCOPY} failed on ${obj}")
    endif()
endforeach()
