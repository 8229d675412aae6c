# cmake -DWINE=... -DPREFIX=... -DDRIVE_D=... -P wine_prefix.cmake
#
# Makes the Wine prefix of the build's tests, once, and gives it a drive D:
# onto the folder DRIVE_D, as Wine itself keeps its drives: a link in the
# prefix's dosdevices. The link can only come after Wine made the prefix (a
# prefix that already has a dosdevices folder is taken as made).
if(NOT EXISTS "${PREFIX}/dosdevices/c:")
  execute_process(COMMAND env "WINEPREFIX=${PREFIX}" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
                          "${WINE}" wineboot --init
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
  if(NOT EXISTS "${PREFIX}/dosdevices/c:")
    message(FATAL_ERROR "Wine did not make its prefix in ${PREFIX} (wineboot: ${_rc})")
  endif()
endif()
file(MAKE_DIRECTORY "${DRIVE_D}")
if(NOT IS_SYMLINK "${PREFIX}/dosdevices/d:")
  file(CREATE_LINK "${DRIVE_D}" "${PREFIX}/dosdevices/d:" SYMBOLIC)
endif()
