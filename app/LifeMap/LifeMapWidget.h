#pragma once
// Puts the LifeMap widget into the cockpit: its full and corner views in the widget catalogue, and
// the graph store as the snapshot coordinator's load source. Called once at start-up, after the
// core has started, with the application's engine.
class QQmlEngine;

namespace kivo {

// False when a view does not compile (its errors are printed).
bool registerLifeMapWidget(QQmlEngine* engine);

}  // namespace kivo
