# Third-party libraries of the Windows build: everything comes from the prefix
# that "scripts/setup windows" builds (OSTREVANE_WINDOWS_DEPS), made into the
# same targets the Linux build gets from its Debian packages.
if(NOT IS_DIRECTORY "${OSTREVANE_WINDOWS_DEPS}/include")
  message(FATAL_ERROR "OSTREVANE_WINDOWS_DEPS (${OSTREVANE_WINDOWS_DEPS}) holds no Windows libraries; run scripts/setup windows")
endif()
set(_deps "${OSTREVANE_WINDOWS_DEPS}")
find_package(Threads REQUIRED)

function(_ostrevane_windows_lib target)
  cmake_parse_arguments(L "" "" "LIBS;INCLUDES;DEFINES;LINK" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(_libs)
  foreach(_l IN LISTS L_LIBS)
    list(APPEND _libs "${_deps}/lib/${_l}")
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${L_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${_libs};${L_LINK}")
endfunction()

_ostrevane_windows_lib(SQLite::SQLite3 LIBS libsqlite3.a INCLUDES "${_deps}/include")
_ostrevane_windows_lib(Eigen3::Eigen INCLUDES "${_deps}/include/eigen3")
_ostrevane_windows_lib(nlohmann_json::nlohmann_json INCLUDES "${_deps}/include")
# Opus's own build fortifies its string calls, whose checks mingw keeps in libssp.
_ostrevane_windows_lib(PkgConfig::OPUS LIBS libopus.a INCLUDES "${_deps}/include/opus" LINK ssp)
_ostrevane_windows_lib(PkgConfig::UTF8PROC LIBS libutf8proc.a INCLUDES "${_deps}/include" DEFINES UTF8PROC_STATIC)
# Without TLS, over Winsock.
_ostrevane_windows_lib(PkgConfig::HTTPLIB INCLUDES "${_deps}/include" LINK ws2_32)
_ostrevane_windows_lib(PkgConfig::KISSFFT LIBS libkissfft-float.a INCLUDES "${_deps}/include/kissfft"
  DEFINES kiss_fft_scalar=float)
# The sound devices: the Windows multimedia interface.
_ostrevane_windows_lib(PkgConfig::ALSA LINK winmm)
# The digests: the system's own cryptography interface.
_ostrevane_windows_lib(OpenSSL::Crypto LINK bcrypt)

list(PREPEND CMAKE_PREFIX_PATH "${_deps}")
find_package(llama REQUIRED CONFIG)

set(ONNXRUNTIME_INCLUDE_DIR "${_deps}/include/onnxruntime")
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${_deps}/bin/onnxruntime.dll"
  IMPORTED_IMPLIB "${_deps}/lib/libonnxruntime.dll.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_INCLUDE_DIR}"
  # The header spells its calling convention _stdcall, which mingw's compiler
  # predefines only outside strict ISO mode: the C++ files (C++20 without GNU
  # extensions) get it here; the C files, which never include the header, keep
  # the compiler's own and see no redefinition.
  INTERFACE_COMPILE_DEFINITIONS "$<$<COMPILE_LANGUAGE:CXX>:_stdcall=__stdcall>")

if(OSTREVANE_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
endif()

# The DLLs every program of the build needs beside it (the compiler's runtime
# is linked in statically).
set(OSTREVANE_WINDOWS_RUNTIME_DLLS "${_deps}/bin/onnxruntime.dll")
