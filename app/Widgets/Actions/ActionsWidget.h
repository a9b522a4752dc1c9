#pragma once
// Puts the Actions widget into the cockpit: its centre and corner views in the widget catalogue,
// the node detail sheet in the overlay layer, and the action store as the console's source of
// active actions. Called once at start-up, after the core has started, with the app's engine.
class QQmlEngine;

namespace kivo {

// False when a view does not compile (its errors are printed).
bool registerActionsWidget(QQmlEngine* engine);

}  // namespace kivo
