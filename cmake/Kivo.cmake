# Conventions shared by every library of the tree:
#   <lib>/include/<name>/...  public headers
#   <lib>/src/...             sources (every .cpp below it is compiled)
#   <lib>/tests/...           one GoogleTest binary per library, labelled "unit";
#   <lib>/tests/integration/  a second binary labelled "integration", when present
#   <lib>/bench/...           Google Benchmark binaries, one per .cpp, when KIVO_BUILD_BENCH is on

set(KIVO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

function(kivo_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KIVO_WARNINGS}>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(_kivo_test_binary target label dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${KIVO_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kivo_tests(<lib> DEPS ...): tests/*.cpp -> <lib>_tests, tests/integration/*.cpp -> <lib>_integration_tests
function(kivo_tests name)
  if(NOT KIVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  _kivo_test_binary(${name}_tests unit ${CMAKE_CURRENT_SOURCE_DIR}/tests ${name} ${ARG_DEPS})
  _kivo_test_binary(${name}_integration_tests integration ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration ${name} ${ARG_DEPS})
endfunction()

# kivo_benchmarks(<lib> DEPS ...): each bench/*.cpp -> bench_<lib>_<file>
function(kivo_benchmarks name)
  if(NOT KIVO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${name}_${stem} ${src})
    target_link_libraries(bench_${name}_${stem} PRIVATE ${name} ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endforeach()
endfunction()
