#pragma once
// Puts the Command widget into the cockpit: its card page and its column of buttons in the widget
// catalogue. Called once at start-up with the app's engine.
class QQmlEngine;

namespace kivo {

// False when a view does not compile (its errors are printed).
bool registerCommandWidget(QQmlEngine* engine);

}  // namespace kivo
