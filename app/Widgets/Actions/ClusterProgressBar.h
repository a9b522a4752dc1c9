#pragma once
// The bar of a cluster's progress: a rounded track with the done, running and not started shares
// side by side, all clipped to the track's rounded ends. Painted, so it draws in the same frame
// as the rest of the card.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class ClusterProgressBar : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qlonglong completedCount MEMBER completed_ NOTIFY changed)
  Q_PROPERTY(qlonglong inProgressCount MEMBER inProgress_ NOTIFY changed)
  Q_PROPERTY(qlonglong notStartedCount MEMBER notStarted_ NOTIFY changed)
  Q_PROPERTY(QColor trackColor MEMBER track_ NOTIFY changed)
  Q_PROPERTY(QColor completedColor MEMBER completedColor_ NOTIFY changed)
  Q_PROPERTY(QColor inProgressColor MEMBER inProgressColor_ NOTIFY changed)
  Q_PROPERTY(QColor notStartedColor MEMBER notStartedColor_ NOTIFY changed)

 public:
  explicit ClusterProgressBar(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  qlonglong completed_ = 0, inProgress_ = 0, notStarted_ = 0;
  QColor track_, completedColor_, inProgressColor_, notStartedColor_;
};

}  // namespace kivo
