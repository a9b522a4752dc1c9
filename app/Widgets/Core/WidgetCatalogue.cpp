#include "Widgets/Core/WidgetCatalogue.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <cstdio>

#include "Environment/AppSingleton.h"
#include "Widgets/Core/BuiltInWidget.h"

namespace kivo {

WidgetCatalogue::WidgetCatalogue(QObject* parent) : QObject(parent) {}

WidgetCatalogue* WidgetCatalogue::shared() {
  static WidgetCatalogue* const catalogue = adoptAppSingleton(new WidgetCatalogue(nullptr));
  return catalogue;
}

WidgetCatalogue* WidgetCatalogue::create(QQmlEngine*, QJSEngine*) { return shared(); }

bool WidgetCatalogue::registerViews(const QString& id, QQmlComponent* fullView, QQmlComponent* miniView) {
  if (!BuiltInWidget::fromId(id)) return false;
  // The catalogue keeps the components for as long as they live; a component made in script would
  // otherwise be collected while still registered.
  for (QQmlComponent* c : {fullView, miniView})
    if (c) QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
  views_[id] = {fullView, miniView};
  emit viewsChanged(id);
  return true;
}

QQmlComponent* WidgetCatalogue::fullView(const QString& id) const {
  const auto it = views_.constFind(id);
  return it == views_.cend() ? nullptr : it->full.data();
}

QQmlComponent* WidgetCatalogue::miniView(const QString& id) const {
  const auto it = views_.constFind(id);
  return it == views_.cend() ? nullptr : it->mini.data();
}

QString WidgetCatalogue::displayName(const QString& id) const {
  const auto widget = BuiltInWidget::fromId(id);
  return widget ? widget->displayName() : QString();
}

QString WidgetCatalogue::icon(const QString& id) const {
  const auto widget = BuiltInWidget::fromId(id);
  return widget ? widget->icon() : QString();
}

bool WidgetCatalogue::isBuiltIn(const QString& id) const { return BuiltInWidget::fromId(id).has_value(); }

void WidgetCatalogue::clear() {
  const auto ids = views_.keys();
  views_.clear();
  for (const QString& id : ids) emit viewsChanged(id);
}

bool registerModuleViews(QQmlEngine* engine, const QString& id, const char* tag, const char* fullFile,
                         const char* miniFile) {
  const auto component = [engine](const char* file) {
    return new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/") + QLatin1String(file)), engine);
  };
  auto* full = component(fullFile);
  auto* mini = component(miniFile);
  for (auto* c : {full, mini}) {
    if (c->isError()) {
      std::printf("[%s] %s\n", tag, qPrintable(c->errorString().trimmed()));
      std::fflush(stdout);
      return false;
    }
  }
  return WidgetCatalogue::shared()->registerViews(id, full, mini);
}

}  // namespace kivo
