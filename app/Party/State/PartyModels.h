#pragma once
// The party's value types: the window's mode, a seat, a session and one conversation item as the
// views show it. They are built from the facade's records, never written back, and never change
// after creation: a message with other attachments or reactions is a new value.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/Reactions.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo {

// A time text of the core (RFC 3339, with or without a fraction, "Z" or an offset); text that does
// not read gives the time of the call, so a damaged row still shows, at the end of the list.
QDateTime parsePartyTime(std::string_view text);

// What the party window shows: the current session, or the private thread with one seat.
class PartyMode {
  Q_GADGET
  QML_VALUE_TYPE(partyMode)
  Q_PROPERTY(bool isPrivate READ isPrivate CONSTANT)
  Q_PROPERTY(QString participantKey READ participantKey CONSTANT)

 public:
  PartyMode() = default;  // the party
  static PartyMode party() { return {}; }
  static PartyMode privateThread(GlueService::ConversationParticipant participant);

  bool isPrivate() const { return participant_.has_value(); }
  const std::optional<GlueService::ConversationParticipant>& participant() const { return participant_; }
  // The seat's cache key; empty for the party.
  QString participantKey() const;
  // Two private threads are the same when they are with the same seat (participant and role),
  // whatever else their records say.
  bool operator==(const PartyMode& other) const;

 private:
  std::optional<GlueService::ConversationParticipant> participant_;
};

class PartySeat {
  Q_GADGET
  QML_VALUE_TYPE(partySeat)
  Q_PROPERTY(QString id READ participantId CONSTANT)
  Q_PROPERTY(QString participantId READ participantId CONSTANT)
  Q_PROPERTY(kivo::AgentConfig agent READ agent CONSTANT)
  Q_PROPERTY(QString displayName READ displayName CONSTANT)

 public:
  PartySeat() = default;
  PartySeat(QString participantId, AgentConfig agent, QString displayName)
      : participantId_(std::move(participantId)), agent_(std::move(agent)), displayName_(std::move(displayName)) {}

  const QString& participantId() const { return participantId_; }
  const AgentConfig& agent() const { return agent_; }
  const QString& displayName() const { return displayName_; }

 private:
  QString participantId_;
  AgentConfig agent_;
  QString displayName_;
};

// An item's content by kind. `kind` says which of the fields belong to it (the others stay empty):
// message, reasoning, the approvals and system carry content; calls carry callId, name and
// arguments; outputs carry callId, output and isError; file search name and arguments; code
// interpreter and local shell arguments and an optional output; image generation an optional
// output; unknown the raw kind text and an optional content.
class PartyItemPayload {
  Q_GADGET
  QML_VALUE_TYPE(partyItemPayload)
  Q_PROPERTY(QString kind READ kindText CONSTANT)
  Q_PROPERTY(QString content READ contentText CONSTANT)
  Q_PROPERTY(QString callId READ callId CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString arguments READ arguments CONSTANT)
  Q_PROPERTY(QVariant output READ outputValue CONSTANT)
  Q_PROPERTY(bool isError READ isError CONSTANT)
  Q_PROPERTY(QString rawType READ rawType CONSTANT)

 public:
  using Kind = GlueService::ItemType;
  PartyItemPayload() = default;
  // The payload of one facade item, by the item's kind.
  static PartyItemPayload from(const GlueService::ChatItem& item, Kind kind);

  Kind kind() const { return kind_; }
  QString kindText() const;
  const std::optional<QString>& content() const { return content_; }
  QString contentText() const { return content_.value_or(QString()); }
  const QString& callId() const { return callId_; }
  const QString& name() const { return name_; }
  const QString& arguments() const { return arguments_; }
  const std::optional<QString>& output() const { return output_; }
  QVariant outputValue() const { return output_ ? QVariant(*output_) : QVariant(); }
  bool isError() const { return isError_; }
  const QString& rawType() const { return rawType_; }
  bool operator==(const PartyItemPayload&) const = default;

 private:
  Kind kind_ = Kind::message;
  std::optional<QString> content_ = QString();
  QString callId_;
  QString name_;
  QString arguments_;
  std::optional<QString> output_;
  bool isError_ = false;
  QString rawType_;
};

