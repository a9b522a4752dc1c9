kivo_app_sources(UserDefaults.h UserDefaults.cpp SettingsStorage.h SettingsStorage.cpp)
# The settings frame and the building blocks every section is drawn from.
kivo_app_qml(AtticView.qml AtticSidebar.qml AtticSidebarRow.qml AtticContent.qml AtticTab.qml
  AtticSectionHeader.qml AtticCard.qml AtticToggleRow.qml AtticStatusBadge.qml AtticButton.qml
  AtticBlockHeading.qml AtticDivider.qml)
# Opening the settings drawer with the General section against a placeholder section (with
# KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_attic bench/attic DEPS kivo_appplugin kivo_app_on_core)
if(TARGET bench_app_attic_attic_open_bench)
  target_compile_options(bench_app_attic_attic_open_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
# The update feed reader.
kivo_app_sources(AppcastParser.h AppcastParser.cpp)
