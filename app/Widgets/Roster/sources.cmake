# The full roster widget's own pieces (its agent detail screen lives in AgentDetail/).
kivo_app_qml(AddAgentCard.qml)
# The Roster widget: the agents page's rules and drops, the full page and its corner list.
kivo_app_sources(RosterRules.h RosterRules.cpp RosterDropQueue.h RosterDropQueue.cpp RosterWidgetModels.h
  RosterWidgetModels.cpp RosterWidget.h RosterWidget.cpp RosterExperienceBar.h RosterExperienceBar.cpp)
kivo_app_qml(RosterAgentCard.qml RosterEmptySlotWell.qml RosterDraggable.qml RosterDragPreview.qml RosterAgentsView.qml
  RegistryUtilityStrip.qml RosterSidebar.qml RosterFullView.qml RosterMiniView.qml)
# The agents page with 500 agents against a plain sort and a plain list (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_roster_widgets bench/roster_widgets DEPS kivo_appplugin kivo_app_on_core testing)
