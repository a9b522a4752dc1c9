# The cards of the Integrations section: an installed integration (connection, confirmation of what
# runs, credentials and environment), a curated catalog entry and a public registry entry.
kivo_app_sources(IntegrationLaunch.h IntegrationLaunch.cpp IntegrationCardState.h IntegrationCardState.cpp RecordMap.h
  EntryCardState.h EntryCardState.cpp)
kivo_app_qml(IntegrationCard.qml IntegrationCardButton.qml IntegrationSettingsArea.qml CatalogEntryCard.qml
  RegistryEntryCard.qml EntryInstallControl.qml EntryTagChip.qml EntryCardLayout.qml
  EntryInstallForm.qml)
