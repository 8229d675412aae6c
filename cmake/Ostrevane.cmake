# ostrevane_library(NAME <target> SOURCES <files...> [DEPS <targets...>])
#
# A library of the named sources (relative to the current folder), with the
# repository root on its include path: a second target in a module's folder,
# for a layer of its own below the module.
function(ostrevane_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM L_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  if(L_SOURCES)
    add_library(${L_NAME} STATIC ${L_SOURCES})
    target_include_directories(${L_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
  endif()
endfunction()

# ostrevane_module(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                  [EXCLUDE <files...>])
#
# One module per folder: every .cpp beside the CMakeLists.txt (except main.cpp
# and the EXCLUDE files, which belong to the folder's other targets) makes the
# library <target>; the folder itself is on its include path as "app/..." or
# "core/..." from the repository root. tests/*.cpp make the test program
# <target>_tests, registered with CTest; bench/*.cpp make <target>_bench.
function(ostrevane_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER _src EXCLUDE REGEX "^main\\.cpp$")
  if(M_EXCLUDE)
    list(REMOVE_ITEM _src ${M_EXCLUDE})
  endif()
  # A platform's own side of a layer: NAME_windows.cpp in the Windows build,
  # NAME_linux.cpp in every other.
  if(WIN32)
    list(FILTER _src EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER _src EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  ostrevane_library(NAME ${M_NAME} SOURCES ${_src} DEPS ${M_DEPS})
  # The folder's fuzz targets label their seed replays with it.
  set_property(DIRECTORY PROPERTY OSTREVANE_MODULE ${M_NAME})

  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(WIN32)
    list(FILTER _tests EXCLUDE REGEX "_linux(_test)?\\.cpp$")
  else()
    list(FILTER _tests EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  if(OSTREVANE_BUILD_TESTS AND _tests)
    add_executable(${M_NAME}_tests ${_tests})
    ostrevane_library_beside(${M_NAME}_tests)
    target_link_libraries(${M_NAME}_tests PRIVATE ${M_NAME} ${M_TEST_DEPS} ostrevane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    # llama.cpp's OpenMP workers spin while they wait for each other; beside
    # other test programs on a busy machine that makes every token crawl, so
    # under CTest they sleep instead (OSTREVANE_TEST_ENVIRONMENT). Each test
    # carries its module's name as a label, for "ctest -L <target>".
    # A parameterised case is named by its suffix alone, never by the
    # printed value of its parameter.
    gtest_discover_tests(${M_NAME}_tests WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      DISCOVERY_TIMEOUT 300 NO_PRETTY_VALUES
      PROPERTIES TIMEOUT 600 LABELS ${M_NAME} ENVIRONMENT "${OSTREVANE_TEST_ENVIRONMENT}")
  endif()

  file(GLOB _bench CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
  if(OSTREVANE_BUILD_BENCHMARKS AND _bench)
    add_executable(${M_NAME}_bench ${_bench})
    target_link_libraries(${M_NAME}_bench PRIVATE ${M_NAME} ${M_TEST_DEPS} ostrevane_test_support benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()

# Adds every folder directly under BASE that has a CMakeLists.txt, in name
# order. Targets are linked by name, so the order does not matter.
function(ostrevane_add_module_folders BASE)
  file(GLOB _dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${BASE}/*")
  list(SORT _dirs)
  foreach(_dir IN LISTS _dirs)
    if(IS_DIRECTORY "${_dir}" AND EXISTS "${_dir}/CMakeLists.txt")
      add_subdirectory("${_dir}")
    endif()
  endforeach()
endfunction()

# ostrevane_fuzz_target(<name> <sources...> [DEPS <targets...>] [ARGS <libFuzzer flags...>] [ONNX_FIXTURES])
#
# A fuzz target: the sources define LLVMFuzzerTestOneInput, and the seed corpus
# is the folder fuzz/<name>/ beside the CMakeLists.txt (small files, one input
# each; a finding is added there once it is fixed). With OSTREVANE_FUZZ the
# program fuzz_<name> is built with libFuzzer and the test "fuzz.<name>" fuzzes
# it for OSTREVANE_FUZZ_SECONDS, failing on any finding (label "fuzz", and the
# input that failed lands in the build's fuzz/<name>/findings/). In every other
# build the same program runs each seed once as the test "fuzz.<name>.seeds".
# With ONNX_FIXTURES the program is built after the generated test models and
# finds them under OSTREVANE_ONNX_FIXTURE_DIR.
function(ostrevane_fuzz_target NAME)
  cmake_parse_arguments(F "ONNX_FIXTURES" "" "DEPS;ARGS" ${ARGN})
  set(_corpus "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${NAME}")
  if(NOT IS_DIRECTORY "${_corpus}")
    message(FATAL_ERROR "fuzz target ${NAME} has no seed corpus at ${_corpus}")
  endif()
  get_property(_module DIRECTORY PROPERTY OSTREVANE_MODULE)
  if(NOT _module)
    message(FATAL_ERROR "fuzz target ${NAME} comes before its folder's ostrevane_module")
  endif()
  if(NOT OSTREVANE_FUZZ AND NOT OSTREVANE_BUILD_TESTS)
    return()
  endif()
  add_executable(fuzz_${NAME} ${F_UNPARSED_ARGUMENTS})
  # Targets that read files write their inputs into a temporary folder of
  # their own, removed when the program ends (TempDir).
  target_link_libraries(fuzz_${NAME} PRIVATE ${F_DEPS} ostrevane_test_support)
  if(F_ONNX_FIXTURES)
    add_dependencies(fuzz_${NAME} fixture_onnx)
    target_compile_definitions(fuzz_${NAME} PRIVATE OSTREVANE_ONNX_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures/onnx")
  endif()
  if(OSTREVANE_FUZZ)
    target_link_options(fuzz_${NAME} PRIVATE -fsanitize=fuzzer)
    set(_work "${CMAKE_CURRENT_BINARY_DIR}/fuzz/${NAME}")
    file(MAKE_DIRECTORY "${_work}/corpus" "${_work}/findings")
    # New inputs go to the first folder, in the build; the seeds stay as
    # they are.
    add_test(NAME fuzz.${NAME}
      COMMAND fuzz_${NAME} -max_total_time=${OSTREVANE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix=${_work}/findings/ ${F_ARGS}
              "${_work}/corpus" "${_corpus}")
    # Past the fuzzing time, libFuzzer still writes its statistics and a
    # finding's input: the test's limit leaves room for that.
    math(EXPR _timeout "${OSTREVANE_FUZZ_SECONDS} + 300")
    set_tests_properties(fuzz.${NAME} PROPERTIES LABELS fuzz
      TIMEOUT ${_timeout} ENVIRONMENT "${OSTREVANE_TEST_ENVIRONMENT}")
    add_dependencies(ostrevane_fuzz fuzz_${NAME})
  else()
    target_link_libraries(fuzz_${NAME} PRIVATE ostrevane_fuzz_replay)
    add_test(NAME fuzz.${NAME}.seeds COMMAND fuzz_${NAME} "${_corpus}")
    # The replayer's closing line, which the Windows build's runs look for
    # (cmake/wine_run.sh).
    set_tests_properties(fuzz.${NAME}.seeds PROPERTIES LABELS "fuzz_seeds;${_module}"
      TIMEOUT 600 ENVIRONMENT "${OSTREVANE_TEST_ENVIRONMENT};OSTREVANE_TEST_CLOSING_LINE=[0-9]+ inputs run")
  endif()
endfunction()

# ostrevane_program_path(<out-var> <target>)
#
# A path through which a script of the build (Python, a CMake script) runs the
# program <target>: the program itself, or in a cross build a small shell
# script beside it that starts it under CMAKE_CROSSCOMPILING_EMULATOR.
function(ostrevane_program_path OUT PROGRAM)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${OUT} "$<TARGET_FILE:${PROGRAM}>" PARENT_SCOPE)
    return()
  endif()
  set(_script "${PROJECT_BINARY_DIR}/host-run/${PROGRAM}")
  set(${OUT} "${_script}" PARENT_SCOPE)
  get_property(_made GLOBAL PROPERTY OSTREVANE_HOST_RUN_SCRIPTS)
  if(PROGRAM IN_LIST _made)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY OSTREVANE_HOST_RUN_SCRIPTS ${PROGRAM})
  set(_emulator)
  foreach(_word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND _emulator " '${_word}'")
  endforeach()
  file(GENERATE OUTPUT "${_script}"
    CONTENT "#!/bin/sh\nexec${_emulator} '$<TARGET_FILE:${PROGRAM}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# ostrevane_library_beside(<target>)
#
# On Windows a program finds the DLLs it loads beside it: the speech library's
# DLL is put beside <target> once both are built (a program that does not load
# it gets no copy when the DLL comes later).
function(ostrevane_library_beside TARGET_NAME)
  if(NOT WIN32)
    return()
  endif()
  add_custom_command(TARGET ${TARGET_NAME} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -DOPTIONAL=1 "-DFROM=${PROJECT_BINARY_DIR}/core/ostrevane-c-api/ostrevane.dll"
            "-DTO=$<TARGET_FILE_DIR:${TARGET_NAME}>/ostrevane.dll" -P "${PROJECT_SOURCE_DIR}/cmake/link_or_copy.cmake"
    VERBATIM)
endfunction()
