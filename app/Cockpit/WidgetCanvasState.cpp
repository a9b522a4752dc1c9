/*
 * Keeps the centre widget's id and the saved snapshots, taking BuiltInWidget as the authority on
 * which ids exist; the layout methods forward to rootFrames().
 */
#include "Cockpit/WidgetCanvasState.h"

#include "Cockpit/CockpitGeometry.h"
#include "Widgets/Core/BuiltInWidget.h"

namespace kivo::cockpit {

WidgetCanvasState::WidgetCanvasState(QObject* parent) : QObject(parent) {}

bool WidgetCanvasState::namesWidget(const QString& id) { return BuiltInWidget::fromId(id).has_value(); }

QString WidgetCanvasState::displayName(const QString& id) {
  const auto w = BuiltInWidget::fromId(id);
  return w ? w->displayName() : QString();
}

bool WidgetCanvasState::activate(const QString& id) {
  if (!namesWidget(id)) return false;
  // Activating the current widget again succeeds without a signal.
  if (id != current_) {
    current_ = id;
    emit currentWidgetIdChanged();
  }
  return true;
}

void WidgetCanvasState::saveSnapshot(const QString& id, const QVariant& snapshot) {
  const QVariantMap map = snapshot.toMap();
  // The type must be exactly QVariantMap: a QVariantHash, which toMap() would convert, also clears
  // the entry.
  if (snapshot.metaType().id() != QMetaType::QVariantMap || !map.value(QStringLiteral("kind")).isValid())
    saved_.remove(id);
  else
    saved_.insert(id, map);
}

// An unknown id yields an invalid QVariant, which QML sees as undefined.
QVariant WidgetCanvasState::snapshot(const QString& id) const { return saved_.value(id); }

QRectF CockpitLayout::canvasFrame(QSizeF size) { return rootFrames(size).canvas; }
QRectF CockpitLayout::consoleFrame(QSizeF size) { return rootFrames(size).console; }

}  // namespace kivo::cockpit
