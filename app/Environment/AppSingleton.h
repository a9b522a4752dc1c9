#pragma once

#include <QCoreApplication>
#include <QJSEngine>

namespace kivo {

// Makes a process-wide QObject an application singleton: it lives on the GUI thread whichever
// thread made it first, and QML never takes ownership of it (so it is never collected).
template <class T>
T* adoptAppSingleton(T* made) {
  if (auto* app = QCoreApplication::instance()) made->moveToThread(app->thread());
  QJSEngine::setObjectOwnership(made, QJSEngine::CppOwnership);
  return made;
}

}  // namespace kivo
