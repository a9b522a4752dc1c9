# The move store (no Qt, testable on the stand-in core) and the service that puts it on the GUI
# thread for QML.
file(GLOB move_store_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Store.cpp)
add_library(move_store STATIC ${move_store_sources})
target_compile_options(move_store PRIVATE ${KIVO_WARNINGS})
set_target_properties(move_store PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(move_store PUBLIC move_models)
kivo_app_plain_library(move_store)
target_link_libraries(kivo_app PUBLIC move_store)
kivo_app_sources(MoveListModel.h MoveListModel.cpp MoveService.h MoveService.cpp MoveSources.h MoveSources.cpp)
# Block decoding against a bare parse, a load against the facade calls alone (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_moves bench/moves DEPS move_store glue_fake)
