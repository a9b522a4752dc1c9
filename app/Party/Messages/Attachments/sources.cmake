# The image attachments of chat messages: resolving them in the content store, the thumbnails,
# their actions and the preview sheet. The reference rule is the content store's own.
kivo_app_sources(InlineImages.h InlineImages.cpp)
kivo_app_qml(InlineImageTile.qml InlineImageSection.qml InlineImagePreviewSheet.qml)
target_link_libraries(kivo_app PUBLIC core_content)
