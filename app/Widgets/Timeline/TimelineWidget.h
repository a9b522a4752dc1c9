#pragma once
// Puts the Timeline widget into the cockpit: its centre view (the strip) and corner view (the last
// picture of the strip) in the widget catalogue. Called once at start-up with the app's engine.
class QQmlEngine;

namespace kivo {

// False when a view does not compile (its errors are printed).
bool registerTimelineWidget(QQmlEngine* engine);

}  // namespace kivo
