# cmake -DBUILD=<build-windows> -DDEPS=<windows-deps prefix> -DSOURCE=<checkout>
#       -DSTRIP=<mingw strip> -DOUT=<folder> -P windows_package.cmake
#
# The folder a player copies to a Windows machine and runs from: the program,
# the speech library with its header and the DLL they load, stripped of their
# debugging information; the world setting the program reads by default, a
# note on what Windows must have for it, and the licence notices of the
# libraries in it (both with Windows line ends).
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
function(_windows_text FILE TEXT)
  string(REPLACE "\r\n" "\n" TEXT "${TEXT}")
  string(REPLACE "\n" "\r\n" TEXT "${TEXT}")
  file(WRITE "${FILE}" "${TEXT}")
endfunction()

file(READ "${CMAKE_CURRENT_LIST_DIR}/windows-package-README.txt" _note)
_windows_text("${OUT}/README.txt" "${_note}")

# One notice per library, gathered by "scripts/setup windows" with its title
# on the first line; then the licence texts they name by a Debian path.
file(GLOB _notices "${DEPS}/notices/*.txt")
if(NOT EXISTS "${DEPS}/notices/.done" OR NOT _notices)
  message(FATAL_ERROR "${DEPS} holds no licence notices; run scripts/setup windows")
endif()
list(SORT _notices)
string(REPEAT "=" 78 _rule)
set(_text "Ostrevane for 64-bit Windows: third-party notices

ostrevane_app.exe and ostrevane.dll are built with the libraries below, and
onnxruntime.dll beside them is ONNX Runtime. Each library's notice follows as
its sources give it; after them come the licence texts that those notices
name by a path on a Debian system (/usr/share/common-licenses/...).
")
foreach(_notice IN LISTS _notices)
  file(READ "${_notice}" _body)
  string(APPEND _text "\n${_rule}\n${_body}")
endforeach()
file(GLOB _licences "${DEPS}/notices/common-licenses/*")
list(SORT _licences)
foreach(_licence IN LISTS _licences)
  get_filename_component(_name "${_licence}" NAME)
  file(READ "${_licence}" _body)
  string(APPEND _text "\n${_rule}\n/usr/share/common-licenses/${_name}\n\n${_body}")
endforeach()
_windows_text("${OUT}/THIRD-PARTY-NOTICES.txt" "${_text}")
