# The agent create and edit screen: its logic (validation, saving, deleting, the backend choices;
# tested without pixels) and the QML views over it.
kivo_app_sources(AgentCreateScreen.h AgentCreateScreen.cpp AgentBackendChoices.h AgentBackendChoices.cpp
  DraftAvatarTile.h DraftAvatarTile.cpp)
kivo_app_qml(AgentCreateView.qml AgentCreateForm.qml AgentCreateHeader.qml AgentCreateFooter.qml FormField.qml
  AgentCreateShared.qml)
