kivo_app_sources(ChangedField.h DrawnImages.h LinkOpener.h LinkOpener.cpp ShownPaintedItem.h ShownPaintedItem.cpp Glow.h Glow.cpp FlatHeadingStyle.h FlatHeadingStyle.cpp)
kivo_compute_sources(${CMAKE_CURRENT_LIST_DIR}/Glow.cpp)
kivo_app_sources(MarkdownRichText.h MarkdownRichText.cpp)
kivo_app_qml(LinkConfirmation.qml KivoMarkdownText.qml StatusBadge.qml)
