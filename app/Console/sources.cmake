kivo_app_sources(Attachments.h Attachments.cpp ConsoleStores.h ConsoleStores.cpp Console.h Console.cpp Orb.h Orb.cpp)
kivo_app_qml(ConsoleView.qml ConsoleDial.qml AttachmentDropArea.qml)
# The idle app's CPU time after a party round and an MCP session against a fresh launch's, and its
# resident set over rounds (with KIVO_BUILD_BENCH). The launch environment is the start-up
# benchmarks' (glue.h for its header); the model agent answers through the loopback fake model API.
kivo_benchmark_dir(app_idle bench/idle DEPS Qt6::Core Qt6::Network glue testing)
if(TARGET bench_app_idle_idle_bench)
  target_compile_options(bench_app_idle_idle_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
  target_compile_definitions(bench_app_idle_idle_bench PRIVATE KIVO_APP_EXECUTABLE="$<TARGET_FILE:kivo>")
  add_dependencies(bench_app_idle_idle_bench kivo)
endif()
