#include "Services/Moves/MoveSources.h"

#include "Services/Moves/MoveService.h"

namespace kivo {

PendingMoveCount::PendingMoveCount(MoveService& service) : console::PendingMoveSource(&service), service_(service) {
  connect(&service, &MoveService::pendingCountChanged, this, &console::PendingMoveSource::changed);
}

int PendingMoveCount::pendingCount() const { return service_.pendingCount(); }

InboundMoveChanges::InboundMoveChanges(MoveService& service) : cockpit::InboundMoveSource(&service) {
  // The list model is replaced as a whole whenever its moves differ.
  connect(service.inboundModel(), &QAbstractItemModel::modelReset, this, &cockpit::InboundMoveSource::inboundMovesChanged);
}

}  // namespace kivo
