# The Integrations section: its rules and store. Its view is IntegrationsAtticSection.qml one folder
# up, as every section's; the tabs' views are here.
kivo_app_sources(IntegrationsRules.h IntegrationsRules.cpp IntegrationsSectionStore.h IntegrationsSectionStore.cpp)
kivo_app_qml(IntegrationsTabButton.qml IntegrationsButton.qml IntegrationsLoadingCard.qml IntegrationsNoteCard.qml
  IntegrationsCardSlot.qml InstalledIntegrationsTab.qml CatalogIntegrationsTab.qml RegistrySearchTab.qml
  CustomIntegrationTab.qml McpServerBlock.qml)