class PartyMessage {
  Q_GADGET
  QML_VALUE_TYPE(partyMessage)
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QVariant author_id READ authorIdValue CONSTANT)
  Q_PROPERTY(QDateTime timestamp READ timestamp CONSTANT)
  Q_PROPERTY(QString itemType READ itemTypeText CONSTANT)
  Q_PROPERTY(QString role READ roleText CONSTANT)
  Q_PROPERTY(kivo::PartyItemPayload payload READ payload CONSTANT)
  Q_PROPERTY(QVariant status READ statusValue CONSTANT)
  Q_PROPERTY(QVariant metadata READ metadataValue CONSTANT)
  Q_PROPERTY(QString itemNameText READ itemNameText CONSTANT)
  Q_PROPERTY(QString itemDetailText READ itemDetailText CONSTANT)
  Q_PROPERTY(QString payloadSummaryText READ payloadSummaryText CONSTANT)

 public:
  using Attachments = std::vector<GlueService::MessageAttachment>;
  using Reactions = std::vector<GlueService::ReactionBucket>;

  PartyMessage() = default;
  // `selfParticipantId` is the user's participant in the item's conversation, when known.
  PartyMessage(const GlueService::ChatItem& item, const std::optional<std::string>& selfParticipantId);

  PartyMessage withAttachments(Attachments attachments) const;
  PartyMessage withReactions(Reactions reactions) const;

  const QString& id() const { return id_; }
  const std::optional<QString>& authorId() const { return authorId_; }
  const QDateTime& timestamp() const { return timestamp_; }
  GlueService::ItemType itemType() const { return itemType_; }
  GlueService::ItemRole role() const { return role_; }
  QString itemTypeText() const;
  QString roleText() const;
  const PartyItemPayload& payload() const { return payload_; }
  const std::optional<QString>& status() const { return status_; }
  const std::optional<QString>& metadata() const { return metadata_; }
  const Attachments& attachments() const { return attachments_; }
  const Reactions& reactions() const { return reactions_; }

  QString itemNameText() const;
  QString itemDetailText() const;
  QString payloadSummaryText() const;

  // Same item, same content, same attachments and reactions: a re-read that changed nothing.
  bool operator==(const PartyMessage& other) const;

  QVariant authorIdValue() const;
  QVariant statusValue() const;
  QVariant metadataValue() const;

 private:
  QString id_;
  std::optional<QString> authorId_;
  QDateTime timestamp_;
  GlueService::ItemType itemType_ = GlueService::ItemType::message;
  GlueService::ItemRole role_ = GlueService::ItemRole::assistant;
  PartyItemPayload payload_;
  std::optional<QString> status_;
  std::optional<QString> metadata_;
  Attachments attachments_;
  Reactions reactions_;
};

class PartySession {
  Q_GADGET
  QML_VALUE_TYPE(partySession)
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
  Q_PROPERTY(QVariant title READ titleValue CONSTANT)
  Q_PROPERTY(bool pinned READ pinned CONSTANT)
  Q_PROPERTY(QString displayTitle READ displayTitle CONSTANT)

 public:
  PartySession() = default;
  PartySession(QString id, QDateTime createdAt, std::vector<PartyMessage> messages, std::optional<QString> title, bool pinned)
      : id_(std::move(id)), createdAt_(std::move(createdAt)), messages_(std::move(messages)), title_(std::move(title)),
        pinned_(pinned) {}
  PartySession(const GlueService::Conversation& conversation, std::vector<PartyMessage> messages);

  PartySession withMessages(std::vector<PartyMessage> messages) const;
  PartySession withTitle(std::optional<QString> title) const;
  PartySession withPinned(bool pinned) const;

  const QString& id() const { return id_; }
  const QDateTime& createdAt() const { return createdAt_; }
  const std::vector<PartyMessage>& messages() const { return messages_; }
  const std::optional<QString>& title() const { return title_; }
  bool pinned() const { return pinned_; }
  QVariant titleValue() const { return title_ ? QVariant(*title_) : QVariant(); }
  // The title when there is one (an empty title shows empty), otherwise the creation time in the
  // user's locale and zone, medium date and short time.
  QString displayTitle() const;

 private:
  QString id_;
  QDateTime createdAt_;
  std::vector<PartyMessage> messages_;
  std::optional<QString> title_;
  bool pinned_ = false;
};

// The creation time as the session list shows it: medium date, short time, current locale and zone.
QString formatSessionTime(const QDateTime& time);

}  // namespace kivo
