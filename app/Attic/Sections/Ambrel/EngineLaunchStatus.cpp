#include "Attic/Sections/Ambrel/EngineLaunchStatus.h"

#include <QQmlEngine>

#include "Attic/Sections/Ambrel/EngineLaunchInstall.h"
#include "Attic/UserDefaults.h"
#include "Environment/AppSingleton.h"

namespace kivo::attic {

EngineLaunchStatus::EngineLaunchStatus(QObject* parent) : QObject(parent) {
  failure_ = rememberedEngineFailure(*openUserDefaults());
}

EngineLaunchStatus* EngineLaunchStatus::shared() {
  static auto* const status = adoptAppSingleton(new EngineLaunchStatus);  // for the life of the process
  return status;
}

EngineLaunchStatus* EngineLaunchStatus::create(QQmlEngine*, QJSEngine*) { return shared(); }

void EngineLaunchStatus::reload() {
  const QString now = rememberedEngineFailure(*openUserDefaults());
  if (now == failure_) return;
  failure_ = now;
  emit changed();
}

}  // namespace kivo::attic
