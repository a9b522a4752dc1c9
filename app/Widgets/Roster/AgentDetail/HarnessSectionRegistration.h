#pragma once
class QQmlEngine;

namespace kivo {
// Registers the agent harness settings form (HarnessSection.qml) as the agent detail view's Harness
// tab section. Called once at start-up with the application's engine; false when the view does not
// compile (its errors are printed).
bool registerHarnessSection(QQmlEngine* engine);
}  // namespace kivo
