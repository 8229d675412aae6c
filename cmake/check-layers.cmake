# cmake -DLISTING=<file> -P check-layers.cmake
#
# Fails when a target of the listing links a target of its own layer or of a
# layer above it, or carries LINK_INTERFACE_MULTIPLICITY (the mark of a cycle
# of static libraries). Each line of the listing is
#   <target>|<layer>|<linked items>|<interface items>|<multiplicity>
# with the items separated by "," and layers counted from 0 at the bottom;
# items that are not targets of the listing are not checked.
cmake_minimum_required(VERSION 3.25)
if(NOT LISTING OR NOT EXISTS "${LISTING}")
  message(FATAL_ERROR "check-layers: no listing at '${LISTING}'")
endif()
file(STRINGS "${LISTING}" _lines)
set(_targets "")
foreach(_line IN LISTS _lines)
  string(REPLACE "|" ";" _fields "${_line}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _layer)
  set(_layer_of_${_name} ${_layer})
  list(APPEND _targets ${_name})
endforeach()

set(_faults "")
foreach(_line IN LISTS _lines)
  # An empty field between two "|" must survive the split.
  string(REPLACE "||" "| |" _line "${_line}")
  string(REPLACE "||" "| |" _line "${_line}")
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$" _ "${_line}")
  set(_name "${CMAKE_MATCH_1}")
  set(_layer "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" _items "${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
  string(STRIP "${CMAKE_MATCH_5}" _multiplicity)
  if(NOT _multiplicity STREQUAL "")
    list(APPEND _faults "${_name} sets LINK_INTERFACE_MULTIPLICITY ${_multiplicity}")
  endif()
  list(REMOVE_DUPLICATES _items)
  foreach(_item IN LISTS _items)
    string(STRIP "${_item}" _item)
    # $<LINK_ONLY:x> stays in the interface of a static library's private links.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _item "${_item}")
    if(_item STREQUAL "" OR NOT DEFINED _layer_of_${_item})
      continue()
    endif()
    if(NOT _layer_of_${_item} LESS _layer)
      list(APPEND _faults "${_name} (layer ${_layer}) links ${_item} (layer ${_layer_of_${_item}})")
    endif()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "check-layers: a target depends on one at or above its layer:\n  ${_text}")
endif()
list(LENGTH _targets _count)
message(STATUS "check-layers: ${_count} targets, every link points down")
