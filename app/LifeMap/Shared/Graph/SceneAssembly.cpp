/*
 * Turns graph data and computed positions into a plan of regions, nodes and edges to draw. The
 * scope first narrows the node ids, then nodes without a position drop out, and edges are taken
 * last because they depend on which nodes remained. Item builders copy the record fields that suit
 * each node kind or edge label and leave the other hints at their defaults.
 */
#include "LifeMap/Shared/Graph/SceneAssembly.h"

namespace kivo::graphmode {

namespace {

// An absent value stays absent, while an empty string stays a present, empty text.
std::optional<QString> text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return QString::fromStdString(*value);
}

}  // namespace

// A focused scope shows the focus and its direct neighbours, whichever way the edge points. With
// edges a-b and b-c, focus a shows a and b but not c.
std::unordered_set<std::string> DefaultGraphSceneAssembler::visibleEntityIds(const GraphScope& scope,
                                                                               const GlueService::LifeMapData& data) {
  std::unordered_set<std::string> all;
  all.reserve(data.nodes.size());
  for (const auto& node : data.nodes) all.insert(node.id());
  if (scope.isGlobal()) return all;
  const std::string focus = scope.id().toStdString();
  std::unordered_set<std::string> around{focus};
  for (const auto& edge : data.edges) {
    if (edge.from_id() == focus) around.insert(edge.to_id());
    if (edge.to_id() == focus) around.insert(edge.from_id());
  }
  // Edges, and the focus itself, can name ids that have no node; those go. If nothing is left, the
  // whole graph is shown rather than an empty scene.
  std::erase_if(around, [&](const std::string& id) { return !all.contains(id); });
  return around.empty() ? all : around;
}

GraphScenePlan::NodeItem DefaultGraphSceneAssembler::nodeItem(const GlueService::Node& node, QPointF position,
                                                              const LeverageScores& leverageScores) {
  using K = GlueService::NodeKind;
  GraphScenePlan::NodeItem item;
  item.id = QString::fromStdString(node.id());
  item.nodeType = nodeTypeFromKind(node.kindValue());
  item.position = position;
  item.displayName = QString::fromStdString(node.name());
  const K kind = node.kindValue();
  // Only an action that has a phase gets a status from it; other nodes keep the item's default
  // status.
  if (kind == K::action && node.phase()) item.status = EntityStatus::fromPhase(*node.phase());
  auto& m = item.metadata;
  // Scores are looked up by the plain id, without the type prefix that position keys carry. A
  // missing score leaves the hint empty.
  if (auto score = leverageScores.constFind(item.id); score != leverageScores.constEnd()) m.leverageScore = *score;
  m.nodeKind = kind;
  m.nodeDescription = text(node.description());
  if (kind == K::action) m.phase = node.phase();
  if (kind == K::category) {
    m.categoryColor = text(node.color());
    m.icon = text(node.icon());
  }
  if (kind == K::event) m.occursAt = text(node.occurs_at());
  return item;
}

GraphScenePlan::EdgeItem DefaultGraphSceneAssembler::edgeItem(const GlueService::Edge& edge) {
  using L = GlueService::EdgeLabel;
  GraphScenePlan::EdgeItem item;
  item.id = QString::fromStdString(edge.id());
  item.fromNodeId = QString::fromStdString(edge.from_id());
  item.toNodeId = QString::fromStdString(edge.to_id());
  const L label = edge.labelValue();
  // The cast goes by number, so EdgeRenderType and EdgeLabel must list their values in the same
  // order.
  item.edgeType = static_cast<EdgeRenderType>(label);
  auto& m = item.metadata;
  m.isHierarchical = label == L::has;
  if (label == L::impacts) {
    // Both limits are strict: 1.2 is critical but not animated, 1.25 is still not animated, and
    // 1.3 is both. A missing weight counts as 0, which also sets the strength to 0 instead of its
    // default 1.0.
    const double weight = edge.weight().value_or(0);
    m.strength = weight;
    m.isCritical = weight > 1.0;
    m.isAnimated = weight > 1.25;
    m.weight = weight;
  }
  if (label == L::needs) {
    m.met = edge.met();
    // An unknown met flag shows as blocked, although the met hint itself stays empty.
    m.status = EntityStatus(edge.met().value_or(false) ? EntityStatus::Case::completed : EntityStatus::Case::blocked);
  }
  m.edgeId = item.id;
  m.label = label;
  if (label == L::dynamic) m.edgeDescription = text(edge.description());
  return item;
}

GraphScenePlan DefaultGraphSceneAssembler::assemble(const GlueService::LifeMapData& data, const GraphScope& scope,
                                                    const PositionGraph& positionGraph,
                                                    const std::map<QString, Region>& regions,
                                                    const LeverageScores& leverageScores, LifeMapRenderer&) {
  const auto positions = positionGraph.flattenedPositions();
  const auto visible = visibleEntityIds(scope, data);
  GraphScenePlan plan;
  plan.scope = scope;
  plan.regions.reserve(regions.size());
  // Regions are not filtered by scope. One whose parent has no position stays in the plan, with an
  // empty position.
  for (const auto& [key, region] : regions) {
    auto at = positions.find(region.parentKey);
    plan.regions.push_back({key, region, at == positions.end() ? std::nullopt : std::optional(at->second), key});
  }
  std::unordered_set<std::string> placed;
  for (const auto& node : data.nodes) {
    if (!visible.contains(node.id())) continue;
    const QString id = QString::fromStdString(node.id());
    // Positions are filed under type and id together, so a node placed under another type's key is
    // not found and is skipped.
    auto at = positions.find(positionKey(nodeTypeFromKind(node.kindValue()), id));
    if (at == positions.end()) continue;
    plan.nodes.push_back(nodeItem(node, at->second, leverageScores));
    // Records the nodes really planned, so that an edge is added only when both of its ends are in
    // the scene.
    placed.insert(node.id());
  }
  for (const auto& edge : data.edges)
    if (placed.contains(edge.from_id()) && placed.contains(edge.to_id())) plan.edges.push_back(edgeItem(edge));
  return plan;
}

}  // namespace kivo::graphmode
