# The move block views and the logic they share (text rules, highlights, the answer rules).
kivo_app_sources(BlockText.h BlockText.cpp HighlightedText.h HighlightedText.cpp BlockRules.h BlockRules.cpp
                 MoveBlocks.h MoveBlocks.cpp)
# Shared pieces of the block views.
kivo_app_qml(BlockCard.qml LanguageBadge.qml SymbolButton.qml MonoScrollArea.qml ComparisonColumns.qml
             HighlightedText.qml)
# The views.
kivo_app_qml(ChoiceBlockView.qml RankingBlockView.qml FreeformBlockView.qml ToggleBlockView.qml
             ConfirmationBlockView.qml SnippetBlockView.qml ExcerptBlockView.qml TextBlockView.qml
             CodeBlockView.qml TerminalBlockView.qml DiffBlockView.qml BeforeAfterBlockView.qml
             SideBySideBlockView.qml DataBlockView.qml)
# The display-only blocks: alert, warning, urgency, progress, unknown, timeline, file path, URL,
# date-time and expiration.
kivo_app_sources(DisplayRules.h DisplayRules.cpp BlockMoments.h BlockMoments.cpp DisplayBlocks.h DisplayBlocks.cpp)
kivo_app_qml(SignalCard.qml AlertBlockView.qml WarningBlockView.qml UrgencyBlockView.qml ProgressBlockView.qml
             UnknownBlockView.qml TimelineBlockView.qml FilePathBlockView.qml URLBlockView.qml
             DatetimeBlockView.qml ExpirationBlockView.qml)
# The media and reference blocks (image, audio, video, file, graph node, person) and the remote image
# loader of the image block and the person's avatar.
kivo_app_sources(MediaBlocks.h MediaBlocks.cpp RemoteImage.h RemoteImage.cpp RemoteImagePicture.h RemoteImagePicture.cpp)
kivo_app_qml(ImageBlockView.qml AudioBlockView.qml VideoBlockView.qml FileBlockView.qml GraphNodeBlockView.qml
             PersonBlockView.qml)
# The location block (drawn through the block renderer in app/Moves).
kivo_app_qml(LocationBlockView.qml)
