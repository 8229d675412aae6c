# Read by CTest after the discovered tests of ostrevane_game_tests: the cases
# that put a game on a drive's root run alone, since every other search for
# the game (here and in other programs) looks at the same drives.
foreach(_case IN LISTS ostrevane_game_tests_TESTS)
  if(_case MATCHES "^Locate\\.(ProgramFilesX86WinsOverProgramFilesAndADriveLibrary|TheGameInADriveLibraryIsFoundWithoutKcdLog)$")
    set_tests_properties("${_case}" PROPERTIES RUN_SERIAL ON)
  endif()
endforeach()
