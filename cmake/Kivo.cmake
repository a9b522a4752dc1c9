# Conventions shared by every library of the tree:
#   <lib>/include/<name>/...  public headers
#   <lib>/src/...             sources; a folder may hold several libraries, each over its own
#                             subfolders of src/ (SRC_DIRS), so modules build and fail apart
#   <lib>/tests/<module>/     GoogleTest folders, one binary each or several sharing one (kivo_test_dir)
#   <lib>/bench/...           Google Benchmark binaries, one per .cpp, when KIVO_BUILD_BENCH is on

option(KIVO_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
option(KIVO_PCH "Precompile the headers every test includes (GoogleTest, fmt, nlohmann, std)" ON)
# Each library and test folder compiles its sources in batches: the headers they share (the
# standard library, fmt, nlohmann, GoogleTest, the tree's own) are parsed once per batch instead of
# once per file. The files of a folder therefore keep their file-local names (anonymous namespaces,
# static functions, fixtures) distinct; a clash is an ordinary compile error naming both files.
# A source that cannot share a unit is marked SKIP_UNITY_BUILD_INCLUSION where its folder is
# declared, so the batches are fixed when the build is configured.
option(KIVO_UNITY "Compile the sources of each library and test folder in batches" ON)
# A library's batches of 12 cost 15-20 % less CPU than batches of 6 (its files share the tree's
# headers, Qt's, fmt's), and a build has enough batches at once to keep every core busy.
set(KIVO_UNITY_BATCH 12 CACHE STRING "Sources per batch of a unity build")
# A test folder's cost is mostly the headers its files share (the libraries' interfaces, GoogleTest)
# and the templates they instantiate alike: one batch of 7 to 12 files costs 10-40 % less than two,
# and one of 24 about 14 % less than two of 12 (the application's shared test binaries).
set(KIVO_TEST_UNITY_BATCH 24 CACHE STRING "Sources per batch of a test folder's unity build")
# Tests check behaviour, not speed: their own code builds without optimisation (a fifth less
# compile time than -O1; what they run is mostly the libraries' code, which keeps its level), while
# the libraries they link are the same objects the host and the benchmarks link.
set(KIVO_TEST_OPTIMIZE -O0 CACHE STRING "Optimisation of the tests' own sources")

# A lighter level for everything but the tests' own code, which is stripped of it (see
# _kivo_release_flags): the same test objects serve both levels.
if(KIVO_OPTIMIZE)
  set(KIVO_OPTIMIZE_OPTION "$<$<COMPILE_LANGUAGE:C,CXX>:${KIVO_OPTIMIZE}>")
  add_compile_options("${KIVO_OPTIMIZE_OPTION}")
endif()
# The folders whose tests run real workloads on their libraries (the graph engine's queries, the
# life graph's analyses, the canvas's renderer, prompt formatting) build at this level when the rest
# builds lighter: there -O0 saves under a tenth of the compile time and makes the tests up to ten
# times slower (kivo_compute_folder()). -Og inlines the small functions their templates are made of
# as -O1 does, and skips the rest of its passes: their units compile 14-25 % faster than at -O1 and
# their tests run as fast but for the largest queries (a third slower).
set(KIVO_OPTIMIZE_COMPUTE -Og CACHE STRING "Level of the compute-heavy folders when KIVO_OPTIMIZE is lighter")
set(KIVO_OPTIMIZE_COMPUTE_OPTION "$<$<COMPILE_LANGUAGE:C,CXX>:${KIVO_OPTIMIZE_COMPUTE}>")

# kivo_compute_folder(): the libraries and programs of the calling folder build at
# KIVO_OPTIMIZE_COMPUTE in place of KIVO_OPTIMIZE (nothing changes at the release level).
function(kivo_compute_folder)
  set_directory_properties(PROPERTIES KIVO_COMPUTE_FOLDER ON)
  if(NOT KIVO_OPTIMIZE)
    return()
  endif()
  get_directory_property(opts COMPILE_OPTIONS)
  list(FIND opts "${KIVO_OPTIMIZE_OPTION}" at)
  if(at GREATER_EQUAL 0)
    list(REMOVE_AT opts ${at})
    list(INSERT opts ${at} "${KIVO_OPTIMIZE_COMPUTE_OPTION}")
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${opts}")
  endif()
endfunction()

# kivo_compute_sources(<files>...): sources of the calling directory with per-pixel work that the
# tests run at every turn (a view's glow, painted by every view test and every launch of the
# application) keep KIVO_OPTIMIZE_COMPUTE when the rest builds lighter: at -O0 the blur alone was
# most of those tests' time. Each compiles on its own, without a shared precompiled header.
function(kivo_compute_sources)
  if(KIVO_OPTIMIZE)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${KIVO_OPTIMIZE_COMPUTE}" SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# At the lighter level GCC collects its heap only past 2 GB instead of each time it doubles past
# 128 MB: a unit of this tree (a batch of files with their templates) grows to about a gigabyte and
# so pays several full collections, 5-10 % of its time at -O0, for up to half again the memory at
# the peak; the objects are the same, byte for byte. At the release level the larger heap made the
# libraries' -O3 compiles about a fifth slower, so it keeps GCC's thresholds.
if(KIVO_OPTIMIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:--param=ggc-min-expand=400>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:--param=ggc-min-heapsize=2097152>")
endif()

set(KIVO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(KIVO_WERROR)
  list(APPEND KIVO_WARNINGS -Werror)
endif()

# Headers that most of the libraries' files include. At the lighter level the libraries share a
# precompiled header of them: there parsing is most of a unit's cost, and these cost a batch about
# 3 CPU-seconds parsed and about one loaded. The release level keeps parsing them (there the code
# generation dominates), so a library file that forgets one of its includes still fails to build.
set(KIVO_LIB_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <cstring> <expected>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
  <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/core.h> <kivo_json_instances.hpp>)

# Headers that nearly every test includes: parsed once per build instead of once per file, at every
# level. Every unit that uses it loads the whole header, so it holds nothing the tests don't use
# (no GoogleMock: no test uses its matchers or mocks).
set(KIVO_TEST_PCH_HEADERS ${KIVO_LIB_PCH_HEADERS}
  <fstream> <sstream> <fmt/format.h> <gtest/gtest.h> <kivo_test_paths.hpp>)

# KIVO_SOURCE_DIR and KIVO_BINARY_DIR for the tests: read at run time from one small generated
# file, so no test object's command line holds the clone's absolute paths (a shared compiler cache
# then serves the tests of every clone).
function(_kivo_test_paths)
  if(TARGET kivo_test_paths)
    return()
  endif()
  set(generated "${PROJECT_BINARY_DIR}/kivo_test_paths.cpp")
  file(CONFIGURE OUTPUT "${generated}" CONTENT [[#include "kivo_test_paths.hpp"
namespace kivo_test {
const char* const source_dir = "@PROJECT_SOURCE_DIR@";
const char* const binary_dir = "@PROJECT_BINARY_DIR@";
}  // namespace kivo_test
]] @ONLY)
  add_library(kivo_test_paths STATIC "${generated}" ${PROJECT_SOURCE_DIR}/cmake/test_paths/kivo_test_paths.cpp)
  target_include_directories(kivo_test_paths PUBLIC ${PROJECT_SOURCE_DIR}/cmake/test_paths)
  target_compile_options(kivo_test_paths PRIVATE ${KIVO_WARNINGS})
endfunction()

# kivo_test_path(<target> <macro> IN_SOURCE|IN_BUILD <path>): the test sources of <target> name
# <path>, a file of the tree (IN_SOURCE) or of the build folder (IN_BUILD; generator expressions
# such as $<TARGET_FILE:...> allowed), by <macro>, a const char* made at run time. Only the path
# inside the tree or the build folder is on the command line, so the objects serve every clone.
function(kivo_test_path target macro where path)
  if(where STREQUAL "IN_SOURCE")
    set(call in_source_dir)
    set(base "${PROJECT_SOURCE_DIR}")
  elseif(where STREQUAL "IN_BUILD")
    set(call in_binary_dir)
    set(base "${PROJECT_BINARY_DIR}")
  else()
    message(FATAL_ERROR "kivo_test_path: IN_SOURCE or IN_BUILD, not ${where}")
  endif()
  target_compile_definitions(${target} PRIVATE
    "${macro}=::kivo_test::${call}(\"$<PATH:RELATIVE_PATH,${path},${base}>\")")
endfunction()

# <target> compiles at the build type's level (plus its own options), whatever KIVO_OPTIMIZE says.
function(_kivo_release_flags target)
  if(NOT KIVO_OPTIMIZE)
    return()
  endif()
  get_target_property(opts ${target} COMPILE_OPTIONS)
  if(opts)
    list(REMOVE_ITEM opts "${KIVO_OPTIMIZE_OPTION}" "${KIVO_OPTIMIZE_COMPUTE_OPTION}")
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "${opts}")
  endif()
endfunction()

# The tree's JSON types, compiled once for every unit that loads a shared precompiled header (which
# holds nlohmann's header through kivo_json_instances.hpp); linked by every such target, and built
# only for them. At the compute folders' level when the rest builds lighter, so their calls lose
# nothing.
add_library(kivo_json_instances STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/json_instances/kivo_json_instances.cpp)
_kivo_release_flags(kivo_json_instances)
if(KIVO_OPTIMIZE)
  target_compile_options(kivo_json_instances PRIVATE ${KIVO_OPTIMIZE_COMPUTE_OPTION})
endif()
target_compile_options(kivo_json_instances PRIVATE ${KIVO_WARNINGS})
target_include_directories(kivo_json_instances PUBLIC ${PROJECT_SOURCE_DIR}/cmake/json_instances)
target_link_libraries(kivo_json_instances PUBLIC nlohmann_json::nlohmann_json)

# The test folders share one precompiled header, built once by the target <owner> with the tests'
# flags and the code generation flags given (an executable, so position-independent the same way).
# LIBS and HEADERS add libraries (whose compile definitions the users must share) and headers to
# the common set.
function(_kivo_test_pch_owner owner)
  if(TARGET ${owner})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "FLAGS;LIBS;HEADERS" ${ARGN})
  add_executable(${owner} ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_compile_options(${owner} PRIVATE ${KIVO_WARNINGS} ${KIVO_TEST_OPTIMIZE} -pthread ${ARG_FLAGS})
  target_link_libraries(${owner} PRIVATE ${ARG_LIBS} fmt::fmt kivo_json_instances GTest::gtest GTest::gtest_main kivo_test_paths)
  target_precompile_headers(${owner} PRIVATE ${KIVO_TEST_PCH_HEADERS} ${ARG_HEADERS})
  _kivo_release_flags(${owner})
endfunction()

# The libraries' shared precompiled header at <option>, the level of the libraries that use it
# (KIVO_OPTIMIZE_OPTION or KIVO_OPTIMIZE_COMPUTE_OPTION): a static library, so position-independent
# as they are, with the macros every user gets (fmt's, -pthread's).
function(_kivo_lib_pch_owner owner option)
  if(TARGET ${owner})
    return()
  endif()
  add_library(${owner} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  # Whatever folder makes it: the directory's level goes, the users' comes in its place.
  _kivo_release_flags(${owner})
  target_compile_options(${owner} PRIVATE ${option} ${KIVO_WARNINGS} -pthread)
  target_link_libraries(${owner} PRIVATE fmt::fmt kivo_json_instances)
  target_precompile_headers(${owner} PRIVATE ${KIVO_LIB_PCH_HEADERS})
endfunction()

# <target>, a library, loads the libraries' shared header, unless it has code generation flags of
# its own (the canvas's floating-point rules).
function(_kivo_lib_pch target srcs src_dir)
  get_target_property(opts ${target} COMPILE_OPTIONS)
  set(codegen "${opts}")
  list(FILTER codegen INCLUDE REGEX "^-[fO]")
  if(codegen)
    return()
  endif()
  if("${KIVO_OPTIMIZE_COMPUTE_OPTION}" IN_LIST opts)
    _kivo_lib_pch_owner(kivo_lib_pch_compute "${KIVO_OPTIMIZE_COMPUTE_OPTION}")
    target_precompile_headers(${target} REUSE_FROM kivo_lib_pch_compute)
  else()
    _kivo_lib_pch_owner(kivo_lib_pch "${KIVO_OPTIMIZE_OPTION}")
    target_precompile_headers(${target} REUSE_FROM kivo_lib_pch)
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_link_libraries(${target} PRIVATE fmt::fmt kivo_json_instances)
  # C sources, and sources with options or macros of their own, would not match the header.
  foreach(s ${srcs})
    if(NOT IS_ABSOLUTE "${s}")
      set(s "${src_dir}/${s}")
    endif()
    get_source_file_property(sopts "${s}" COMPILE_OPTIONS)
    get_source_file_property(sdefs "${s}" COMPILE_DEFINITIONS)
    if(s MATCHES "\\.c$" OR sopts OR sdefs)
      set_source_files_properties("${s}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Runs when <target>'s directory is done, so it sees the flags given to the target and its sources
# after kivo_library / kivo_test_dir.
function(_kivo_finish target kind)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  if(kind STREQUAL "test")
    _kivo_release_flags(${target})
  endif()
  if(KIVO_PCH AND kind STREQUAL "test")
    get_target_property(codegen ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM codegen ${KIVO_TEST_OPTIMIZE})
    list(FILTER codegen INCLUDE REGEX "^-[fO]")
    # A folder may name the owner of a larger shared header (the application's, with Qt's).
    get_target_property(pch_owner ${target} KIVO_TEST_PCH_OWNER)
    if(pch_owner)
      target_precompile_headers(${target} REUSE_FROM ${pch_owner})
    elseif(NOT codegen)
      _kivo_test_pch_owner(kivo_test_pch)
      target_precompile_headers(${target} REUSE_FROM kivo_test_pch)
    elseif(codegen STREQUAL "-fPIC")
      # The desktop application's test folders (position-independent code, as Qt asks) share a
      # second one.
      _kivo_test_pch_owner(kivo_test_pch_pic FLAGS -fPIC)
      target_precompile_headers(${target} REUSE_FROM kivo_test_pch_pic)
    else()
      # Code generation flags of its own (the canvas's floating-point rules) make the common header
      # unusable, or worse: the folders with the same flags share one of their own.
      string(MD5 flags_key "${codegen}")
      string(SUBSTRING "${flags_key}" 0 8 flags_key)
      _kivo_test_pch_owner(kivo_test_pch_${flags_key} FLAGS ${codegen})
      target_precompile_headers(${target} REUSE_FROM kivo_test_pch_${flags_key})
    endif()
  elseif(kind STREQUAL "test")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include kivo_test_paths.hpp>")
  elseif(kind STREQUAL "lib" AND KIVO_PCH AND KIVO_OPTIMIZE)
    _kivo_lib_pch(${target} "${srcs}" "${src_dir}")
  endif()
  # Loading the application's shared header costs about 7 CPU-seconds a unit; a test folder's moc
  # collection is mostly empty (its tests include their own moc output), so it compiles without it.
  get_target_property(automoc ${target} AUTOMOC)
  if(KIVO_PCH AND kind STREQUAL "test" AND automoc)
    get_target_property(bin_dir ${target} BINARY_DIR)
    set_source_files_properties("${bin_dir}/${target}_autogen/mocs_compilation.cpp" TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(kind STREQUAL "test")
    foreach(s ${srcs})
      if(s MATCHES "\\.c$")
        set_source_files_properties("${s}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        continue()
      endif()
      # A source that glues KIVO_SOURCE_DIR or KIVO_BINARY_DIR to a string literal needs literal
      # values: it gets them on its own command line, and so compiles alone, once per clone, without
      # the shared precompiled header (which was built without them).
      if(NOT IS_ABSOLUTE "${s}")
        set(s "${src_dir}/${s}")
      endif()
      # Generated at build time (Qt's resources): nothing written by hand to look at.
      if(NOT EXISTS "${s}")
        continue()
      endif()
      file(STRINGS "${s}" marks REGEX "KIVO_(SOURCE|BINARY)_DIR \"|^#include \"[^\"]+\\.moc\"")
      # A file that includes its own moc output ("name.moc") is scanned for it by name: it stays a
      # unit of its own.
      # Quoted on both sides: an empty list must compare as empty, not as the variable's name.
      set(glued "${marks}")
      list(FILTER glued INCLUDE REGEX "KIVO_(SOURCE|BINARY)_DIR \"")
      if(NOT "${marks}" STREQUAL "${glued}")
        set_source_files_properties("${s}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
      if(glued)
        set_source_files_properties("${s}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON COMPILE_DEFINITIONS
          "KIVO_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";KIVO_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
      endif()
    endforeach()
  endif()
  if(KIVO_UNITY)
    if(kind STREQUAL "test")
      _kivo_unity(${target} "${srcs}" "${src_dir}" ${KIVO_TEST_UNITY_BATCH})
    else()
      _kivo_unity(${target} "${srcs}" "${src_dir}" ${KIVO_UNITY_BATCH})
    endif()
  endif()
endfunction()

# Unity build: the target's C++ sources are compiled in batches of <batch_size> through
# generated files that include them by relative path (so ccache still hits from another clone).
# Sources with flags of their own (COMPILE_OPTIONS, COMPILE_DEFINITIONS) or marked
# SKIP_UNITY_BUILD_INCLUSION stay on their own. A batched source is marked HEADER_FILE_ONLY, which
# holds for every target of its directory; with DROP it is taken out of <target>'s sources instead,
# for a library whose files other targets of its directory compile too (the application's
# benchmarks compile some of the application's sources). Files of another folder that a target
# compiles in (the application's sources in some of its test folders) are batched apart from its
# own, in batches of a library's size, and always taken out that way: the two sets never share a
# unit, so neither needs to know the other's file-local names.
function(_kivo_unity target srcs src_dir batch_size)
  cmake_parse_arguments(ARG "DROP" "" "" ${ARGN})
  set(own)
  set(foreign)
  foreach(s ${srcs})
    if(NOT s MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${s}")
      set(s "${src_dir}/${s}")
    endif()
    cmake_path(NORMAL_PATH s)
    get_source_file_property(skip "${s}" SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(opts "${s}" COMPILE_OPTIONS)
    get_source_file_property(defs "${s}" COMPILE_DEFINITIONS)
    if(skip OR opts OR defs)
      continue()
    endif()
    cmake_path(IS_PREFIX src_dir "${s}" NORMALIZE inside)
    if(inside)
      list(APPEND own "${s}")
    else()
      list(APPEND foreign "${s}")
    endif()
  endforeach()
  set(dropped)
  _kivo_unity_batches(${target} ${target} "${own}" ${batch_size} "${ARG_DROP}")
  _kivo_unity_batches(${target} ${target}_in "${foreign}" ${KIVO_UNITY_BATCH} ON)
  if(dropped)
    get_target_property(all ${target} SOURCES)
    set(kept)
    foreach(s IN LISTS all)
      set(abs "${s}")
      if(NOT IS_ABSOLUTE "${abs}")
        set(abs "${src_dir}/${abs}")
      endif()
      cmake_path(NORMAL_PATH abs)
      if(NOT abs IN_LIST dropped)
        list(APPEND kept "${s}")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES "${kept}")
  endif()
endfunction()

# The batches <name>_<n>.cpp of <files> for <target>; with <drop> the batched files are added to the
# caller's list `dropped` instead of marked HEADER_FILE_ONLY.
function(_kivo_unity_batches target name files batch_size drop)
  list(LENGTH files n)
  if(n LESS 2)
    return()
  endif()
  set(unity_dir "${CMAKE_CURRENT_BINARY_DIR}/kivo_unity")
  set(batch 0)
  set(count 0)
  set(content "")
  list(APPEND files "")  # flushes the last batch
  foreach(s IN LISTS files)
    if(s)
      file(RELATIVE_PATH rel "${unity_dir}" "${s}")
      string(APPEND content "#include \"${rel}\"\n")
      if(drop)
        list(APPEND dropped "${s}")
      else()
        set_source_files_properties("${s}" PROPERTIES HEADER_FILE_ONLY ON)
      endif()
      math(EXPR count "${count} + 1")
    endif()
    if(count GREATER 0 AND (count EQUAL batch_size OR NOT s))
      set(unity_src "${unity_dir}/${name}_${batch}.cpp")
      file(CONFIGURE OUTPUT "${unity_src}" CONTENT "${content}")
      target_sources(${target} PRIVATE "${unity_src}")
      # The files of a batch are included, so the compiler takes them for headers: test fixtures
      # in anonymous namespaces would be reported as used by "header" classes.
      # A file-local function left unused in a batch means a call went to another file's overload.
      set_source_files_properties("${unity_src}" PROPERTIES COMPILE_OPTIONS "-Wno-subobject-linkage;-Werror=unused-function")
      math(EXPR batch "${batch} + 1")
      set(count 0)
      set(content "")
    endif()
  endforeach()
  set(dropped "${dropped}" PARENT_SCOPE)
endfunction()

function(_kivo_defer_finish target kind)
  # A deferred call reads its arguments when it runs; pass the values, not variables.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kivo_finish [[${target}]] [[${kind}]])")
endfunction()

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
    get_directory_property(compute KIVO_COMPUTE_FOLDER)
    if(compute)
      set_target_properties(${name} PROPERTIES KIVO_COMPUTE ON)
    endif()
    _kivo_defer_finish(${name} lib)
  else()
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# kivo_test_dir(<target> <dirs> [LABEL unit|integration] DEPS ... [PROPERTIES <name> <value> ...]):
# every .cpp in <dirs> (one folder, or a list of them) is one GoogleTest binary, registered with
# CTest test by test, each test with the given CTest properties besides its label and time limit.
function(kivo_test_dir target dirs)
  if(NOT KIVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  set(srcs)
  foreach(dir IN LISTS dirs)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  # The folders of one binary are batched together, so they keep their file-local names apart
  # as the files of one folder do.
  add_executable(${target} ${srcs})
  # -pthread everywhere: some dependencies bring it (libsecret), and the shared precompiled header
  # must see the same macros in every folder.
  target_compile_options(${target} PRIVATE ${KIVO_WARNINGS} ${KIVO_TEST_OPTIMIZE} -pthread)
  _kivo_test_paths()
  # fmt and nlohmann are in the shared precompiled header, so every folder takes their macros too.
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} fmt::fmt kivo_json_instances GTest::gtest
    GTest::gtest_main kivo_test_paths)
  # The tests' objects and a compute library both hold copies of the inline functions and templates
  # they share (the standard library's strings and hash maps), and the linker keeps the first copy
  # it reads: the tests' unoptimised one, which the library's code then calls too (a large query
  # test ran three times slower so). The compute libraries named here are read whole, ahead of the
  # tests' objects, so their optimised copies are the ones kept.
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(compute ${dep} KIVO_COMPUTE)
      if(compute)
        target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${dep}>,--no-whole-archive")
      endif()
    endif()
  endforeach()
  _kivo_defer_finish(${target} test)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 ${ARG_PROPERTIES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kivo_benchmark_dir(<prefix> <dir> DEPS ...): each <dir>/*.cpp -> bench_<prefix>_<file>
function(kivo_benchmark_dir prefix dir)
  if(NOT KIVO_BUILD_BENCH)
    return()
  endif()
  # Figures of libraries built at a lighter level would mislead: no benchmark is built then.
  if(KIVO_OPTIMIZE)
    get_property(told GLOBAL PROPERTY KIVO_BENCH_SKIPPED)
    if(NOT told)
      message(WARNING "KIVO_BUILD_BENCH is on but the libraries build at ${KIVO_OPTIMIZE} (KIVO_OPTIMIZE): "
        "the benchmarks are left out. scripts/build.sh builds them at the release level.")
      set_property(GLOBAL PROPERTY KIVO_BENCH_SKIPPED ON)
    endif()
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
