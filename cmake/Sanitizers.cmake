# Sanitizer and fuzzing builds; each lives in a build folder of its own (see
# "scripts/setup sanitize").
#
#   OSTREVANE_SANITIZE=address  AddressSanitizer and UndefinedBehaviorSanitizer
#                               (with float-cast-overflow); any finding fails
#   OSTREVANE_SANITIZE=thread   ThreadSanitizer
#   OSTREVANE_FUZZ=ON           fuzz targets with libFuzzer (clang), run by
#                               CTest for OSTREVANE_FUZZ_SECONDS each
#
# OSTREVANE_TEST_ENVIRONMENT holds the sanitizer options every test gets.
set(OSTREVANE_SANITIZE "" CACHE STRING "Sanitizers to build with: address (with undefined behaviour) or thread")
option(OSTREVANE_FUZZ "Build the fuzz targets with libFuzzer (needs clang)" OFF)
set(OSTREVANE_FUZZ_SECONDS 30 CACHE STRING "How long CTest runs each fuzz target")

set(_supp "${PROJECT_SOURCE_DIR}/tests/sanitize")
set(OSTREVANE_TEST_ENVIRONMENT OMP_WAIT_POLICY=passive)
if(OSTREVANE_SANITIZE STREQUAL "address")
  set(_flags -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_flags})
  add_link_options(${_flags})
  list(APPEND OSTREVANE_TEST_ENVIRONMENT
    "ASAN_OPTIONS=suppressions=${_supp}/asan.supp:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
    "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(OSTREVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # llama.cpp's workers are OpenMP threads, which the sanitizer cannot see
  # into: one thread keeps every report about our own code.
  list(APPEND OSTREVANE_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${_supp}/tsan.supp:second_deadlock_stack=1"
    OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1)
elseif(NOT OSTREVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSTREVANE_SANITIZE is '${OSTREVANE_SANITIZE}'; use address or thread")
endif()

if(OSTREVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OSTREVANE_FUZZ needs clang (configure with CXX=clang++-14 CC=clang-14)")
  endif()
  # Coverage for libFuzzer in every library; the fuzz programs link its main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
