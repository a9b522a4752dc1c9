#pragma once
// The move service as the cockpit reads it: the console's MOVES dial counts its pending moves, and
// the timeline's corner picture is taken again when its inbound moves change.
#include "Cockpit/WidgetSnapshotCoordinator.h"
#include "Console/ConsoleStores.h"

namespace kivo {

class MoveService;

// `changed` follows every change of the service's pending count.
class PendingMoveCount final : public console::PendingMoveSource {
  Q_OBJECT
 public:
  // Parented to `service`, so it lives as long as the service does.
  explicit PendingMoveCount(MoveService& service);
  int pendingCount() const override;

 private:
  MoveService& service_;
};

// `inboundMovesChanged` follows every change of the inbound list (loaded, created, resolved or
// deleted moves).
class InboundMoveChanges final : public cockpit::InboundMoveSource {
  Q_OBJECT
 public:
  explicit InboundMoveChanges(MoveService& service);
};

}  // namespace kivo
