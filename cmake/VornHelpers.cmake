# VornHelpers.cmake -- one helper per kind of target.

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

set(VORN_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python interpreter the module is built for")
# Debian's interpreter and its headers, whatever other Python the PATH offers first.
set(Python3_EXECUTABLE ${VORN_PYTHON})
get_filename_component(_vorn_python_bin ${VORN_PYTHON} DIRECTORY)
get_filename_component(Python3_ROOT_DIR ${_vorn_python_bin} DIRECTORY)
set(Python3_FIND_STRATEGY LOCATION)

# vorn_add_gtest(<subsystem> <sources...>): a GoogleTest executable run by CTest, labelled
# with its subsystem, linked with every object of the library (internals included).
function(vorn_add_gtest subsystem)
  set(target test_${subsystem})
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE VornIo_obj vorn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES VORN_HOLDS_LIBRARY_OBJECTS ON)
  add_test(NAME ${subsystem} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${subsystem} PROPERTIES LABELS ${subsystem} TIMEOUT 600
                       ENVIRONMENT "VORN_TEST_DATA=${CMAKE_SOURCE_DIR}/tests")
endfunction()

# vorn_add_pytest(<name> <dir>): the Python tests of a folder under Debian's pytest.
function(vorn_add_pytest name dir)
  add_test(NAME ${name} COMMAND ${VORN_PYTHON} -m pytest -q -p no:cacheprovider ${dir})
  set_tests_properties(${name} PROPERTIES LABELS python TIMEOUT 900)
endfunction()

# vorn_add_benchmark(<name> <sources...>): a Google Benchmark executable; CTest runs it once at a
# tiny size (VORN_BENCH_TINY=1). Benchmarks are built without sanitizers only.
function(vorn_add_benchmark name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE VornIo_obj vorn_bench_support)
  set_target_properties(${name} PROPERTIES VORN_HOLDS_LIBRARY_OBJECTS ON)
  add_test(NAME bench_${name} COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(bench_${name} PROPERTIES LABELS bench TIMEOUT 300 ENVIRONMENT "VORN_BENCH_TINY=1")
endfunction()
