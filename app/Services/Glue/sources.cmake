# The facade over the core's C functions. `facade_core` holds what needs no Qt (owners of returned
# strings, the call shapes and their log lines, records, the MCP server, snapshot and tunnel calls);
# it compiles against glue.h alone and links no core, so its tests can run it on a stand-in
# (testing/glue_fake). The application links the real core. The Qt side (event hub, bridge
# dispatcher) is part of kivo_app (Qt/sources.cmake).
file(GLOB facade_core_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Core/*.cpp)
add_library(facade_core STATIC ${facade_core_sources})
target_include_directories(facade_core PUBLIC ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/glue/include)
target_compile_options(facade_core PRIVATE ${KIVO_WARNINGS})
set_target_properties(facade_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(facade_core PUBLIC base nlohmann_json::nlohmann_json)
kivo_app_plain_library(facade_core)
target_link_libraries(kivo_app PUBLIC facade_core)

# Core events reaching the GUI thread, against a bare queued signal (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_glue bench/glue DEPS kivo_app_on_core)
if(TARGET bench_app_glue_glue_events_bench)
  set_target_properties(bench_app_glue_glue_events_bench PROPERTIES AUTOMOC ON)
  target_compile_options(bench_app_glue_glue_events_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
# Party stream events reaching their handler on the GUI thread, against a bare queued signal.
if(TARGET bench_app_glue_party_stream_bench)
  set_target_properties(bench_app_glue_party_stream_bench PROPERTIES AUTOMOC ON)
  target_compile_options(bench_app_glue_party_stream_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
