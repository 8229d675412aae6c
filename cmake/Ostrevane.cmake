# ostrevane_module(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# One module per folder: every .cpp beside the CMakeLists.txt (except main.cpp)
# makes the library <target>; the folder itself is on its include path as
# "app/..." or "core/..." from the repository root. tests/*.cpp make the test
# program <target>_tests, registered with CTest; bench/*.cpp make <target>_bench.
function(ostrevane_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(_src)
    add_library(${M_NAME} STATIC ${_src})
    target_include_directories(${M_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()

  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(OSTREVANE_BUILD_TESTS AND _tests)
    add_executable(${M_NAME}_tests ${_tests})
    target_link_libraries(${M_NAME}_tests PRIVATE ${M_NAME} ${M_TEST_DEPS} ostrevane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    # llama.cpp's OpenMP workers spin while they wait for each other; beside
    # other test programs on a busy machine that makes every token crawl, so
    # under CTest they sleep instead.
    gtest_discover_tests(${M_NAME}_tests WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ENVIRONMENT OMP_WAIT_POLICY=passive)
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
