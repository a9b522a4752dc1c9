# The move record and its blocks: plain values and their JSON codec, no Qt, so their tests need
# neither Qt nor a core.
add_library(move_models STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BlockValues.cpp ${CMAKE_CURRENT_LIST_DIR}/Move.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MoveBlock.cpp)
target_include_directories(move_models PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_compile_options(move_models PRIVATE ${KIVO_WARNINGS})
set_target_properties(move_models PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(move_models PUBLIC facade_core base nlohmann_json::nlohmann_json)
kivo_app_plain_library(move_models)
target_link_libraries(kivo_app PUBLIC move_models)

# The timeline's entry record (Qt values) belongs to the application library; md4c reads the
# Markdown of its texts.
kivo_app_sources(TimelineEntry.h TimelineEntry.cpp QtTime.h)
# Dates for people (patterns, styles, relative text) come from ICU.
kivo_app_sources(DateFormatter.h DateFormatter.cpp)
target_link_libraries(kivo_app PUBLIC ICU::i18n ICU::uc)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET GLOBAL md4c)
target_link_libraries(kivo_app PUBLIC PkgConfig::MD4C)

# The display record of a graph node and the entity status vocabulary (Qt values).
kivo_app_sources(EntityStatus.h EntityStatus.cpp DisplayNode.h DisplayNode.cpp)
