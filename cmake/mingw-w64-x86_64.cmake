# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread works). OSTREVANE_WINDOWS_DEPS is the prefix that
# "scripts/setup windows" fills with the libraries built for this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(OSTREVANE_WINDOWS_DEPS "" CACHE PATH "Prefix of the libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${OSTREVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs the build runs (tests, test discovery) start under Wine, in a
# prefix of the build's own so that nothing of the user's Wine is touched
# (cmake/WindowsRuntime.cmake makes it), with ALSA's null devices as the
# sound output and input, and its drive D: named as the one the tests may
# fill. They start through wine_run.sh, which fails a run that Wine's exit
# code would pass although the program crashed or never said it passed.
find_program(OSTREVANE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT OSTREVANE_WINE)
  find_program(OSTREVANE_WINE NAMES wine64 wine)
endif()
if(OSTREVANE_WINE)
  set(OSTREVANE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${OSTREVANE_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/wine-alsa.conf OSTREVANE_TEST_DRIVE=D:
      bash ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${OSTREVANE_WINE})
endif()
