#pragma once
// The timeline strip for QML: one row per node worth building (those near the visible range), with
// its place on the strip and the cards it shows, over the layout caches of TimelineLayoutState. The
// view reports what it shows (its width, the visible range, each node's rendered width) and passes
// clicks back; the model routes a click to exactly one of three callbacks. Rows keep their identity
// by node id, so a node's view (and its hover) survives scrolling, repacks and rebuilds.
#include <QAbstractListModel>
#include <QDateTime>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include "Timeline/TimelineLayoutState.h"
#include "Timeline/TimelineNodeItems.h"

namespace kivo::timeline {

class TimelineStripModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY geometryChanged)
  Q_PROPERTY(double todayX READ todayX NOTIFY geometryChanged)
  Q_PROPERTY(double contentWidth READ contentWidth NOTIFY geometryChanged)
  Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectedIdChanged)
  // Follows the application's move and entry services, and opens their overlays on a click.
  Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
  // Positions move smoothly only across a data rebuild, not after a width measurement.
  Q_PROPERTY(bool animatesPositions READ animatesPositions NOTIFY layoutApplied)
  // Grows once per model when it first appears: the view scrolls to today.
  Q_PROPERTY(int initialCenterRequest READ initialCenterRequest NOTIFY initialCenterRequestChanged)
  Q_PROPERTY(int count READ rowCountValue NOTIFY layoutApplied)

 public:
  enum Role {
    NodeIdRole = Qt::UserRole + 1,
    KindRole,
    LabelRole,
    CenterXRole,
    CardsBelowRole,
    ColorNameRole,
    HiddenCountRole,
    CardsRole,
  };

  struct Callbacks {
    std::function<void(const Move&)> onSelectPending;
    std::function<void(const Move&)> onSelectResolved;
    std::function<void(const TimelineEntry&)> onSelectEntry;
  };

  // The system's zone and locale and the wall clock.
  explicit TimelineStripModel(QObject* parent = nullptr);
  TimelineStripModel(TimelineLayoutEngine engine, QLocale locale, TimelineLayoutState::Clock clock,
                     QObject* parent = nullptr);
  ~TimelineStripModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  double viewWidth() const { return viewWidth_; }
  void setViewWidth(double width);
  double todayX() const;
  double contentWidth() const;
  QString selectedId() const { return selectedId_; }
  void setSelectedId(const QString& id);
  bool live() const { return live_; }
  void setLive(bool live);
  bool animatesPositions() const { return animatesPositions_; }
  int initialCenterRequest() const { return initialCenterRequest_; }
  int rowCountValue() const { return int(rows_.size()); }

  void setInputs(std::vector<Move> resolvedMoves, std::vector<Move> pendingMoves, QList<TimelineEntry> entries);
  void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
  const TimelineLayoutState& layoutState() const { return *state_; }

  // The same from QML: moves as `moveFromVariant` reads them, entries as TimelineEntry maps.
  Q_INVOKABLE void setInputs(const QVariantList& resolvedMoves, const QVariantList& pendingMoves,
                             const QVariantList& entries);
  // A fixed clock, zone and locale (previews and tests); the layout is rebuilt in them.
  Q_INVOKABLE void pin(const QDateTime& now, const QString& zoneId, const QString& localeName);
  // The visible span of the content, in content coordinates.
  Q_INVOKABLE void setVisibleRange(double lower, double upper);
  Q_INVOKABLE void reportWidth(const QString& nodeId, double width);
  // A click on any card of the node: opens one item through one callback (see pickNode).
  Q_INVOKABLE void pick(const QString& nodeId);
  // The view came on screen: the first time, the scroll to today is requested after this turn.
  Q_INVOKABLE void appeared();

 signals:
  void geometryChanged();
  void selectedIdChanged();
  void liveChanged();
  void layoutApplied();
  void initialCenterRequestChanged();
  // Every routed click: "pending", "resolved" or "entry", and the item's id.
  void picked(const QString& route, const QString& itemId);

 private:
  struct Row {
    LayoutNode node;
    bool past = false;
  };
  void rebuildState(TimelineLayoutEngine engine, TimelineLayoutState::Clock clock);
  void readServices();
  void readSelection();
  void syncRows(bool refreshKept);
  void applyRows(bool refreshKept);
  std::vector<Row> windowedRows() const;
  QVariantList cards(const Row& row) const;

  std::unique_ptr<TimelineLayoutState> state_;
  QLocale locale_;
  DateFormatter clockFormatter_;
  TimelineLayoutState::Clock clock_;
  std::vector<Row> rows_;
  std::optional<std::pair<double, double>> visibleRange_;
  double viewWidth_ = 0;
  QString selectedId_;
  bool live_ = false;
  bool animatesPositions_ = false;
  bool didInitialCenter_ = false;
  // A sync is running; another was asked for meanwhile; a kept row's change is still to be told;
  // the widths node views reported meanwhile.
  bool syncing_ = false;
  bool resyncPending_ = false;
  bool refreshPending_ = false;
  WidthMap reportedWidths_;
  int initialCenterRequest_ = 0;
  Callbacks callbacks_;
  QList<QMetaObject::Connection> serviceConnections_;
};

}  // namespace kivo::timeline
