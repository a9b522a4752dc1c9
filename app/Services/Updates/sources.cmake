# What the settings frame and the General section know of software updates, and the updater itself.
kivo_app_sources(LiveChannelUpdaterDelegate.h LiveChannelUpdaterDelegate.cpp UpdateConfig.h UpdateConfig.cpp
  UpdateInstaller.h UpdateInstaller.cpp ReleaseHistory.h ReleaseHistory.cpp SoftwareUpdater.h SoftwareUpdater.cpp)
# Reading a large appcast and verifying and unpacking a large update against plain baselines (with
# KIVO_BUILD_BENCH). The update sources are compiled in: the benchmark needs neither the core nor QML.
kivo_benchmark_dir(app_updates bench/updates DEPS base app_ambrel testing Qt6::Core Qt6::Gui Qt6::Qml OpenSSL::Crypto LibArchive::LibArchive)
if(TARGET bench_app_updates_updates_bench)
  target_sources(bench_app_updates_updates_bench PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../../Attic/AppcastParser.cpp ${CMAKE_CURRENT_LIST_DIR}/../../Attic/SettingsStorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../Attic/UserDefaults.cpp ${CMAKE_CURRENT_LIST_DIR}/LiveChannelUpdaterDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UpdateConfig.cpp ${CMAKE_CURRENT_LIST_DIR}/UpdateInstaller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../Attic/SettingsStorage.h ${CMAKE_CURRENT_LIST_DIR}/../../Attic/UserDefaults.h
    ${CMAKE_CURRENT_LIST_DIR}/LiveChannelUpdaterDelegate.h)
  target_include_directories(bench_app_updates_updates_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
  set_target_properties(bench_app_updates_updates_bench PROPERTIES AUTOMOC ON)
  target_compile_options(bench_app_updates_updates_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
