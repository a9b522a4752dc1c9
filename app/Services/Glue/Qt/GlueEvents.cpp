/*
 * Turns core events into notifications on the GUI thread. The callback copies the name and payload
 * and queues them to the application object; deliver then looks the name up in the table and posts
 * the matching notification. An atomic flag is tested both before queuing and at delivery, so
 * closing the hub also stops events already in the queue.
 */
#include "Services/Glue/Qt/GlueEvents.h"

#include <QCoreApplication>
#include <QVariant>
#include <atomic>
#include <string>

#include "Notifications/Notifications.h"
#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {
namespace {

// Starts closed, so nothing passes before registerEventCallback.
std::atomic<bool> hubOpen{false};

const EventRoute kTable[] = {
    {"node_created", notification::kivoNodeCreated},
    {"node_updated", notification::kivoNodeUpdated},
    {"node_deleted", notification::kivoNodeDeleted},
    {"edge_added", notification::kivoEdgeAdded},
    {"edge_resolved", notification::kivoEdgeResolved},
    {"edge_fulfilled", notification::kivoEdgeFulfilled},
    {"edge_deleted", notification::kivoEdgeDeleted},
    {"log_added", notification::kivoLogAdded},
    {"agent_status_changed", notification::kivoAgentStatusChanged},
    {"move_created", notification::kivoMoveCreated},
    {"move_resolved", notification::kivoMoveResolved},
    {"move_deleted", notification::kivoMoveDeleted},
    {"entry_created", notification::kivoEntryCreated},
    {"entry_updated", notification::kivoEntryUpdated},
    {"entry_deleted", notification::kivoEntryDeleted},
    {"mcp_sign_in_started", notification::kivoMcpSignInStarted},
    {"mcp_sign_in_ended", notification::kivoMcpSignInEnded},
};

void deliver(const std::string& name, const QString& payload) {
  // Tested again because the hub may have closed while the event waited in the queue.
  if (!hubOpen.load(std::memory_order_acquire)) return;
  log("Event received: " + name);
  for (const EventRoute& route : kTable) {
    if (name == route.event) {
      NotificationCenter::defaultCenter()->post(route.notification, QVariant(payload));
      return;
    }
  }
  log("Unknown event type: " + name);
}

}  // namespace

std::span<const EventRoute> eventTable() { return kTable; }

void registerEventCallback() {
  // Opened before the callback is registered; in the other order, an event arriving in between
  // would be dropped.
  hubOpen.store(true, std::memory_order_release);
  glue_register_event_callback(&glueEventCallback);
  log("Event callback registered");
}

// Leaves the hub open, so events already queued are still delivered; shutdownEventHub is what
// discards them.
void unregisterEventCallback() {
  glue_unregister_event_callback();
  log("Event callback unregistered");
}

void shutdownEventHub() { hubOpen.store(false, std::memory_order_release); }

void glueEventCallback(const char* eventTypePtr, const char* payloadPtr) noexcept {
  if (eventTypePtr == nullptr || payloadPtr == nullptr) return;
  if (!hubOpen.load(std::memory_order_acquire)) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  try {
    // Copied before returning, as the queued call runs later and must not depend on the core's
    // pointers.
    std::string name(eventTypePtr);
    QString payload = QString::fromUtf8(payloadPtr);
    QMetaObject::invokeMethod(
        app, [name = std::move(name), payload = std::move(payload)] { deliver(name, payload); }, Qt::QueuedConnection);
  } catch (...) {
    // Out of memory while copying: the event is lost, the core's thread goes on.
  }
}

}  // namespace kivo::GlueService
