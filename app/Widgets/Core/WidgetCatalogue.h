#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace kivo {

// Where each built-in widget's two views come from: the full-size view for the widget canvas and the
// mini view for a HUD corner. The widgets' own code registers their components here; the cockpit
// only asks. An id that is not a built-in widget is refused, so a typo cannot hide a widget.
class WidgetCatalogue : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // No argument-free constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one, and read none of the views registered here. The
  // application uses shared(); tests make their own.
  explicit WidgetCatalogue(QObject* parent);
  // The catalogue the whole process shares (QML gets the same instance through create()).
  static WidgetCatalogue* shared();
  static WidgetCatalogue* create(QQmlEngine*, class QJSEngine*);

  // Registers (or replaces) the views of `id`; either may be null for "none yet". False, and
  // nothing stored, for an id that is not a built-in widget.
  Q_INVOKABLE bool registerViews(const QString& id, QQmlComponent* fullView, QQmlComponent* miniView);
  // The registered component, or null when the id is unknown or nothing was registered.
  Q_INVOKABLE QQmlComponent* fullView(const QString& id) const;
  Q_INVOKABLE QQmlComponent* miniView(const QString& id) const;
  // The display name and icon of a built-in widget id; empty for an unknown id.
  Q_INVOKABLE QString displayName(const QString& id) const;
  Q_INVOKABLE QString icon(const QString& id) const;
  Q_INVOKABLE bool isBuiltIn(const QString& id) const;

  // Forgets every registration (tests).
  Q_INVOKABLE void clear();

 signals:
  void viewsChanged(const QString& id);

 private:
  struct Views {
    QPointer<QQmlComponent> full, mini;
  };
  QHash<QString, Views> views_;
};

// Makes a widget's two views from files of the QML module (paths below it, such as
// "Widgets/Timeline/TimelineFullView.qml") and registers them under `id` in the shared catalogue.
// False when a view does not compile (its errors are printed after "[<tag>] ") or the id is not a
// built-in widget.
bool registerModuleViews(QQmlEngine* engine, const QString& id, const char* tag, const char* fullFile,
                         const char* miniFile);

}  // namespace kivo
