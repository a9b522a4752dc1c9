#pragma once
// Puts the Roster widget into the cockpit: its full page and its corner list in the widget
// catalogue. Called once at start-up with the app's engine.
class QQmlEngine;

namespace kivo {

// False when a view does not compile (its errors are printed).
bool registerRosterWidget(QQmlEngine* engine);

}  // namespace kivo
