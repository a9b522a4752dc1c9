kivo_app_sources(MessageStreamModel.h MessageStreamModel.cpp PartyMessageParts.h PartyMessageParts.cpp)
kivo_app_qml(MessageStream.qml MessageCard.qml EmptyStreamPlaceholder.qml)
# Entries, model changes, stream scrolling and Markdown rendering (with KIVO_BUILD_BENCH); md4c's
# HTML renderer is the Markdown baseline.
if(KIVO_BUILD_BENCH)
  pkg_check_modules(MD4C_HTML IMPORTED_TARGET md4c-html)
  if(MD4C_HTML_FOUND)
    kivo_benchmark_dir(app_party_stream bench/party_stream DEPS kivo_appplugin kivo_app_on_core PkgConfig::MD4C_HTML)
  endif()
endif()
