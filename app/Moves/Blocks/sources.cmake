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
# The location block (drawn through the block renderer in app/Moves).
kivo_app_qml(LocationBlockView.qml)
