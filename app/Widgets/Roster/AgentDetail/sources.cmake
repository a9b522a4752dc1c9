kivo_app_sources(AgentConfig.h AgentConfig.cpp)
# The loadout bar and the loadout sections of the agent detail view: controllers over the roster
# (tested without pixels) and the QML views over them.
kivo_app_sources(LoadoutServices.h LoadoutServices.cpp PromptController.h PromptController.cpp
  TuningController.h TuningController.cpp LoadoutBarController.h LoadoutBarController.cpp
  SkillsController.h SkillsController.cpp ToolsController.h ToolsController.cpp SlotOutline.h SlotOutline.cpp)
kivo_app_qml(LoadoutBar.qml LoadoutButton.qml LoadoutPicker.qml NewLoadoutSheet.qml LoadoutSectionHeader.qml GridCard.qml EmptySlotMessage.qml EmptySlotMessageCompact.qml EmptySlots.qml
  EmptySlotsCompact.qml ChipGrid.qml PromptSection.qml TuningSection.qml SkillsSection.qml SkillChip.qml
  CatalogSkillChip.qml ToolsSection.qml ToolChip.qml)
# The detail screen's logic: tabs, the live record, and the review of a pending registry update.
kivo_app_sources(AgentDetailModels.h AgentDetailModels.cpp AgentDetailController.h AgentDetailController.cpp
  AvatarImages.h AvatarImages.cpp AgentBadgeFrame.h AgentBadgeFrame.cpp)
# The detail screen, its header, badge, level bar and review card, and the sections other features
# give its Harness and Party tabs.
kivo_app_sources(AgentDetailSections.h AgentDetailSections.cpp)
kivo_app_qml(AgentDetailView.qml AgentDetailTabButton.qml AgentDetailHeader.qml AgentBadge.qml LevelIndicator.qml
  PendingUpdateReviewCard.qml HeaderButton.qml)
# The Harness tab's form: the harness program's own settings, written into its configuration file
# (only the keys listed per harness in harness_setting_keys.json).
kivo_app_sources(HarnessSettingsForm.h HarnessSettingsForm.cpp)
kivo_app_resources(harness_setting_keys.json)
kivo_app_sources(HarnessSectionRegistration.h HarnessSectionRegistration.cpp)
kivo_app_qml(HarnessSection.qml HarnessSettingRow.qml)
kivo_app_sources(PartyPromptEditor.h PartyPromptEditor.cpp PartyPromptShared.cpp)
kivo_app_qml(PartyPromptSection.qml)
