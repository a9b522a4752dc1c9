#pragma once
// The application's one flat, display-ready record of a life-graph node: the six node kinds folded
// into one shape, the kind kept as its lower-case word, every text kept exactly as the core sent it
// (no time is parsed, no colour reformatted), and the status derived from the phase.
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

#include "Models/EntityStatus.h"

namespace kivo {

namespace GlueService {
class Node;
}

class DisplayNode {
 public:
  DisplayNode() = default;
  // Fills the fields by the node's kind.
  explicit DisplayNode(const GlueService::Node& node);
  DisplayNode(QString id, QString name, QString kind, std::optional<QString> description,
              std::optional<QString> colorHex, std::optional<QString> icon, std::optional<int64_t> phase,
              std::optional<QString> occursAt, std::optional<QString> createdAt, std::optional<QString> updatedAt);

  QString id;
  QString name;
  QString kind;
  std::optional<QString> description;
  std::optional<QString> colorHex;
  std::optional<QString> icon;
  std::optional<int64_t> phase;
  std::optional<QString> occursAt;
  std::optional<QString> createdAt;
  std::optional<QString> updatedAt;

  const EntityStatus& status() const { return status_; }

  // The record for views: the ten fields (absent ones left out, the phase as a number) and the
  // status as "statusLabel", "statusColor" (palette name), "statusOpacity".
  QVariantMap toVariantMap() const;
  // The reverse of toVariantMap for the fields (status derived again); none without a text "id".
  static std::optional<DisplayNode> fromVariantMap(const QVariantMap& map);

 private:
  EntityStatus status_;
};

}  // namespace kivo
