kivo_app_sources(PartyItemFormatters.h PartyItemFormatters.cpp CallItemHelpers.h CallItemHelpers.cpp)
kivo_app_qml(PartyItemCard.qml PartyItemHeader.qml CollapsibleCard.qml PartyPayloadBlock.qml
             PartyKeyValueTable.qml)
kivo_app_qml(PartyRawTextBlock.qml)
kivo_app_qml(MessageItemView.qml ReasoningItemView.qml SystemItemView.qml UnknownItemView.qml)
