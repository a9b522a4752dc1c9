# Helpers for the folders of the desktop application (app/<Folder>/sources.cmake).

# kivo_app_sources(files...): C++ of the application library, paths relative to the calling
# sources.cmake. The QML type registration Qt generates includes headers by file name alone, so the
# folder is on the library's own include path too (code includes them by their path from app/).
macro(kivo_app_sources)
  foreach(f ${ARGN})
    target_sources(kivo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/${f})
  endforeach()
  target_include_directories(kivo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endmacro()

# The application library's files are small Qt classes over the same Qt headers and templates:
# its 192 files cost 18 % less CPU in batches of 24 than of 12.
set(KIVO_APP_UNITY_BATCH 24 CACHE STRING "Sources per batch of the application library's unity build")

# kivo_app_unity(<target> [BATCH <n>]): a library of app/ compiles its sources in batches like every
# other (KIVO_UNITY; of KIVO_UNITY_BATCH unless BATCH says), so the files of one library keep their
# file-local names distinct. The batched files leave the target's sources instead of becoming
# headers for the whole folder: the benchmarks of app/ compile some of them on their own.
function(kivo_app_unity target)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${KIVO_UNITY_BATCH})
  endif()
  if(KIVO_UNITY)
    get_target_property(srcs ${target} SOURCES)
    _kivo_unity(${target} "${srcs}" ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_BATCH} DROP)
  endif()
endfunction()

