#pragma once
// What every part behind PartyState shares: the store it belongs to (its published state, its
// signals and the other parts, reached as the store's friend), the text conversions at the core's
// edge, and the key of a seat's private thread. A part is a member of the store, made and gone
// with it; only the store and the other parts call it.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/Conversations.h"

namespace kivo {

class PartyState;

class PartyStatePart {
 public:
  explicit PartyStatePart(PartyState& store) : store_(store) {}
  PartyStatePart(const PartyStatePart&) = delete;
  PartyStatePart& operator=(const PartyStatePart&) = delete;

 protected:
  using Participant = GlueService::ConversationParticipant;

  ~PartyStatePart() = default;

  static QString qs(const std::string& s) { return QString::fromStdString(s); }
  static std::string ss(const QString& s) { return s.toStdString(); }
  static std::string lastErrorText();
  // A failed core call is one "[PartyState] " line.
  static void log(const QString& text);
  // A seat's private thread is a workspace of the session titled with this and the seat's key; its
  // live rows are keyed the same way.
  static constexpr const char* kPrivatePrefix = "private:";
  static QString privateLiveKey(const std::string& seatKey) { return QLatin1String(kPrivatePrefix) + qs(seatKey); }
  // The self participant of a conversation's participants.
  static std::optional<std::string> selfIn(const std::vector<Participant>& participants);

  PartyState& store_;
};

}  // namespace kivo
