# Include directions under src/: every folder is one layer, and a file includes
# headers of its own folder and of the folders below it, never of one above.
# Run by ctest:
#   cmake -DSOURCE_DIR=<root>/src -P include_layers.cmake
# It fails listing every upward include and every file in a folder not listed.

# The folders, lowest first. The README's "Where things are" says the same.
set(LAYERS
  # Core library: plain helpers, then values, logging and the platform.
  core/utils core/values core/logging core/platform core/pdf core/device core/barcode
  # Records and the local file.
  models core/db
  # The queue, the session and the server.
  core/sync core/session core/feedback core/network core/notifications core/sync_engine
  # Caches, repositories and the services over them.
  core/deeplink core/settings core/stock core/cache repositories
  core/realtime core/rebuild core/auth core/startup services services/sale
  # Interface library: the shell's services, the controls, the screens, the window.
  ui widgets widgets/pos
  pages/assistant pages/account pages/sync pages/catalogue pages/cash pages/clients
  pages/expenses pages/invoices pages/sale pages/dashboard pages/entry
  shell
  # The program.
  .)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR must name the src folder")
endif()

function(layer_of path out)
  get_filename_component(folder "${path}" DIRECTORY)
  if(folder STREQUAL "")
    set(folder .)
  endif()
  list(FIND LAYERS "${folder}" index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(violations "")
set(unassigned "")
foreach(file IN LISTS files)
  layer_of("${file}" own)
  if(own LESS 0)
    list(APPEND unassigned "${file}")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    if(NOT EXISTS "${SOURCE_DIR}/${header}")
      continue()
    endif()
    layer_of("${header}" theirs)
    if(theirs GREATER own)
      list(GET LAYERS ${own} ownName)
      list(GET LAYERS ${theirs} theirName)
      list(APPEND violations "${file} (${ownName}) includes ${header} (${theirName})")
    endif()
  endforeach()
endforeach()

if(unassigned)
  list(JOIN unassigned "\n  " text)
  message(FATAL_ERROR "Files in a folder that is no layer (add the folder to LAYERS):\n  ${text}")
endif()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Upward includes:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "Include directions hold for ${count} files")
