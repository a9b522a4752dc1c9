#pragma once
// The controller of the graph-mode LifeMap: takes a stream of inputs (graph data, leverage scores,
// scope, canvas bounds, visible rectangle), lays the graph out once per scope, assembles a scene
// plan, lets the layer runtime reconcile it, and answers with navigation actions. Pointer events
// drag nodes (with their descendants) and drill down on double clicks.
#include <QPointF>
#include <QRectF>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "LifeMap/GraphScope.h"
#include "LifeMap/Shared/Graph/GraphLayerRuntime.h"
#include "LifeMap/Shared/Graph/SceneAssembly.h"

class QQuickItem;

namespace kivo::graphmode {

struct LifeMapModeInput {
  std::shared_ptr<const GlueService::LifeMapData> graphData;  // none while not loaded
  LeverageScores leverageScores;
  GraphScope scope;
  QRectF canvasBounds;
  QRectF viewport;
};

struct DrillDown {
  GraphScope scope;
  bool operator==(const DrillDown&) const = default;
};
struct OpenNode {
  QString id;
  QString kind;
  QString name;
  bool operator==(const OpenNode&) const = default;
};
struct CenterViewport {
  QPointF point;
  bool operator==(const CenterViewport&) const = default;
};
using LifeMapModeAction = std::variant<DrillDown, OpenNode, CenterViewport>;

struct LifeMapModeInteractionResult {
  bool consumed = false;
  std::vector<LifeMapModeAction> actions;
  static LifeMapModeInteractionResult ignored() { return {}; }
  bool operator==(const LifeMapModeInteractionResult&) const = default;
};

struct LifeMapPointerPhase {
  enum Kind { down, dragged, up, cancelled };
  Kind kind = down;
  int clickCount = 0;  // of a down
  static LifeMapPointerPhase pressed(int clickCount) { return {down, clickCount}; }
};

struct LifeMapPointerEvent {
  LifeMapPointerPhase phase;
  QPointF location;  // canvas coordinates, those of the position graph
  Qt::KeyboardModifiers modifiers;
};

struct LifeMapModeSurface {
  QQuickItem* view = nullptr;  // its size is the bounds of the mounted tree
  std::shared_ptr<Layer> rootLayer;
};

class LifeMapGraphModePipeline {
 public:
  static constexpr double kContentMargin = 150;

  LifeMapGraphModePipeline(std::shared_ptr<LifeMapLayoutAlgorithm> layoutAlgorithm,
                           std::shared_ptr<LifeMapRenderer> renderer,
                           std::shared_ptr<GraphSceneAssembler> sceneAssembler = nullptr);

  // A mounted surface is unmounted first.
  void mount(const LifeMapModeSurface& surface);
  void unmount();
  std::vector<LifeMapModeAction> render(const LifeMapModeInput& input);
  void viewportDidChange(const QRectF& viewport) { runtime_.updateViewport(viewport); }
  LifeMapModeInteractionResult handlePointer(const LifeMapPointerEvent& event);
  // The positions' box with a 150-point margin, kept inside the canvas (origin raised to 0, size
  // lowered to the canvas's); none without positions.
  std::optional<QRectF> contentBounds() const;

  GraphLayerRuntime& runtime() { return runtime_; }
  const PositionGraph& positionGraph() const { return positionGraph_; }
  const std::map<QString, Region>& regions() const { return regions_; }
  const std::optional<QString>& draggingNodeId() const { return draggingNodeId_; }
  const std::optional<LifeMapModeSurface>& surface() const { return surface_; }
  const std::optional<LifeMapModeInput>& currentInput() const { return currentInput_; }

 private:
  LifeMapModeInteractionResult handlePointerDown(QPointF point, int clickCount);
  LifeMapModeInteractionResult handlePointerDragged(QPointF point);
  std::vector<LifeMapModeAction> actionsForDoubleClick(const LifeMapHit& hit) const;
  static std::optional<QString> keyForEntity(const QString& id, const GlueService::LifeMapData& data);
  static QRectF viewBounds(const LifeMapModeSurface& surface);

  std::shared_ptr<LifeMapLayoutAlgorithm> layoutAlgorithm_;
  std::shared_ptr<LifeMapRenderer> renderer_;
  std::shared_ptr<GraphSceneAssembler> sceneAssembler_;
  GraphLayerRuntime runtime_;
  std::optional<LifeMapModeSurface> surface_;
  std::optional<LifeMapModeInput> currentInput_;
  PositionGraph positionGraph_;
  std::map<QString, Region> regions_;
  std::optional<GraphScope> pendingCenterScope_;
  std::optional<QString> draggingNodeId_;
  QPointF dragNodeOffset_;
};

}  // namespace kivo::graphmode
