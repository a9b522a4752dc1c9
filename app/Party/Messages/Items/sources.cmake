kivo_app_sources(PartyItemFormatters.h PartyItemFormatters.cpp CallItemHelpers.h CallItemHelpers.cpp)
kivo_app_qml(PartyItemCard.qml PartyItemHeader.qml CollapsibleCard.qml PartyPayloadBlock.qml
             PartyKeyValueTable.qml)
# The call item views: computer calls, tool calls and outputs, code interpreter, image generation,
# MCP calls and approvals, local shell and file search, with their shared rows.
kivo_app_sources(CallItemText.h CallItemText.cpp)
kivo_app_qml(ComputerCallItemView.qml ComputerCallOutputItemView.qml ToolCallItemView.qml ToolCallOutputItemView.qml
             CommunicationToolArgumentsView.qml ReactionToolArgumentsView.qml CodeInterpreterItemView.qml
             ImageGenerationItemView.qml McpCallItemView.qml McpApprovalRequestItemView.qml
             McpApprovalResponseItemView.qml McpApprovalCard.qml LocalShellItemView.qml FileSearchItemView.qml
             NamedArgumentsCard.qml CallHeaderRow.qml CallOutputSection.qml MonoTextBlock.qml SignInWaitRow.qml)
kivo_app_qml(PartyRawTextBlock.qml)
kivo_app_qml(MessageItemView.qml ReasoningItemView.qml SystemItemView.qml UnknownItemView.qml)
