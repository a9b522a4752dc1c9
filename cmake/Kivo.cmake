# Conventions shared by every library of the tree:
#   <lib>/include/<name>/...  public headers
#   <lib>/src/...             sources; a folder may hold several libraries, each over its own
#                             subfolders of src/ (SRC_DIRS), so modules build and fail apart
#   <lib>/tests/<module>/     one GoogleTest binary per folder (kivo_test_dir)
#   <lib>/bench/...           Google Benchmark binaries, one per .cpp, when KIVO_BUILD_BENCH is on

set(KIVO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# kivo_library(<name> [SRC_DIRS d...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Without SRC_DIRS every source below src/ belongs to the library.
function(kivo_library name)
  cmake_parse_arguments(ARG "" "" "SRC_DIRS;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(srcs)
  if(ARG_SRC_DIRS)
    foreach(d ${ARG_SRC_DIRS})
      file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/${d}/*.c)
      list(APPEND srcs ${s})
    endforeach()
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KIVO_WARNINGS}>)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# kivo_test_dir(<target> <dir> [LABEL unit|integration] DEPS ...): every .cpp in <dir> is one
# GoogleTest binary, registered with CTest test by test.
function(kivo_test_dir target dir)
  if(NOT KIVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${KIVO_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kivo_benchmark_dir(<prefix> <dir> DEPS ...): each <dir>/*.cpp -> bench_<prefix>_<file>
function(kivo_benchmark_dir prefix dir)
  if(NOT KIVO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${prefix}_${stem} ${src})
    target_link_libraries(bench_${prefix}_${stem} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endforeach()
endfunction()

# kivo_fuzz_target(<name> <source> CORPUS <dir> DEPS ...): a fuzz target defining
# LLVMFuzzerTestOneInput. Under clang with KIVO_BUILD_FUZZ it is a real libFuzzer binary; otherwise
# it links a small driver that replays the corpus and a bounded, seeded series of mutations, and runs
# as a CTest test labelled "fuzz".
function(kivo_fuzz_target name source)
  cmake_parse_arguments(ARG "" "CORPUS" "DEPS" ${ARGN})
  set(target fuzz_${name})
  if(KIVO_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    return()
  endif()
  if(NOT KIVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${target} ${source} ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  add_test(NAME ${target} COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
