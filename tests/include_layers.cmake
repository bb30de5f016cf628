# Include directions under src/: a file includes headers of its own layer and of
# the layers below it, never of a layer above. Run by ctest:
#   cmake -DSOURCE_DIR=<root>/src -P include_layers.cmake
# It fails listing every upward include.

# The layers, lowest first.
set(LAYERS base values logging platform models db sync session feedback network notifications services ui program)

# Where each file belongs: "<layer>|<path prefix under src/>". The first prefix
# that matches wins, so single files come before their folder.
set(ASSIGNMENTS
  # The data folder is needed by the log writer itself.
  "base|core/platform/app_paths."
  "base|core/utils/"
  "base|core/compute_parsers."
  # Value types of the sync layer and the errors they carry: logging, models and
  # the database read and write them.
  "values|core/sync/sync_time."
  "values|core/sync/log_sanitizer."
  "values|core/sync/sync_vocabulary."
  "values|core/sync/sync_item."
  "values|models/record_error."
  # The support contacts: constants the screens build their links from.
  "values|core/support/"
  # A plain error type that the error translator recognises.
  "values|core/network/network_socket_error.h"
  "logging|core/logging/"
  # The registry of reset steps: lower services register into it; it includes
  # nothing but utilities.
  "platform|core/session/session_hooks."
  # Likewise the realtime starts, filled by the channel and the notification handler.
  "platform|core/realtime/realtime_hooks."
  "platform|core/platform/"
  # The page-flow layer over QPainter, for every document the program writes.
  "platform|core/pdf/"
  "platform|core/device/"
  # Barcode reading from still pictures; the camera that feeds it lives with the widgets.
  "platform|core/barcode/"
  "models|models/"
  # The idempotent upsert of pulled records is sync logic over the stores; it
  # asks the sync idempotency service and the entity resolver.
  "sync|core/db/safe_upsert."
  "db|core/db/"
  # The push and pull talk to the server through the request wrapper and read
  # the session and the point-of-sale register: they sit with the network.
  "sync|core/sync/sync_engine_hooks."
  # A run ends with the user's notices (failure, partial sync); the manual
  # sync and the sign-in controller run the engine.
  "notifications|core/sync/sync_engine_run."
  "notifications|core/sync/sync_manager."
  "notifications|core/sync/login_sync_ux_controller."
  "network|core/sync/sync_engine"
  "network|core/sync/sync_transport."
  "network|core/sync/sync_send_result."
  "sync|core/sync/"
  # Resuming a workspace runs the session check, the caches, the stock and the sign-in sync.
  "services|core/session/workspace_resume."
  "session|core/session/"
  # Below the network: the client shows its failures and recoveries through it.
  "feedback|core/feedback/"
  "network|core/network/"
  # The realtime handler reloads the caches from the repositories.
  "services|core/notifications/realtime_notification_handler."
  "notifications|core/notifications/"
  # Sign-in, start-up, links, settings, stock and caches sit over the server
  # client, the session and the store, beside the business services.
  "services|core/auth/"
  "services|core/startup/"
  "services|core/deeplink/"
  "services|core/settings/"
  "services|core/stock/"
  "services|core/rebuild/"
  "services|core/cache/"
  "services|core/realtime/"
  "services|services/"
  "services|repositories/"
  "ui|core/ui/"
  "ui|core/navigation/"
  "ui|widgets/"
  "ui|pages/"
  "program|main.cpp"
)

# Upward includes allowed anyway: "<file>|<included header>|<reason>". None today.
set(ALLOWED_EXCEPTIONS)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR must name the src folder")
endif()

function(layer_of path out)
  foreach(entry IN LISTS ASSIGNMENTS)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} layer)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${entry}" ${start} -1 prefix)
    string(FIND "${path}" "${prefix}" at)
    if(at EQUAL 0)
      list(FIND LAYERS "${layer}" index)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} -1 PARENT_SCOPE)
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
      set(excused FALSE)
      foreach(exception IN LISTS ALLOWED_EXCEPTIONS)
        string(FIND "${exception}" "${file}|${header}|" at)
        if(at EQUAL 0)
          set(excused TRUE)
        endif()
      endforeach()
      if(NOT excused)
        list(GET LAYERS ${own} ownName)
        list(GET LAYERS ${theirs} theirName)
        list(APPEND violations "${file} (${ownName}) includes ${header} (${theirName})")
      endif()
    endif()
  endforeach()
endforeach()

if(unassigned)
  list(JOIN unassigned "\n  " text)
  message(FATAL_ERROR "Files in no layer (add them to ASSIGNMENTS):\n  ${text}")
endif()
if(violations)
  list(JOIN violations "\n  " text)
  list(JOIN LAYERS " < " order)
  message(FATAL_ERROR "Upward includes (layers: ${order}):\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "Include directions hold for ${count} files")
