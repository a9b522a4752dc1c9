#pragma once
// Turns one snapshot of the life graph, a scope and the laid-out positions into the scene plan the
// layer runtime reconciles: regions, the nodes the scope shows at their absolute points with their
// status and render hints, the edges between shown nodes, and tethers.
#include <QHash>
#include <QPointF>
#include <QString>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "LifeMap/GraphScope.h"
#include "LifeMap/Shared/Graph/LayoutRecords.h"
#include "LifeMap/Shared/Graph/RenderMetadata.h"
#include "Models/EntityStatus.h"
#include "Services/Glue/Core/GraphRecords.h"

namespace kivo::graphmode {

using LeverageScores = QHash<QString, double>;

struct GraphScenePlan {
  struct RegionItem {
    QString id;
    Region region;
    std::optional<QPointF> position;  // the parent node's absolute position
    QString regionName;
  };
  struct NodeItem {
    QString id;
    LifeMapNodeType nodeType = LifeMapNodeType::action;
    QPointF position;
    QString displayName;
    EntityStatus status{EntityStatus::Case::active};
    NodeRenderMetadata metadata;
  };
  struct EdgeItem {
    QString id;
    QString fromNodeId;
    QString toNodeId;
    EdgeRenderType edgeType = EdgeRenderType::linked;
    EdgeRenderMetadata metadata;
  };
  struct TetherItem {
    QString id;
    QString fromNodeId;
    QString toNodeId;
    TetherType tetherType = TetherType::entryToNode;
  };

  GraphScope scope;
  std::vector<RegionItem> regions;
  std::vector<NodeItem> nodes;
  std::vector<EdgeItem> edges;
  std::vector<TetherItem> tethers;
};

class GraphSceneAssembler {
 public:
  virtual ~GraphSceneAssembler() = default;
  virtual GraphScenePlan assemble(const GlueService::LifeMapData& data, const GraphScope& scope,
                                  const PositionGraph& positionGraph, const std::map<QString, Region>& regions,
                                  const LeverageScores& leverageScores, LifeMapRenderer& renderer) = 0;
};

// Regions in key order, nodes and edges in the data's order, no tethers; the renderer is not
// consulted.
class DefaultGraphSceneAssembler : public GraphSceneAssembler {
 public:
  GraphScenePlan assemble(const GlueService::LifeMapData& data, const GraphScope& scope,
                          const PositionGraph& positionGraph, const std::map<QString, Region>& regions,
                          const LeverageScores& leverageScores, LifeMapRenderer& renderer) override;

  // Every node for the global scope; for a node scope the node and its one-hop neighbours by any
  // edge, or every node when none of those is in the data.
  static std::unordered_set<std::string> visibleEntityIds(const GraphScope& scope, const GlueService::LifeMapData& data);
  static GraphScenePlan::NodeItem nodeItem(const GlueService::Node& node, QPointF position,
                                           const LeverageScores& leverageScores);
  static GraphScenePlan::EdgeItem edgeItem(const GlueService::Edge& edge);
};

}  // namespace kivo::graphmode
