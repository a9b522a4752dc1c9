#pragma once
// The LifeMap widget's own state behind its QML view: the scope in focus and the trail above it
// (kept in step with the canvas's focus stack), the selected node whose card is open and where the
// card goes, loading the graph the canvas needs, and the snapshot handed to the cockpit.
//
// The canvas keeps its own focus stack. Every drill-down reaches this model after the canvas has
// focused the node, and every pop ends with a pop-focus call to the depth the trail implies, so
// the canvas's depth equals the trail's length. A restored snapshot and an "openNode" request
// change the scope without the canvas; they are sent to it once it is ready and the graph has
// loaded: pop to depth 0, then focus each node of the path. The drill-downs the canvas reports for
// those focus calls are recognised by node id and change nothing.
#include <QList>
#include <QJSValue>
#include <QObject>
#include <QPointF>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <functional>
#include <optional>

#include "Environment/HUDSafeInsets.h"
#include "LifeMap/GraphScope.h"
#include "LifeMap/LifeMapCanvasView.h"
#include "Stores/GraphStore.h"

namespace kivo {

// The canvas calls the model makes (the facade's by default; tests record them).
struct LifeMapCanvasCalls {
  std::function<void(qsizetype depth)> popFocus;
  std::function<void(const QString& id)> focusNode;
  std::function<std::optional<SkivLifeMapCameraState>()> camera;
  static LifeMapCanvasCalls facade();
};

// The card's fixed sizes and the placement beside the selection point, in points from the
// container's top-left; y is the point's distance from the top.
namespace detailCard {
inline constexpr double width = 320;
inline constexpr double maxHeight = 420;
inline constexpr double horizontalGap = 28;
inline constexpr double edgeMargin = 18;
}  // namespace detailCard
QPointF detailCardBasePosition(QPointF point, QSizeF container);
// The same kept clear of the HUD corner widgets: where the base place overlaps a corner's room, the
// card moves just past that corner (below or above it first, else beside it) when that place is
// clear of every corner and within the margins; where no such place exists it stays at the base.
QPointF detailCardBasePosition(QPointF point, QSizeF container, const HUDSafeInsets& hud);
// A selection point delivered in renderer pixels (top-left origin) as view points.
QPointF selectionPointFromRendererPixels(QPointF pixels, double devicePixelRatio);

// The snapshot as the cockpit keeps it (a map with a "kind") and back; anything else is none.
QVariant snapshotToVariant(const LifeMapSnapshot& snapshot);
std::optional<LifeMapSnapshot> snapshotFromVariant(const QVariant& value);

class LifeMapViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::GraphScope scope READ scope NOTIFY scopeChanged)
  Q_PROPERTY(QVariantList scopeHistory READ scopeHistoryList NOTIFY scopeChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedKind READ selectedKind NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged)
  Q_PROPERTY(QPointF selectionPoint READ selectionPoint NOTIFY selectionChanged)
  Q_PROPERTY(QPointF dragOffset READ dragOffset NOTIFY dragOffsetChanged)
  Q_PROPERTY(int minimapCaptureTrigger READ minimapCaptureTrigger NOTIFY loaded)
  Q_PROPERTY(bool hasGraphData READ hasGraphData NOTIFY loaded)
  // What the canvas item is bound to: the data (a LifeMapDataRef), the scores by node id and the
  // restored camera (a SkivLifeMapCameraState, undefined when none).
  Q_PROPERTY(QVariant graphData READ graphDataValue NOTIFY loaded)
  Q_PROPERTY(QVariantMap leverageScores READ leverageScoreMap NOTIFY loaded)
  Q_PROPERTY(QVariant restoredCameraState READ restoredCameraValue NOTIFY restoredSnapshotChanged)
  // Set once by the cockpit: the snapshot it kept (a map from snapshotToVariant) and the function
  // that keeps a new one (a JS function, called with one argument).
  Q_PROPERTY(QVariant restoredSnapshot READ restoredSnapshot WRITE setRestoredSnapshot NOTIFY restoredSnapshotChanged)
  Q_PROPERTY(QJSValue saveSnapshot READ saveSnapshotFunction WRITE setSaveSnapshotFunction)

 public:
  using SaveSnapshot = std::function<void(const LifeMapSnapshot&)>;

  // QML: the facade's reads and canvas calls.
  explicit LifeMapViewModel(QObject* parent = nullptr);
  LifeMapViewModel(std::optional<LifeMapSnapshot> restored, SaveSnapshot save, GraphStore::Reads reads,
                   LifeMapCanvasCalls canvas, QObject* parent = nullptr);
  ~LifeMapViewModel() override;

  const GraphScope& scope() const { return scope_; }
  const QList<GraphScope>& scopeHistory() const { return history_; }
  QVariantList scopeHistoryList() const;
  const std::optional<LifeMapSelectedNode>& selectedNode() const { return selected_; }
  bool hasSelection() const { return selected_.has_value(); }
  QString selectedId() const { return selected_ ? selected_->id : QString(); }
  QString selectedKind() const { return selected_ ? selected_->kind : QString(); }
  QString selectedName() const { return selected_ ? selected_->name : QString(); }
  QPointF selectionPoint() const;
  QPointF dragOffset() const { return dragOffset_; }
  int minimapCaptureTrigger() const { return minimapCaptureTrigger_; }
  bool hasGraphData() const { return graphData_ != nullptr; }
  const LifeMapDataRef& graphData() const { return graphData_; }
  const QHash<QString, double>& leverageScores() const { return leverageScores_; }
  const std::optional<SkivLifeMapCameraState>& restoredCameraState() const { return restoredCamera_; }
  QVariant graphDataValue() const;
  QVariantMap leverageScoreMap() const;
  QVariant restoredCameraValue() const;

  QVariant restoredSnapshot() const { return restoredVariant_; }
  void setRestoredSnapshot(const QVariant& value);
  QJSValue saveSnapshotFunction() const;
  void setSaveSnapshotFunction(const QJSValue& function);

  // The canvas focused a scope (a drill-down it reports).
  Q_INVOKABLE void drillDown(const kivo::GraphScope& scope);
  // Back to a scope of the trail (breadcrumb, or a pop the canvas reports).
  Q_INVOKABLE void navigateTo(const kivo::GraphScope& scope);
  // The canvas's selection; a missing text deselects.
  void handleSelectionEvent(const SkivLifeMapSelectionEvent& event);
  // The same from QML: a QVariant holding a SkivLifeMapSelectionEvent (anything else is ignored).
  Q_INVOKABLE void handleSelectionEventValue(const QVariant& event);
  Q_INVOKABLE void selectNode(const QString& id, const QString& kind, const QString& name, double x, double y);
  Q_INVOKABLE void clearSelection();
  // A far end chosen in the card: shown in the same place.
  Q_INVOKABLE void selectLinkedNode(const QString& id, const QString& kind, const QString& name);
  // An "openNode" request: a map of texts holding "id" and "kind" ("name" defaults to the id).
  Q_INVOKABLE void handleOpenNode(const QVariant& object);
  // The canvas is ready for focus calls.
  Q_INVOKABLE void canvasReady();
  // The view came on screen: load the graph and the scores off the GUI thread.
  Q_INVOKABLE void appear();
  // The view left the screen: the snapshot is saved.
  Q_INVOKABLE void disappear();
  // The card: where its centre goes in a container of this size (drag offset included).
  Q_INVOKABLE QPointF cardCenter(double containerWidth, double containerHeight) const;
  // The centre kept clear of the HUD corner widgets' room (the container is the widget area).
  Q_INVOKABLE QPointF cardCenter(double containerWidth, double containerHeight, const kivo::HUDSafeInsets& hud) const;
  Q_INVOKABLE void dragChanged(double dx, double dy);
  Q_INVOKABLE void dragEnded();

  // Waits for a running load (tests).
  void waitForLoads() { loadPool_.waitForDone(); }

 signals:
  void scopeChanged();
  void selectionChanged();
  void dragOffsetChanged();
  void loaded();
  void restoredSnapshotChanged();

 private:
  void restore(const std::optional<LifeMapSnapshot>& snapshot);
  void setScope(QList<GraphScope> history, GraphScope scope);
  void setSelection(std::optional<LifeMapSelectedNode> node, bool resetOffsets);
  void replayIfReady();
  // Reads the graph and the scores for the current appearance.
  void load();

  GraphStore::Reads reads_;
  LifeMapCanvasCalls canvas_;
  SaveSnapshot save_;
  QVariant restoredVariant_;
  QJSValue saveFunction_;
  GraphScope scope_;
  QList<GraphScope> history_;
  std::optional<LifeMapSelectedNode> selected_;
  QPointF dragOffset_;
  QPointF dragAnchor_;
  int minimapCaptureTrigger_ = 0;
  // Shared with the canvas item; made on the load worker (a graph of 100,000 nodes takes a frame
  // to copy), and the one it replaces is released there too.
  LifeMapDataRef graphData_;
  QHash<QString, double> leverageScores_;
  std::optional<SkivLifeMapCameraState> restoredCamera_;
  bool canvasReady_ = false;
  bool dataLoaded_ = false;
  bool replayPending_ = false;
  std::deque<QString> expectedEchoes_;  // node ids of focus calls the canvas has yet to report
  int appearance_ = 0;
  bool shown_ = false;  // between appear() and disappear()
  QThreadPool loadPool_;
};

}  // namespace kivo
