/*
 * Turns the facade's conversation and item records into the immutable values the views read, and
 * derives the texts shown for them. Building a message settles its kind first, since both the role
 * given to an item without a usable one and the choice of payload fields depend on that kind. The
 * text methods then switch on the payload's kind and read only the fields filled for it, so a new
 * kind needs a branch in the payload builder and a look at each of those switches. Nothing is
 * modified in place: the "with" methods copy the value and replace one field. Absent optional
 * fields are mostly kept apart from empty ones on the way to the views.
 */
#include "Party/State/PartyModels.h"

#include <algorithm>

#include "Models/DateFormatter.h"
#include "Models/QtTime.h"

namespace kivo {

using GlueService::ItemRole;
using GlueService::ItemType;

namespace {

QString qstring(const std::string& s) { return QString::fromStdString(s); }
// Keeps an absent field absent: a record without a title gives no value, one with an empty title
// gives an empty string.
std::optional<QString> qstring(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return QString::fromStdString(*s);
}
// The first present field of a chain, or the fallback.
QString firstOf(std::initializer_list<const std::optional<std::string>*> chain, const QString& fallback) {
  // Presence decides, not content: with arguments present but empty and content "x", the result is
  // the empty text, neither "x" nor the fallback. The list holds pointers so that the record's
  // strings are not copied to be looked at.
  for (const auto* f : chain)
    if (f->has_value()) return qstring(**f);
  return fallback;
}
// The same walk for payload fields that may stay absent: nothing present gives no value instead of
// a fallback text.
std::optional<QString> firstPresent(std::initializer_list<const std::optional<std::string>*> chain) {
  for (const auto* f : chain)
    if (f->has_value()) return qstring(**f);
  return std::nullopt;
}

// The role of an item that names none, or none that is known. For a message the two ids are
// compared as optionals, so two absent ids are equal and give the user role, while an author with
// no known self id gives the assistant role. Calls, reasoning and the other kinds not listed fall
// to the assistant.
ItemRole defaultRole(ItemType kind, const std::optional<std::string>& authorId, const std::optional<std::string>& selfId) {
  switch (kind) {
    case ItemType::message: return authorId == selfId ? ItemRole::user : ItemRole::assistant;
    case ItemType::toolCallOutput:
    case ItemType::computerCallOutput: return ItemRole::tool;
    case ItemType::mcpApprovalRequest:
    case ItemType::system: return ItemRole::system;
    case ItemType::mcpApprovalResponse: return ItemRole::user;
    case ItemType::unknown: return ItemRole::unknown;
    default: return ItemRole::assistant;
  }
}

// Adds the space only when something follows it, so an absent or empty tail leaves the head as it
// is.
QString joined(const QString& head, const std::optional<QString>& tail) {
  if (!tail || tail->isEmpty()) return head;
  return head + u' ' + *tail;
}

}  // namespace

// The time is taken anew at each call, so the same unreadable text read twice can give two
// different times.
QDateTime parsePartyTime(std::string_view text) {
  return dateTimeFromRfc3339(text).value_or(QDateTime::currentDateTimeUtc());
}

// Holding a participant is what makes a mode private; no separate flag has to be kept in step with
// it.
PartyMode PartyMode::privateThread(GlueService::ConversationParticipant participant) {
  PartyMode m;
  m.participant_ = std::move(participant);
  return m;
}

QString PartyMode::participantKey() const { return participant_ ? qstring(participant_->cacheKey()) : QString(); }

bool PartyMode::operator==(const PartyMode& other) const {
  if (isPrivate() != other.isPrivate()) return false;
  // The participants are dereferenced only when both modes are private: the line above has
  // returned for a mixed pair, and two party modes stop at the first test.
  return !isPrivate() || participant_->cacheKey() == other.participant_->cacheKey();
}

QString PartyItemPayload::kindText() const { return qstring(std::string(GlueService::itemTypeText(kind_))); }

PartyItemPayload PartyItemPayload::from(const GlueService::ChatItem& item, Kind kind) {
  PartyItemPayload p;
  p.kind_ = kind;
  // A default payload holds an empty content text, so it is cleared here: kinds that carry no
  // content must report none, not an empty one.
  p.content_ = std::nullopt;
  const QString itemId = qstring(item.id);
  switch (kind) {
    case Kind::message: p.content_ = firstOf({&item.content}, QString()); break;
    case Kind::toolCall:
    case Kind::computerCall:
    case Kind::mcpCall:
      // A call without its own call id goes by the item's id, and one without a name by the text
      // of its kind.
      p.callId_ = firstOf({&item.call_id}, itemId);
      p.name_ = firstOf({&item.name}, qstring(std::string(GlueService::itemTypeText(kind))));
      p.arguments_ = firstOf({&item.arguments, &item.content}, QStringLiteral("{}"));
      break;
    case Kind::toolCallOutput:
    case Kind::computerCallOutput:
      p.callId_ = firstOf({&item.call_id}, itemId);
      p.output_ = firstOf({&item.output, &item.content}, QString());
      // An output without a status is no error, as an absent optional never equals a text.
      p.isError_ = item.status == "failed" || item.status == "error";
      break;
    case Kind::reasoning:
    case Kind::mcpApprovalRequest:
    case Kind::mcpApprovalResponse:
    case Kind::system: p.content_ = firstOf({&item.content, &item.output}, QString()); break;
    case Kind::fileSearch:
      p.name_ = firstOf({&item.name}, QStringLiteral("file_search"));
      p.arguments_ = firstOf({&item.arguments, &item.content}, QStringLiteral("{}"));
      break;
    case Kind::codeInterpreter:
    case Kind::localShell:
      p.arguments_ = firstOf({&item.arguments, &item.content}, QString());
      // Only the output field is read here, because content already stands in for missing
      // arguments. An item with only content "ls" gives arguments "ls" and no output, instead of
      // showing "ls" twice.
      p.output_ = qstring(item.output);
      break;
    case Kind::imageGeneration: p.output_ = firstPresent({&item.output, &item.content}); break;
    case Kind::unknown:
      // The kind text as the record spells it is kept, since the parsed kind says only that it is
      // unknown.
      p.rawType_ = qstring(item.item_type);
      p.content_ = firstPresent({&item.content, &item.output});
      break;
  }
  return p;
}

PartyMessage::PartyMessage(const GlueService::ChatItem& item, const std::optional<std::string>& selfParticipantId)
    : id_(qstring(item.id)),
      authorId_(qstring(item.author_id)),
      timestamp_(parsePartyTime(item.created_at)),
      itemType_(item.parsedItemType()),
      status_(qstring(item.status)),
      metadata_(qstring(item.metadata)) {
  // A role text that does not parse, or parses to unknown, is treated like a missing one.
  const std::optional<ItemRole> given = item.role ? GlueService::itemRoleFrom(*item.role) : std::nullopt;
  role_ = given && *given != ItemRole::unknown ? *given : defaultRole(itemType_, item.author_id, selfParticipantId);
  payload_ = PartyItemPayload::from(item, itemType_);
}

// The copy keeps the reactions, as its counterpart below keeps the attachments, so the two can be
// chained in either order.
PartyMessage PartyMessage::withAttachments(Attachments attachments) const {
  PartyMessage m = *this;
  m.attachments_ = std::move(attachments);
  return m;
}

PartyMessage PartyMessage::withReactions(Reactions reactions) const {
  PartyMessage m = *this;
  m.reactions_ = std::move(reactions);
  return m;
}

namespace {
bool sameAttachment(const GlueService::MessageAttachment& a, const GlueService::MessageAttachment& b) {
  return a.id == b.id && a.kind == b.kind && a.mimeType == b.mimeType && a.filename == b.filename &&
         a.contentSha == b.contentSha && a.url == b.url && a.caption == b.caption && a.messageId == b.messageId &&
         a.index == b.index;
}
bool sameBucket(const GlueService::ReactionBucket& a, const GlueService::ReactionBucket& b) {
  return a.emoji == b.emoji && a.count == b.count && a.viewerSelected == b.viewerSelected;
}
}  // namespace

// Attachments and reactions are compared in order as well as by field: the same reactions in
// another order make the messages unequal.
bool PartyMessage::operator==(const PartyMessage& other) const {
  return id_ == other.id_ && authorId_ == other.authorId_ && timestamp_ == other.timestamp_ &&
         itemType_ == other.itemType_ && role_ == other.role_ && payload_ == other.payload_ && status_ == other.status_ &&
         metadata_ == other.metadata_ &&
         std::ranges::equal(attachments_, other.attachments_, sameAttachment) &&
         std::ranges::equal(reactions_, other.reactions_, sameBucket);
}

QString PartyMessage::itemTypeText() const { return qstring(std::string(GlueService::itemTypeText(itemType_))); }
QString PartyMessage::roleText() const { return qstring(std::string(GlueService::itemRoleText(role_))); }

QString PartyMessage::itemNameText() const {
  switch (payload_.kind()) {
    case ItemType::toolCall:
    case ItemType::computerCall:
    case ItemType::mcpCall:
    case ItemType::fileSearch: return payload_.name();
    // Shows the record's own kind text, where the default branch could only name the kind as
    // unknown.
    case ItemType::unknown: return payload_.rawType();
    default: return itemTypeText();
  }
}

QString PartyMessage::itemDetailText() const {
  switch (payload_.kind()) {
    case ItemType::toolCall:
    case ItemType::computerCall:
    case ItemType::mcpCall:
    case ItemType::fileSearch: return payload_.arguments();
    case ItemType::toolCallOutput:
    case ItemType::computerCallOutput:
    case ItemType::codeInterpreter:
    case ItemType::localShell:
    // An output that is absent reads as an empty text here; the payload itself still tells the two
    // apart.
    case ItemType::imageGeneration: return payload_.output().value_or(QString());
    default: return payload_.contentText();
  }
}

// One line for the whole item. A call named "read" with arguments "{}" gives "read {}"; an unknown
// kind "foo" with content "bar" gives "[foo] bar", and without content just "[foo]".
QString PartyMessage::payloadSummaryText() const {
  switch (payload_.kind()) {
    case ItemType::toolCall:
    case ItemType::computerCall:
    case ItemType::mcpCall:
    case ItemType::fileSearch: return payload_.name() + u' ' + payload_.arguments();
    case ItemType::codeInterpreter:
    case ItemType::localShell: return joined(payload_.arguments(), payload_.output());
    case ItemType::unknown: return joined(u'[' + payload_.rawType() + u']', payload_.content());
    default: return itemDetailText();
  }
}

// An absent value becomes an invalid QVariant, which QML sees as undefined, while an empty text
// stays a string.
QVariant PartyMessage::authorIdValue() const { return authorId_ ? QVariant(*authorId_) : QVariant(); }
QVariant PartyMessage::statusValue() const { return status_ ? QVariant(*status_) : QVariant(); }
QVariant PartyMessage::metadataValue() const { return metadata_ ? QVariant(*metadata_) : QVariant(); }

PartySession::PartySession(const GlueService::Conversation& conversation, std::vector<PartyMessage> messages)
    : PartySession(qstring(conversation.id), parsePartyTime(conversation.created_at), std::move(messages), qstring(conversation.title),
                   conversation.pinned) {}

// Id, creation time, title and pin are carried over; the session it is called on keeps its own
// messages.
PartySession PartySession::withMessages(std::vector<PartyMessage> messages) const {
  PartySession s = *this;
  s.messages_ = std::move(messages);
  return s;
}

PartySession PartySession::withTitle(std::optional<QString> title) const {
  PartySession s = *this;
  s.title_ = std::move(title);
  return s;
}

PartySession PartySession::withPinned(bool pinned) const {
  PartySession s = *this;
  s.pinned_ = pinned;
  return s;
}

QString PartySession::displayTitle() const { return title_ ? *title_ : formatSessionTime(createdAt_); }

// The formatter is built by the first call and reused until the program ends; C++ runs that
// initialisation once even when threads make the first call together.
QString formatSessionTime(const QDateTime& time) {
  // One formatter for every title: building ICU's is far dearer than formatting with it.
  static const DateFormatter format =
      DateFormatter::withStyles(DateFormatter::Style::mediumStyle, DateFormatter::Style::shortStyle);
  return format.format(time);
}

}  // namespace kivo
