# Proves the include check bites: a copy of src/ with one upward include
# planted (the lowest folder reaching for a screen) must be refused.
#   cmake -DSOURCE_DIR=<root>/src -DWORK_DIR=<scratch> -P include_layers_planted.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/" DESTINATION "${WORK_DIR}")
file(WRITE "${WORK_DIR}/core/utils/planted.h" "#pragma once\n#include \"pages/sale/pos_page.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR}
                        -P ${CMAKE_CURRENT_LIST_DIR}/include_layers.cmake
                RESULT_VARIABLE result ERROR_VARIABLE output)
file(REMOVE_RECURSE "${WORK_DIR}")
if(result EQUAL 0)
  message(FATAL_ERROR "The include check passed a tree with an upward include")
endif()
string(FIND "${output}" "core/utils/planted.h (core/utils) includes pages/sale/pos_page.h (pages/sale)" at)
if(at LESS 0)
  message(FATAL_ERROR "The include check failed without naming the planted include:\n${output}")
endif()
message(STATUS "The planted upward include was refused")
