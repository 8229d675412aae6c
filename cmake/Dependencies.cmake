# Third-party libraries. Debian packages are found on the system; llama.cpp and
# ONNX Runtime come from folders that scripts/setup prepares (or the user's own).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
  return()
endif()
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)  # the HTTP library links it; the app takes its digests from it
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET GLOBAL kissfft-float)

if(OSTREVANE_LLAMA_ROOT)
  list(PREPEND CMAKE_PREFIX_PATH "${OSTREVANE_LLAMA_ROOT}")
endif()
# llama.cpp's OpenMP runtime reads how its workers wait from the environment
# as it starts. As a library of its own it starts before any code of the
# program; linked into the program, it starts after the program's first
# constructor, which gives it the program's setting (llama_llm.cpp).
if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND "${CMAKE_C_COMPILER}" -print-file-name=libgomp.a
    OUTPUT_VARIABLE _gomp OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_gomp}" AND EXISTS "${_gomp}")
    set(OpenMP_gomp_LIBRARY "${_gomp}" CACHE FILEPATH "The OpenMP runtime, linked into each program" FORCE)
  endif()
endif()
find_package(llama REQUIRED CONFIG)

find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_c_api.h
  HINTS "${ONNXRUNTIME_ROOT}/include" "${ONNXRUNTIME_ROOT}/include/onnxruntime"
  PATH_SUFFIXES onnxruntime REQUIRED)
find_library(ONNXRUNTIME_LIBRARY NAMES onnxruntime
  HINTS "${ONNXRUNTIME_ROOT}/lib" REQUIRED)
file(STRINGS "${ONNXRUNTIME_INCLUDE_DIR}/onnxruntime_c_api.h" _ort_version REGEX "^#define ORT_API_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+).*" "\\1" _ort_version "${_ort_version}")
if(_ort_version LESS 23)
  message(FATAL_ERROR "ONNX Runtime headers in ${ONNXRUNTIME_INCLUDE_DIR} have API version ${_ort_version}; 23 or later is needed")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ONNXRUNTIME_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_INCLUDE_DIR}")

if(OSTREVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OSTREVANE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