# kivo_app_plain_library(<target>): a library of app/ without Qt (the facade, the move records and
# their store) builds as the tree's own libraries do (kivo_library): in batches, and at the lighter
# level on the libraries' shared precompiled header, whose JSON instances (kivo_json_instances.hpp)
# spare each unit its own copy of nlohmann's code: the three libraries cost 80 CPU-seconds in seven
# units that parsed their headers alone, 57 in five that load the shared one.
function(kivo_app_plain_library target)
  if(KIVO_PCH AND KIVO_OPTIMIZE)
    get_target_property(srcs ${target} SOURCES)
    _kivo_lib_pch(${target} "${srcs}" ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  kivo_app_unity(${target})
endfunction()

# kivo_app_qml(files...) / kivo_app_resources(files...): QML files and resources (icons, fonts) of
# the module "Kivo", paths relative to the calling sources.cmake; they keep their folder inside the
# module (qrc:/qt/qml/Kivo/<Folder>/...).
macro(kivo_app_qml)
  foreach(f ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/app ${CMAKE_CURRENT_LIST_DIR}/${f})
    list(APPEND KIVO_APP_QML ${rel})
  endforeach()
endmacro()
macro(kivo_app_resources)
  foreach(f ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/app ${CMAKE_CURRENT_LIST_DIR}/${f})
    list(APPEND KIVO_APP_RESOURCES ${rel})
  endforeach()
endmacro()

# Qt's test library gives every target that links it the target's own folders as macros (for
# QFINDTESTDATA, which no test here uses): absolute paths on every command line, so another clone
# would find none of these objects in the compiler cache. The tests find their files through
# KIVO_SOURCE_DIR / KIVO_BINARY_DIR and kivo_test_path() instead.
get_target_property(kivo_qt_test_defines Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER kivo_qt_test_defines EXCLUDE REGEX "^QT_TESTCASE_")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${kivo_qt_test_defines}")

# Qt's libraries are built position-independent and ask the same of their users; the application's
# test folders share a precompiled header built with -fPIC (the other test folders' one is -fPIE).
set(KIVO_APP_TEST_FLAGS -fPIC)

# The application's test folders spend a third of their compile time in Qt's headers: the folders
# that link the application share one precompiled header holding the ones most of them include.
set(KIVO_APP_TEST_PCH_HEADERS
  <QCoreApplication> <QGuiApplication> <QObject> <QString> <QStringList> <QVariant> <QVariantMap>
  <QTemporaryDir> <QFile> <QDir> <QFileInfo> <QThread> <QThreadPool> <QPointer> <QTimer> <QDateTime>
  <QUrl> <QJsonDocument> <QJsonObject> <QJsonArray> <QColor> <QImage> <QPainter> <QPainterPath>
  <QQmlEngine> <QQmlComponent> <QQmlContext> <QQuickItem> <QQuickWindow> <QSignalSpy> <glue.h>)

# The headers the application library's own sources include most.
set(KIVO_APP_PCH_HEADERS
  <algorithm> <array> <cmath> <cstdint> <functional> <map> <memory> <optional> <string> <string_view>
  <vector> <kivo_json_instances.hpp> <fmt/core.h>
  <QObject> <QString> <QStringList> <QVariant> <QVariantMap> <QVariantList> <QList> <QHash> <QSet>
  <QPointer> <QCoreApplication> <QGuiApplication> <QThreadPool> <QTimer> <QDateTime> <QUrl> <QDir>
  <QFile> <QFileInfo> <QColor> <QImage> <QPainter> <QJsonDocument> <QJsonObject> <QJsonArray>
  <QQmlEngine> <QtQml/qqmlregistration.h> <QQuickItem> <QQuickPaintedItem> <glue.h>)

# kivo_app_test_dir(<target> <dirs> [LABEL unit|integration] [DEPS ...]): a GoogleTest binary of the
# application (the tests of one folder or of a list of them), run with the offscreen platform and Qt
# Quick's software renderer (see tests/support/qt_test_main.cpp).
function(kivo_app_test_dir target dir)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  if(NOT ARG_DEPS)
    set(ARG_DEPS kivo_appplugin kivo_app_on_core)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  kivo_test_dir(${target} "${dir}" LABEL ${ARG_LABEL} DEPS ${ARG_DEPS} kivo_app_test_support Qt6::Test)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_compile_options(${target} PRIVATE ${KIVO_APP_TEST_FLAGS})
    kivo_app_test_pch(${target} ${ARG_DEPS})
  endif()
endfunction()

# kivo_app_test_pch(<target> <deps>...): <target>, a test binary of the application with <deps>,
# loads the application's shared test header. Its Qt modules (and so their macros) are the
# application's: only binaries that link the application, on the core or on the stand-in, can use it.
function(kivo_app_test_pch target)
  if(KIVO_PCH AND ("kivo_app_on_core" IN_LIST ARGN OR "kivo_app_on_stand_in" IN_LIST ARGN))
    _kivo_test_pch_owner(kivo_app_test_pch FLAGS ${KIVO_APP_TEST_FLAGS}
      LIBS kivo_appplugin kivo_app_on_core kivo_app_test_support Qt6::Test HEADERS ${KIVO_APP_TEST_PCH_HEADERS})
    set_target_properties(${target} PROPERTIES KIVO_TEST_PCH_OWNER kivo_app_test_pch)
  endif()
endfunction()

# kivo_app_shared_tests([BINARY <name> LABEL unit|integration] [DEPS ...] [INCLUDES ...]
#                       [BASE_DEPS ...] [PATHS <macro> IN_SOURCE|IN_BUILD <path> ...] [PROGRAMS ...]):
# the tests of the calling folder of app/tests join a binary that several folders share (app_tests
# unless BINARY names another, with the label its folders give, unit unless LABEL says), with what
# they need besides the application: libraries to link, folders to include, paths for
# kivo_test_path, programs to build first (all then hold for the whole binary). BASE_DEPS replaces
# what the binary links in place of the application on the real core (kivo_app_test_dir's DEPS).
# Folders that give a binary different labels, base libraries or paths for one macro are an error.
# A folder that needs nothing more has no CMakeLists.txt; one whose tests need options of their own
# (link options, literal macros, another precompiled header) keeps a binary of its own
# (kivo_app_test_dir).
function(kivo_app_shared_tests)
  cmake_parse_arguments(ARG "" "BINARY;LABEL" "DEPS;INCLUDES;PATHS;PROGRAMS;BASE_DEPS" ${ARGN})
  if(NOT ARG_BINARY)
    set(ARG_BINARY app_tests)
  endif()
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  kivo_app_shared_test_dir(${ARG_BINARY} ${name})
  set(key KIVO_APP_SHARED_TESTS_${ARG_BINARY})
  foreach(what LABEL BASE_DEPS)
    if(ARG_${what})
      get_property(given GLOBAL PROPERTY ${key}_${what})
      if(given AND NOT given STREQUAL ARG_${what})
        message(FATAL_ERROR "${name}: ${ARG_BINARY} has ${what} ${given}, not ${ARG_${what}}")
      endif()
      set_property(GLOBAL PROPERTY ${key}_${what} ${ARG_${what}})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ${key}_DEPS ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ${key}_INCLUDES ${ARG_INCLUDES})
  set_property(GLOBAL APPEND PROPERTY ${key}_PROGRAMS ${ARG_PROGRAMS})
  set(paths "${ARG_PATHS}")
  while(paths)
    list(POP_FRONT paths macro where path)
    get_property(given GLOBAL PROPERTY ${key}_PATH_${macro})
    if(given AND NOT given STREQUAL "${where};${path}")
      message(FATAL_ERROR "${name}: ${macro} of ${ARG_BINARY} is already ${given}")
    elseif(NOT given)
      set_property(GLOBAL PROPERTY ${key}_PATH_${macro} "${where};${path}")
      set_property(GLOBAL APPEND PROPERTY ${key}_PATHS ${macro} ${where} ${path})
    endif()
  endwhile()
