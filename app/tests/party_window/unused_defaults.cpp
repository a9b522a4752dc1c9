// The QML types' argument-free constructors reach the application's stores, which this test does
// not build; QML's type registration still refers to them. Nothing here constructs them.
#include <cstdlib>

#include "Attic/Sections/PartyArchiveModel.h"
#include "Party/Window/PartyWindowController.h"
#include "Widgets/Roster/AgentDetail/PartyPromptEditor.h"

namespace kivo {

PartyArchiveModel::PartyArchiveModel(QObject* parent) : QObject(parent) { std::abort(); }
PartyWindowController::PartyWindowController(QObject* parent) : QObject(parent) { std::abort(); }
PartyPromptEditor::PartyPromptEditor(QObject* parent) : QObject(parent), saver_(nullptr) { std::abort(); }

}  // namespace kivo
