# The sections of the settings drawer: their logic in C++, their views in QML. A section's view is the
# file named after it here (see AtticSection.h); the frame finds it without further registration.
kivo_app_sources(AtticSection.h AtticSection.cpp SnapshotActions.h SnapshotActions.cpp SnapshotController.h SnapshotController.cpp)
kivo_app_qml(GeneralAtticSection.qml AtticAlert.qml AtticBlock.qml CollapsibleLogCard.qml)
kivo_app_qml(HarnessAtticSection.qml)
# The API key card's logic (its view and the provider tabs are QML files here).
kivo_app_sources(APIKeyCardController.h APIKeyCardController.cpp)
kivo_app_qml(ComputeAtticSection.qml APIKeyCard.qml CredentialTab.qml)
kivo_app_qml(AmbrelAtticSection.qml)
kivo_app_qml(QuorvelAtticSection.qml VoiceAtticContent.qml)
# The party section: default format and archived party sessions.
kivo_app_sources(PartyArchiveModel.h PartyArchiveModel.cpp PartyArchiveShared.cpp)
kivo_app_qml(PartyAtticSection.qml)
# The Updates block of the General section: its state in C++, its view in QML.
kivo_app_sources(UpdatesAtticState.h UpdatesAtticState.cpp)
kivo_app_qml(UpdatesAtticContent.qml)
kivo_app_qml(IntegrationsAtticSection.qml)