endfunction()

# kivo_app_shared_test_dir(<binary> <folder>): <folder> of app/tests joins the shared <binary>.
function(kivo_app_shared_test_dir binary folder)
  get_property(binaries GLOBAL PROPERTY KIVO_APP_SHARED_TEST_BINARIES)
  if(NOT binary IN_LIST binaries)
    set_property(GLOBAL APPEND PROPERTY KIVO_APP_SHARED_TEST_BINARIES ${binary})
  endif()
  set_property(GLOBAL APPEND PROPERTY KIVO_APP_SHARED_TESTS_${binary}_DIRS ${folder})
endfunction()

# kivo_app_shared_test_binaries(): makes every shared binary the folders of app/tests asked for.
function(kivo_app_shared_test_binaries)
  get_property(binaries GLOBAL PROPERTY KIVO_APP_SHARED_TEST_BINARIES)
  foreach(binary IN LISTS binaries)
    set(key KIVO_APP_SHARED_TESTS_${binary})
    foreach(what DIRS LABEL DEPS INCLUDES PATHS PROGRAMS BASE_DEPS)
      get_property(${what} GLOBAL PROPERTY ${key}_${what})
    endforeach()
    list(REMOVE_DUPLICATES DEPS)
    list(REMOVE_DUPLICATES INCLUDES)
    if(NOT LABEL)
      set(LABEL unit)
    endif()
    kivo_app_test_dir(${binary} "${DIRS}" LABEL ${LABEL} DEPS ${BASE_DEPS})
    if(NOT TARGET ${binary})
      continue()
    endif()
    target_link_libraries(${binary} PRIVATE ${DEPS})
    target_include_directories(${binary} PRIVATE ${INCLUDES})
    if(PROGRAMS)
      add_dependencies(${binary} ${PROGRAMS})
    endif()
    while(PATHS)
      list(POP_FRONT PATHS macro where path)
      kivo_test_path(${binary} ${macro} ${where} ${path})
    endwhile()
  endforeach()
endfunction()

# The main and the fixtures of the Qt Quick Test runs build as the application's GoogleTest folders
# do (their level, -pthread, -fPIC; see _kivo_finish), so they load the application's shared test
# header: each parsed all of Qt's headers itself, 4-10 CPU-seconds a unit.
function(_kivo_app_quick_test_target target)
  _kivo_test_paths()
  target_compile_options(${target} PRIVATE ${KIVO_WARNINGS} ${KIVO_TEST_OPTIMIZE} -pthread ${KIVO_APP_TEST_FLAGS})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  set(libs kivo_appplugin kivo_app_on_core kivo_app_test_support Qt6::QuickTest Qt6::Network kivo_test_paths)
  target_link_libraries(${target} PRIVATE ${libs})
  kivo_app_test_pch(${target} ${libs})
  _kivo_defer_finish(${target} test)
endfunction()

# kivo_app_quick_test(<name> <dir> [SHARED]): the tst_*.qml files of <dir> run by Qt Quick Test,
# offscreen, with the module "Kivo" and the test helpers of the module "KivoTest" importable, as the
# test app_quick_<name>. A folder whose run needs no C++ of its own (SHARED) runs on one binary that
# every such folder shares (app_quick_tests), so the main and its link against the whole application
# are built once, not once a folder; the others get a binary app_quick_<name> to add their fixtures to.
function(kivo_app_quick_test name dir)
  cmake_parse_arguments(ARG "SHARED" "" "" ${ARGN})
  if(NOT KIVO_BUILD_TESTS)
    return()
  endif()
  set(exe app_quick_${name})
  if(ARG_SHARED)
    set(exe app_quick_tests)
  endif()
  # The main is compiled (and mocced) once for every binary.
  if(NOT TARGET kivo_app_quick_test_main)
    add_library(kivo_app_quick_test_main OBJECT ${PROJECT_SOURCE_DIR}/app/tests/support/quick_test_main.cpp)
    _kivo_app_quick_test_target(kivo_app_quick_test_main)
  endif()
  if(NOT TARGET ${exe})
    add_executable(${exe} $<TARGET_OBJECTS:kivo_app_quick_test_main>)
    _kivo_app_quick_test_target(${exe})
  endif()
  add_test(NAME app_quick_${name} COMMAND ${exe} -input ${dir})
  # A test function that calls skip() marks the run skipped (Qt Quick Test alone would pass it), so
  # the test command sees it.
  set_tests_properties(app_quick_${name} PROPERTIES LABELS unit TIMEOUT 300 SKIP_REGULAR_EXPRESSION "SKIP   : "
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;KIVO_GOLDEN_DIR=${dir}/golden;KIVO_QUICK_TEST_NAME=${name}")
endfunction()
