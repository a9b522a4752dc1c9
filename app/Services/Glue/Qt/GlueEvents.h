#pragma once
// The application's side of the core's event channel: the C callback copies each event and hops
// to the GUI thread, where it becomes a notification of the default centre with the payload JSON
// text as its object. Stores observe those notifications and reload.
#include <QString>
#include <span>

namespace kivo {

namespace notification {
inline const QString kivoNodeCreated = QStringLiteral("kivoNodeCreated");
inline const QString kivoNodeUpdated = QStringLiteral("kivoNodeUpdated");
inline const QString kivoNodeDeleted = QStringLiteral("kivoNodeDeleted");
inline const QString kivoEdgeAdded = QStringLiteral("kivoEdgeAdded");
inline const QString kivoEdgeResolved = QStringLiteral("kivoEdgeResolved");
inline const QString kivoEdgeFulfilled = QStringLiteral("kivoEdgeFulfilled");
inline const QString kivoEdgeDeleted = QStringLiteral("kivoEdgeDeleted");
inline const QString kivoLogAdded = QStringLiteral("kivoLogAdded");
inline const QString kivoAgentStatusChanged = QStringLiteral("kivoAgentStatusChanged");
inline const QString kivoMoveCreated = QStringLiteral("kivoMoveCreated");
inline const QString kivoMoveResolved = QStringLiteral("kivoMoveResolved");
inline const QString kivoMoveDeleted = QStringLiteral("kivoMoveDeleted");
inline const QString kivoEntryCreated = QStringLiteral("kivoEntryCreated");
inline const QString kivoEntryUpdated = QStringLiteral("kivoEntryUpdated");
inline const QString kivoEntryDeleted = QStringLiteral("kivoEntryDeleted");
inline const QString kivoMcpSignInStarted = QStringLiteral("kivoMcpSignInStarted");
inline const QString kivoMcpSignInEnded = QStringLiteral("kivoMcpSignInEnded");
// The notifications of a change to the graph's nodes or edges, which stores of graph reads follow.
inline const QString* const graphChanges[] = {&kivoNodeCreated, &kivoNodeUpdated,   &kivoNodeDeleted,  &kivoEdgeAdded,
                                              &kivoEdgeResolved, &kivoEdgeFulfilled, &kivoEdgeDeleted};
}  // namespace notification

namespace GlueService {

// One row of the event table: the core's event name and the notification posted for it.
struct EventRoute {
  const char* event;
  const QString& notification;
};
// The table, matched exactly (letter case included) in this order.
std::span<const EventRoute> eventTable();

// Stores glueEventCallback in the core's event slot and opens the hub; prints "[GlueService]
// Event callback registered".
void registerEventCallback();
// Empties the core's slot; prints "[GlueService] Event callback unregistered".
void unregisterEventCallback();
// Closes the hub: events the core still delivers, and those already on their way to the GUI
// thread, are dropped. registerEventCallback opens it again.
void shutdownEventHub();

// The C callback. Never blocks and touches no application state: a NULL name or payload is
// dropped; otherwise both texts are copied and handed to the GUI thread, always through its event
// queue (also when called on the GUI thread, so the notification comes after the callback has
// returned). There it prints "[GlueService] Event received: <name>" and posts the table's
// notification, or prints "[GlueService] Unknown event type: <name>".
void glueEventCallback(const char* eventTypePtr, const char* payloadPtr) noexcept;

}  // namespace GlueService
}  // namespace kivo
