/*
 * Converts node types to and from text keys and stores node positions as roots plus offsets from
 * parents. The position graph keeps children twice, by key and by parent: upward walks use the
 * first map, downward walks the second, so every change must reach both. Parent chains may loop or
 * lead nowhere, and each walk has its own way to stop, by a step limit or by remembering visited
 * keys.
 */
#include "LifeMap/Shared/Graph/LayoutRecords.h"

#include <unordered_set>

namespace kivo::graphmode {

// nodeTypeFromRaw() searches this list, so a type left out of it could not be read back from its
// text.
const std::array<LifeMapNodeType, 7>& allNodeTypes() {
  static const std::array<LifeMapNodeType, 7> all{LifeMapNodeType::category,  LifeMapNodeType::action,
                                                  LifeMapNodeType::entity,    LifeMapNodeType::event,
                                                  LifeMapNodeType::condition, LifeMapNodeType::concept_,
                                                  LifeMapNodeType::entry};
  return all;
}

QString rawValue(LifeMapNodeType type) {
  switch (type) {
    case LifeMapNodeType::category: return QStringLiteral("category");
    case LifeMapNodeType::action: return QStringLiteral("action");
    case LifeMapNodeType::entity: return QStringLiteral("entity");
    case LifeMapNodeType::event: return QStringLiteral("event");
    case LifeMapNodeType::condition: return QStringLiteral("condition");
    // The trailing underscore exists only in C++, where concept is a keyword; the text form goes
    // without it.
    case LifeMapNodeType::concept_: return QStringLiteral("concept");
    case LifeMapNodeType::entry: return QStringLiteral("entry");
  }
  return {};
}

std::optional<LifeMapNodeType> nodeTypeFromRaw(const QString& text) {
  for (auto type : allNodeTypes())
    if (rawValue(type) == text) return type;
  return std::nullopt;
}

LifeMapNodeType nodeTypeFromKind(GlueService::NodeKind kind) {
  using K = GlueService::NodeKind;
  switch (kind) {
    case K::action: return LifeMapNodeType::action;
    case K::category: return LifeMapNodeType::category;
    case K::entity: return LifeMapNodeType::entity;
    case K::event: return LifeMapNodeType::event;
    case K::condition: return LifeMapNodeType::condition;
    case K::concept_: return LifeMapNodeType::concept_;
  }
  return LifeMapNodeType::action;
}

QString positionKey(LifeMapNodeType type, const QString& id) { return rawValue(type) + QLatin1Char(':') + id; }

// "action:a:1" gives "a:1", since only the first colon splits. "abc" comes back whole, "action:"
// gives "action", and a lone ":" stays ":".
QString idOfKey(const QString& key) {
  const auto colon = key.indexOf(QLatin1Char(':'));
  if (colon < 0) return key;
  QString id = key.mid(colon + 1);
  if (!id.isEmpty()) return id;
  // Only the part before the colon is left (a key ending in its colon).
  return colon > 0 ? key.left(colon) : key;
}

void PositionGraph::addChild(const QString& key, const QString& parent, QPointF offset) {
  auto it = children_.find(key);
  // A child that changes parent must leave the old parent's index, or downward walks would still
  // find it there. With the same parent, the assignments below simply overwrite the offset.
  if (it != children_.end() && it->second.parent != parent) {
    auto siblings = childrenByParent_.find(it->second.parent);
    if (siblings != childrenByParent_.end()) {
      siblings->second.erase(key);
      if (siblings->second.empty()) childrenByParent_.erase(siblings);
    }
  }
  children_[key] = {parent, offset};
  childrenByParent_[parent][key] = offset;
}

// Climbs from the key to the first root, adding offsets. With root r at (100, 50), a at offset
// (10, 0) from r and b at (0, 5) from a, b resolves to (110, 55).
std::optional<QPointF> PositionGraph::absolutePosition(const QString& key) const {
  QPointF sum;
  const QString* current = &key;
  // A chain longer than the number of children has looped.
  for (size_t steps = 0; steps <= children_.size(); ++steps) {
    // The root test comes first, so a key that is both root and child answers with its root point
    // here, whereas flattenedPositions() prefers the place given by its parent.
    if (auto root = roots_.find(*current); root != roots_.end()) return root->second + sum;
    auto child = children_.find(*current);
    if (child == children_.end()) return std::nullopt;
    sum += child->second.offset;
    current = &child->second.parent;
  }
  return std::nullopt;
}

void PositionGraph::move(const QString& key, QPointF point) {
  if (auto root = roots_.find(key); root != roots_.end()) {
    root->second = point;
    return;
  }
  auto child = children_.find(key);
  if (child == children_.end()) return;
  if (auto parent = absolutePosition(child->second.parent)) {
    // With the parent at (100, 50), moving to (130, 40) stores the offset (30, -10). Keys below
    // keep their own offsets and so travel along.
    child->second.offset = point - *parent;
    childrenByParent_[child->second.parent][key] = child->second.offset;
  }
}

std::unordered_map<QString, QPointF> PositionGraph::flattenedPositions() const {
  std::unordered_map<QString, QPointF> result;
  result.reserve(roots_.size() + children_.size());
  std::vector<QString> stack;
  // Places the children below `key` (already placed), depth first; placed keys are not revisited.
  auto placeBelow = [&](const QString& key) {
    stack.push_back(key);
    while (!stack.empty()) {
      // Taken out before the pop, which destroys the stack's element.
      const QString parent = std::move(stack.back());
      stack.pop_back();
      auto kids = childrenByParent_.find(parent);
      if (kids == childrenByParent_.end()) continue;
      // The lookup cannot fail, because a key is pushed only once it has a point in the result.
      const QPointF base = result.at(parent);
      for (const auto& [kid, offset] : kids->second)
        if (result.try_emplace(kid, base + offset).second) stack.push_back(kid);
    }
  };
  // Roots that are not children first; a root that is also a child is placed through its parent.
  for (const auto& [key, point] : roots_) {
    if (children_.contains(key)) continue;
    result.emplace(key, point);
    placeBelow(key);
  }
  // Roots that are also children but whose chain never reaches a plain root keep their own point.
  for (const auto& [key, point] : roots_) {
    // Example: a is a root and also a child of b, while b is a child of a. The first pass skips a;
    // here a takes its own point, b is placed from it, and the walk stops on meeting a again.
    if (result.contains(key)) continue;
    result.emplace(key, point);
    placeBelow(key);
  }
  return result;
}

std::vector<QString> PositionGraph::descendants(const QString& key) const {
  std::vector<QString> out;
  // Seeding with the key itself keeps a loop that leads back to it from listing it.
  std::unordered_set<QString> seen{key};
  // Each frame: a parent's children still to visit.
  using Siblings = std::map<QString, QPointF>::const_iterator;
  std::vector<std::pair<Siblings, Siblings>> stack;
  auto push = [&](const QString& parent) {
    auto kids = childrenByParent_.find(parent);
    if (kids != childrenByParent_.end()) stack.emplace_back(kids->second.begin(), kids->second.end());
  };
  push(key);
  while (!stack.empty()) {
    auto& [it, end] = stack.back();
    if (it == end) {
      stack.pop_back();
      continue;
    }
    // The iterator advances before push(), which may reallocate the stack and invalidate the
    // references into it. The kid reference stays valid because it points into the index map.
    const QString& kid = (it++)->first;
    if (!seen.insert(kid).second) continue;
    out.push_back(kid);
    push(kid);
  }
  return out;
}

}  // namespace kivo::graphmode
