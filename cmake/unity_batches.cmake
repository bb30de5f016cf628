# Unity batches: each target's sources are compiled a few at a time, every batch one generated
# file that includes up to TIRAVEND_UNITY_BATCH sources of one folder. Headers, the JSON type and
# Qt's templates are then parsed and instantiated once a batch instead of once a file, which is
# most of a cold build's cost.
#
# The batches include their sources by a path relative to the project root (found through an
# include directory), never by an absolute path, so that ccache with CCACHE_BASEDIR set reuses
# the objects of a checkout in another folder. CMake's own UNITY_BUILD writes absolute paths.
#
# Sources of one batch share file-scope names: a helper in an anonymous namespace must not carry
# the name of another one in the same folder. A source that cannot share a batch is listed in
# the TIRAVEND_UNITY_ALONE property of its target and compiled alone.

option(TIRAVEND_UNITY "Compile sources in unity batches" ON)
set(TIRAVEND_UNITY_BATCH 16 CACHE STRING "Most sources of one folder compiled in one unity batch")

function(tiravend_unity_batches target)
  if(NOT TIRAVEND_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(alone ${target} TIRAVEND_UNITY_ALONE)
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE absolute)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${absolute}" NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
    if(alone AND relative IN_LIST alone)
      continue()
    endif()
    cmake_path(GET relative PARENT_PATH folder)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(files_${key} "")
    endif()
    list(APPEND files_${key} "${relative}")
    set_source_files_properties("${absolute}" PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()

  set(batches "")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
  foreach(key IN LISTS folders)
    list(LENGTH files_${key} count)
    # Even batches: 17 files at a batch of 16 make two of 9 and 8, not 16 and 1.
    math(EXPR batch_count "(${count} + ${TIRAVEND_UNITY_BATCH} - 1) / ${TIRAVEND_UNITY_BATCH}")
    math(EXPR per_batch "(${count} + ${batch_count} - 1) / ${batch_count}")
    set(index 0)
    set(content "")
    set(number 0)
    foreach(file IN LISTS files_${key})
      string(APPEND content "#include \"${file}\"\n")
      math(EXPR index "${index} + 1")
      math(EXPR last "${index} % ${per_batch}")
      if(last EQUAL 0 OR index EQUAL count)
        set(batch "${out_dir}/${key}_${number}.cpp")
        file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}")
        list(APPEND batches "${batch}")
        set(content "")
        math(EXPR number "${number} + 1")
      endif()
    endforeach()
  endforeach()
  target_sources(${target} PRIVATE ${batches})
  # GCC flags a class that uses a type of an anonymous namespace only when the class is not in
  # the main file; in a batch no source is the main file, so the warning would only describe
  # the batching.
  set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES
    INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}" COMPILE_OPTIONS -Wno-subobject-linkage)
endfunction()
