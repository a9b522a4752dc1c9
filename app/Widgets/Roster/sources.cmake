# The full roster widget's own pieces (its agent detail screen lives in AgentDetail/).
kivo_app_qml(AddAgentCard.qml)
# The Roster widget: the agents page's rules and drops, the full page and its corner list.
kivo_app_sources(RosterRules.h RosterRules.cpp RosterDropQueue.h RosterDropQueue.cpp RosterWidgetModels.h
  RosterWidgetModels.cpp RosterWidget.h RosterWidget.cpp)
kivo_app_qml(RosterAgentCard.qml RosterEmptySlotWell.qml RosterDraggable.qml RosterAgentsView.qml
  RegistryUtilityStrip.qml RosterSidebar.qml RosterFullView.qml RosterMiniView.qml)
