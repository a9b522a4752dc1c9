#pragma once

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kivo::cockpit {

// The centre widget's bookkeeping, apart from its views: which id is in the centre, which ids name
// a widget, and the snapshot each widget last saved of itself.
class WidgetCanvasState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString currentWidgetId READ currentWidgetId NOTIFY currentWidgetIdChanged)

 public:
  explicit WidgetCanvasState(QObject* parent = nullptr);

  QString currentWidgetId() const { return current_; }

  // True for the ids of the built-in widgets only.
  Q_INVOKABLE static bool namesWidget(const QString& id);
  // The widget's name as people read it; empty for an id that names none.
  Q_INVOKABLE static QString displayName(const QString& id);

  // Makes `id` the centre widget; false (and nothing changes) when it names no widget.
  Q_INVOKABLE bool activate(const QString& id);

  // A snapshot is a map with a "kind"; anything else counts as none and clears what was saved.
  Q_INVOKABLE void saveSnapshot(const QString& id, const QVariant& snapshot);
  // The widget's last snapshot, or undefined.
  Q_INVOKABLE QVariant snapshot(const QString& id) const;

 signals:
  void currentWidgetIdChanged();

 private:
  QString current_;
  QVariantMap saved_;
};

// The cockpit's layer frames for QML (pure functions of the root's size).
class CockpitLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE static QRectF canvasFrame(QSizeF size);
  Q_INVOKABLE static QRectF consoleFrame(QSizeF size);
};

}  // namespace kivo::cockpit
