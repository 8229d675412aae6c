# Puts the DLLs a Windows program loads at start beside every program and
# DLL of the build (as hard links where the file system allows), so that each
# runs from its own folder, under Wine or on Windows. One target does it for
# all, and every program depends on it.
function(_ostrevane_collect_programs DIR OUT)
  set(_found ${${OUT}})
  get_property(_targets DIRECTORY "${DIR}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "EXECUTABLE" OR _type STREQUAL "SHARED_LIBRARY")
      list(APPEND _found ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${DIR}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _ostrevane_collect_programs("${_sub}" _found)
  endforeach()
  set(${OUT} ${_found} PARENT_SCOPE)
endfunction()

function(ostrevane_windows_runtime_beside_programs DIR)
  set(_programs)
  _ostrevane_collect_programs("${DIR}" _programs)
  set(_commands)
  foreach(_t IN LISTS _programs)
    foreach(_dll IN LISTS OSTREVANE_WINDOWS_RUNTIME_DLLS)
      get_filename_component(_name "${_dll}" NAME)
      list(APPEND _commands COMMAND "${CMAKE_COMMAND}" "-DFROM=${_dll}" "-DTO=$<TARGET_FILE_DIR:${_t}>/${_name}"
                                    -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/link_or_copy.cmake")
    endforeach()
  endforeach()
  add_custom_target(ostrevane_windows_runtime ALL ${_commands} VERBATIM)
  # Under Wine the prefix is made before any program, whose test discovery
  # would make it otherwise; its drive D: is the folder wine-drive-d of the
  # build, which the tests may fill (the toolchain's OSTREVANE_TEST_DRIVE).
  if(OSTREVANE_WINE_PREFIX)
    add_custom_target(ostrevane_wine_prefix
      COMMAND "${CMAKE_COMMAND}" "-DWINE=${OSTREVANE_WINE}" "-DPREFIX=${OSTREVANE_WINE_PREFIX}"
              "-DDRIVE_D=${PROJECT_BINARY_DIR}/wine-drive-d" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine_prefix.cmake"
      VERBATIM)
    add_dependencies(ostrevane_windows_runtime ostrevane_wine_prefix)
  endif()
  foreach(_t IN LISTS _programs)
    add_dependencies(${_t} ostrevane_windows_runtime)
  endforeach()
endfunction()
