# cmake -DBUILD=<build-windows> -DDEPS=<windows-deps prefix> -DSOURCE=<checkout>
#       -DSTRIP=<mingw strip> -DOUT=<folder> -P windows_package.cmake
#
# The folder a player copies to a Windows machine and runs from: the program,
# the speech library with its header and the DLL they load, stripped of their
# debugging information; the world setting the program reads by default, and
# a note on what Windows must have for it (with Windows line ends).
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
file(COPY "${BUILD}/app/front/ostrevane_app.exe" "${BUILD}/core/ostrevane-c-api/ostrevane.dll"
          "${SOURCE}/core/ostrevane-c-api/ostrevane.h" "${DEPS}/bin/onnxruntime.dll" "${SOURCE}/setting.txt"
     DESTINATION "${OUT}")
execute_process(COMMAND "${STRIP}" --strip-debug "${OUT}/ostrevane_app.exe" "${OUT}/ostrevane.dll"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${STRIP} failed on the package's programs")
endif()
file(READ "${CMAKE_CURRENT_LIST_DIR}/windows-package-README.txt" _note)
string(REPLACE "\n" "\r\n" _note "${_note}")
file(WRITE "${OUT}/README.txt" "${_note}")
