# The application's start-up and shutdown around the core.
kivo_app_sources(KivoApp.h KivoApp.cpp AppDelegate.h AppDelegate.cpp BackgroundJobs.h BackgroundJobs.cpp
  CliLink.h CliLink.cpp IntegrationReconnect.h IntegrationReconnect.cpp MenuBarView.h MenuBarView.cpp)
kivo_app_qml(SettingsCommand.qml)
# The application's information dictionary: the registry backend's anonymous key is build
# configuration (empty: no registry sync).
set(KIVO_REGISTRY_ANON_KEY "" CACHE STRING "Anonymous key of the registry backend")
configure_file(${CMAKE_CURRENT_LIST_DIR}/AppInfo.json.in ${CMAKE_CURRENT_BINARY_DIR}/AppInfo.json @ONLY)
qt_add_resources(kivo_app kivo_app_info PREFIX /kivo BASE ${CMAKE_CURRENT_BINARY_DIR}
  FILES ${CMAKE_CURRENT_BINARY_DIR}/AppInfo.json)
# The desktop entry and the snapshot file type: files opened from the desktop reach the running
# instance (a second launch hands them over).
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kivo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kivo-snapshot.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
# Process start to the main window's first frame against a minimal Qt Quick program (with
# KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_startup bench/startup DEPS kivo_app)
if(TARGET bench_app_startup_startup_bench)
  target_compile_options(bench_app_startup_startup_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
  target_compile_definitions(bench_app_startup_startup_bench PRIVATE KIVO_APP_EXECUTABLE="$<TARGET_FILE:kivo>")
  add_dependencies(bench_app_startup_startup_bench kivo)
endif()
