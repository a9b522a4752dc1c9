/*
 * Builds the rows of the message stream from stored messages, live rows and agents. Signals from
 * the state schedule a reload, which hands its lists to setMessages: there seat lines are moved,
 * neighbouring calls and outputs paired, live rows woven in and row keys carried over from
 * finished live replies, before replace() takes the result. Agents are kept apart from the
 * entries, so data() looks up names and colours when asked. The two schedulers share a pending
 * flag and a frame timer, which let bursts of signals end in few rebuilds.
 */
#include "Party/Messages/Stream/MessageStreamModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cstdint>
#include <map>

#include "Party/Messages/Items/PartyItemFormatters.h"
#include "Party/State/PartyState.h"

namespace kivo {

using GlueService::ItemRole;
using GlueService::ItemType;

namespace message_stream {

namespace {

// The call id that pairs a call with its output; other kinds (an MCP call too) have none here.
const QString* pairingCallId(const PartyMessage& message) {
  // The result points at the payload's own call id, so it is good only as long as the message is.
  switch (message.payload().kind()) {
    case ItemType::toolCall:
    case ItemType::toolCallOutput:
    case ItemType::computerCall:
    case ItemType::computerCallOutput: return &message.payload().callId();
    default: return nullptr;
  }
}

// The item types and the payload kinds are checked separately: a call whose payload is of another
// kind has no id here and stays unpaired, even next to its output.
bool pairs(const PartyMessage& call, const PartyMessage& output, ItemType callType, ItemType outputType) {
  if (call.itemType() != callType || output.itemType() != outputType) return false;
  const QString* a = pairingCallId(call);
  const QString* b = pairingCallId(output);
  return a && b && *a == *b;
}

}  // namespace

// Only neighbours are paired. Call A, output A, call B give a pair and a single; call A, call B,
// output A, output B stay four singles, since no call is directly followed by its own output.
std::vector<MessageStreamEntry> buildStreamEntries(const std::vector<PartyMessage>& messages) {
  std::vector<MessageStreamEntry> entries;
  entries.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const PartyMessage& current = messages[i];
    if (i + 1 < messages.size()) {
      const PartyMessage& next = messages[i + 1];
      using K = MessageStreamEntry::Kind;
      const K kind = pairs(current, next, ItemType::toolCall, ItemType::toolCallOutput)             ? K::pairedTool
                     : pairs(current, next, ItemType::computerCall, ItemType::computerCallOutput) ? K::pairedComputer
                                                                                                  : K::single;
      if (kind != K::single) {
        entries.push_back({kind, current, next});
        // Skips the output, which now belongs to the pair's entry and must not get a row of its
        // own.
        ++i;
        continue;
      }
    }
    entries.push_back({MessageStreamEntry::Kind::single, current, std::nullopt});
  }
  return entries;
}

namespace {
// The post a seat's line names as the one its turn answered.
std::optional<QString> answeredPost(const PartyMessage& m) {
  // The substring test comes before the parsing, so metadata without the key costs no JSON work.
  if (m.role() != ItemRole::system || !m.metadata() || !m.metadata()->contains(QLatin1String("\"answers\""))) return std::nullopt;
  // Text that is not a JSON object gives an empty object here, and thus no post.
  const QJsonObject meta = QJsonDocument::fromJson(m.metadata()->toUtf8()).object();
  // The first kind in this order whose "answers" is a string wins.
  for (const char* kind : {"failed_reply", "stopped_reply", "private_reply"}) {
    const QJsonValue answers = meta.value(QLatin1String(kind)).toObject().value(QStringLiteral("answers"));
    if (answers.isString()) return answers.toString();
  }
  return std::nullopt;
}
}  // namespace

// Moves a system line that names its post up to just before the next user message after that post,
// so it is shown with the turn it answers. For posts P1 and P2 followed by a line L answering P1,
// the result is P1, L, P2. A reply standing between P1 and P2 stays ahead of L.
std::vector<PartyMessage> placeSeatLines(const std::vector<PartyMessage>& messages) {
  std::map<QString, size_t> at;
  // If an id occurs twice, emplace keeps the first position.
  for (size_t i = 0; i < messages.size(); ++i) at.emplace(messages[i].id(), i);
  // The lines that go before each of the user's posts, in their own order.
  std::map<size_t, std::vector<size_t>> before;
  std::vector<bool> moved(messages.size(), false);
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto answers = answeredPost(messages[i]);
    if (!answers) continue;
    const auto post = at.find(*answers);
    // A post that is unknown, or stands at or after the line, leaves the line in place; lines are
    // only moved up.
    if (post == at.end() || post->second >= i) continue;
    // Looks for a user message strictly between the post and the line. Reaching `i` means there is
    // none to pass, so the line already stands in the right turn.
    size_t next = post->second + 1;
    while (next < i && !(messages[next].role() == ItemRole::user && messages[next].itemType() == ItemType::message)) ++next;
    if (next == i) continue;
    before[next].push_back(i);
    moved[i] = true;
  }
  if (before.empty()) return messages;
  std::vector<PartyMessage> out;
  out.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    // The keys of `before` are user messages and the moved lines are system ones, so no message is
    // both, and each message comes out exactly once.
    if (auto lines = before.find(i); lines != before.end())
      for (size_t line : lines->second) out.push_back(messages[line]);
    if (!moved[i]) out.push_back(messages[i]);
  }
  return out;
}

QString kindText(MessageStreamEntry::Kind kind) {
  switch (kind) {
    case MessageStreamEntry::Kind::single: return QStringLiteral("single");
    case MessageStreamEntry::Kind::pairedTool: return QStringLiteral("pairedTool");
    case MessageStreamEntry::Kind::pairedComputer: return QStringLiteral("pairedComputer");
  }
  return {};
}

QString senderName(const PartyMessage& message, const AgentConfig* agent) {
  switch (message.role()) {
    // A message in the user role whose author is a known agent carries the agent's name, not
    // "You".
    case ItemRole::user: return agent ? agent->name() : QStringLiteral("You");
    case ItemRole::assistant: return agent ? agent->name() : QStringLiteral("Agent");
    case ItemRole::system: return QStringLiteral("System");
    case ItemRole::tool: return QStringLiteral("Tool");
    case ItemRole::unknown: return QStringLiteral("Unknown");
  }
  return {};
}

QString copyText(const PartyMessage& message) {
  const PartyItemPayload& p = message.payload();
  const QString output = p.output().value_or(QString());
  switch (p.kind()) {
    case ItemType::message:
    case ItemType::reasoning:
    case ItemType::mcpApprovalRequest:
    case ItemType::mcpApprovalResponse:
    case ItemType::system: return p.contentText();
    case ItemType::toolCall:
    case ItemType::computerCall:
    case ItemType::mcpCall:
    case ItemType::fileSearch: return p.name() + u'\n' + p.arguments();
    case ItemType::toolCallOutput:
    case ItemType::computerCallOutput:
    case ItemType::imageGeneration: return output;
    case ItemType::codeInterpreter:
    // Joining only the parts that exist keeps a missing command or output from leaving blank lines
    // in the copy.
    case ItemType::localShell: {
      QStringList parts;
      if (!p.arguments().isEmpty()) parts.append(p.arguments());
      if (!output.isEmpty()) parts.append(output);
      return parts.join(QStringLiteral("\n\n"));
    }
    case ItemType::unknown: {
      // Raw type "foo" with content "bar" copies as "[foo]" and, on the next line, "bar".
      QString text = u'[' + p.rawType() + u']';
      if (!p.contentText().isEmpty()) text += u'\n' + p.contentText();
      return text;
    }
  }
  return {};
}

QString copyText(const MessageStreamEntry& entry) {
  if (!entry.outputMessage) return copyText(entry.message);
  return copyText(entry.message) + QStringLiteral("\n\nOutput\n\n") + copyText(*entry.outputMessage);
}

}  // namespace message_stream

// Names the roles whose value differs, so that a row that stays refreshes just those. The checks
// have to follow what data() reads from an entry: an input used there but not compared here would
// leave the row showing its old value.
QList<int> MessageStreamEntryTraits::changedRoles(const MessageStreamEntry& before, const MessageStreamEntry& after) {
  using R = MessageStreamModel::Role;
  QList<int> roles;
  const PartyMessage& a = before.message;
  const PartyMessage& b = after.message;
  // A stored reply that takes over its live reply's row brings its own id (the card copies and
  // deletes by it).
  if (before.id() != after.id()) roles << R::EntryIdRole;
  if (before.kind != after.kind) roles << R::KindRole;
  const bool messageChanged = a != b;
  if (messageChanged) roles << R::MessageRole;
  if (a.itemType() != b.itemType() || a.itemTypeText() != b.itemTypeText()) roles << R::ItemTypeRole << R::IsChatMessageRole;
  // A live row is stamped as it is read again; the card shows the time only as its text.
  if (a.timestamp() != b.timestamp() &&
      party_item_formatters::timestamp(a.timestamp()) != party_item_formatters::timestamp(b.timestamp()))
    roles << R::TimestampStringRole;
  // The role picks the fallback name and the author id picks the agent, so both the name and the
  // accent can depend on these inputs.
  if (before.senderName != after.senderName || a.role() != b.role() || a.authorId() != b.authorId())
    roles << R::SenderNameRole << R::AgentAccentRole;
  const bool outputChanged = before.outputMessage != after.outputMessage;
  if (outputChanged) roles << R::OutputMessageRole;
  if (messageChanged || outputChanged) roles << R::CopyTextRole;
  if (before.waiting != after.waiting) roles << R::WaitingRole;
  return roles;
}

MessageStreamModel::MessageStreamModel(QObject* parent) : KeyedListModel(parent) {
  frameReload_.setSingleShot(true);
  // Qt's default coarse timer may drift by some percent; the precise type aims at millisecond
  // accuracy for the frame wait.
  frameReload_.setTimerType(Qt::PreciseTimer);
  connect(&frameReload_, &QTimer::timeout, this, &MessageStreamModel::reloadFromState);
}

QHash<int, QByteArray> MessageStreamModel::roleNames() const {
  return {{EntryIdRole, "entryId"},
          {KindRole, "kind"},
          {MessageRole, "message"},
          {OutputMessageRole, "outputMessage"},
          {ItemTypeRole, "itemType"},
          {SenderNameRole, "senderName"},
          {AgentAccentRole, "agentAccent"},
          {TimestampStringRole, "timestampString"},
          {CopyTextRole, "copyText"},
          {IsChatMessageRole, "isChatMessage"},
          {WaitingRole, "waiting"}};
}

QVariant MessageStreamModel::data(const QModelIndex& index, int role) const {
  const MessageStreamEntry* entry = at(index);
  if (!entry) return {};
  switch (role) {
    case EntryIdRole: return entry->id();
    case KindRole: return message_stream::kindText(entry->kind);
    case MessageRole: return QVariant::fromValue(entry->message);
    case OutputMessageRole: return entry->outputMessage ? QVariant::fromValue(*entry->outputMessage) : QVariant();
    case ItemTypeRole: return entry->message.itemTypeText();
    case SenderNameRole:
      // A name stored in the entry, as live rows bring it, wins over the one derived from role and
      // agent.
      return entry->senderName ? *entry->senderName : message_stream::senderName(entry->message, agentFor(entry->message));
    case AgentAccentRole: {
      // Undefined without a known agent: the card then uses the palette's accent.
      const AgentConfig* agent = agentFor(entry->message);
      return agent ? QVariant(agent->accentColor()) : QVariant();
    }
    case TimestampStringRole: return party_item_formatters::timestamp(entry->message.timestamp());
    case CopyTextRole: return message_stream::copyText(*entry);
    case IsChatMessageRole: return entry->message.itemType() == ItemType::message;
    case WaitingRole: return entry->waiting;
    default: return {};
  }
}

// The pointer leads into agents_, so it must not be kept across a call of setAgents.
const AgentConfig* MessageStreamModel::agentFor(const PartyMessage& message) const {
  if (!message.authorId()) return nullptr;
  const auto found = agents_.find(*message.authorId());
  return found == agents_.end() ? nullptr : &found->second;
}

// Compares the entry's id and not its key(), which can still be that of the live row it took over.
// Returns -1 for an id no longer in the list, which the callers check before they index items().
int MessageStreamModel::rowOf(const QString& entryId) const {
  const auto& entries = items();
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].id() == entryId) return int(i);
  return -1;
}

void MessageStreamModel::copyToClipboard(const QString& entryId) const {
  const int row = rowOf(entryId);
  if (row < 0) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(message_stream::copyText(items()[size_t(row)]));
}

QString MessageStreamModel::deletionNote(const QString& entryId) const {
  const int row = rowOf(entryId);
  if (row < 0) return {};
  const auto note = GlueService::messageDeletionNote(items()[size_t(row)].id().toStdString());
  return note ? QString::fromStdString(*note) : QString();
}

// The order of the steps matters. Seat lines move before pairing, because pairing looks at
// neighbours only; live rows are placed before the keys are matched, because the matching must
// know which of them are still there; and the keys are set before replace() receives the entries.
void MessageStreamModel::setMessages(const std::vector<PartyMessage>& messages, const std::vector<PartyLiveRow>& live,
                                     const QSet<QString>& waiting) {
  std::vector<MessageStreamEntry> entries = message_stream::buildStreamEntries(message_stream::placeSeatLines(messages));
  for (MessageStreamEntry& e : entries) e.waiting = waiting.contains(e.id());
  // A row kept from an earlier turn goes back after the items that were before it; the others
  // follow all the items.
  std::vector<size_t> itemsBefore;  // stored items up to and including each entry
  // A pair stands for two stored items, so a single, a pair and a single give the totals 1, 3 and
  // 4.
  for (const MessageStreamEntry& e : entries) itemsBefore.push_back((itemsBefore.empty() ? 0 : itemsBefore.back()) + (e.outputMessage ? 2 : 1));
  std::vector<MessageStreamEntry> placed;
  placed.reserve(entries.size() + live.size());
  size_t next = 0;
  // Takes an entry only if all its items fit into the count. With the totals 1, 3 and 4 and a live
  // row after 2 items, just the first entry goes ahead; the pair is not split and follows the row.
  const auto take_entries_up_to = [&](size_t count) {
    while (next < entries.size() && itemsBefore[next] <= count) placed.push_back(std::move(entries[next++]));
  };
  for (const PartyLiveRow& row : live) {
    // `next` only moves forward, so a live row with a smaller `after` than the one before it takes
    // no entries, and the live rows keep their given order.
    if (row.after) take_entries_up_to(*row.after);
    else take_entries_up_to(SIZE_MAX);
    placed.push_back({MessageStreamEntry::Kind::single, row.message, std::nullopt, row.senderName});
  }
  // Places what no live row has drained; without live rows that is the whole list.
  take_entries_up_to(SIZE_MAX);
  entries = std::move(placed);
  keepRowsOfFinishedReplies(entries);
  replace(std::move(entries));
  // Counts messages and not rows: a pair adds two.
  const int count = int(messages.size() + live.size());
  if (messageCount_ != count) {
    messageCount_ = count;
    emit messageCountChanged();
  }
}

// When a live reply ends, its text comes back as a stored message with another id. Giving that
// entry the live row's key lets it take over the row. Say live row "L" is gone and stored "m7"
// arrives with the same role and text: m7 gets L's key, and rowKeys_ remembers it for later
// reloads.
void MessageStreamModel::keepRowsOfFinishedReplies(std::vector<MessageStreamEntry>& entries) {
  QSet<QString> keys;
  for (const MessageStreamEntry& e : entries) keys.insert(e.id());
  // These pointers refer to the model's current items, so the matching has to finish before
  // replace() changes them.
  std::vector<const MessageStreamEntry*> goneLive;  // live rows shown before and absent now
  QSet<QString> shownIds;
  for (const MessageStreamEntry& e : items()) {
    shownIds.insert(e.id());
    if (e.senderName && !keys.contains(e.key())) goneLive.push_back(&e);
  }
  std::map<QString, QString> kept;
  for (MessageStreamEntry& e : entries) {
    // Live rows, known by their sender name, and pairs do not inherit a key.
    if (e.senderName || e.outputMessage) continue;
    // Entries are built anew on each reload, so a key taken over earlier must be set again, or the
    // row would fall back to its own id.
    if (const auto found = rowKeys_.find(e.id()); found != rowKeys_.end()) {
      e.rowKey = found->second;
    } else if (!shownIds.contains(e.id())) {
      // Only ids that were not shown before reach this search, so an older message that happens to
      // have the same text cannot claim the row.
      const auto same = std::ranges::find_if(goneLive, [&](const MessageStreamEntry* live) {
        return live->message.role() == e.message.role() &&
               live->message.payload().contentText() == e.message.payload().contentText();
      });
      if (same == goneLive.end()) continue;
      e.rowKey = (*same)->key();
      // A gone row is claimed once; two finished replies with equal text thus get the keys of two
      // different rows, in list order.
      goneLive.erase(same);
    } else {
      // Already shown under its own id, so there is no key to remember.
      continue;
    }
    kept[e.id()] = e.rowKey;
  }
  // Holds only ids met in this pass, so keys of messages that left the list are dropped.
  rowKeys_ = std::move(kept);
}

void MessageStreamModel::setAgents(std::map<QString, AgentConfig> agents) {
  const bool had = !agents_.empty();
  agents_ = std::move(agents);
  // Names and colours come from the agents; the entries themselves did not change.
  if (rowCount() > 0)
    emit dataChanged(index(0), index(rowCount() - 1), {SenderNameRole, AgentAccentRole});
  if (had != hasAgents()) emit hasAgentsChanged();
}

PartyState* MessageStreamModel::state() const { return state_; }

void MessageStreamModel::setState(PartyState* state) {
  if (state_ == state) return;
  // The connections to the old state go first; otherwise its changes would keep scheduling reloads
  // of the new one.
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  state_ = state;
  if (state) {
    // The state's list changes row by row; one rebuild after the event that changed it.
    const PartyMessageListModel* source = state->currentMessagesModel();
    const auto follow = [&](auto signal) {
      connections_.push_back(connect(source, signal, this, &MessageStreamModel::scheduleReload));
    };
    follow(&QAbstractItemModel::rowsInserted);
    follow(&QAbstractItemModel::rowsRemoved);
    follow(&QAbstractItemModel::rowsMoved);
    follow(&QAbstractItemModel::dataChanged);
    follow(&QAbstractItemModel::modelReset);
    // Live rows change as their streams run, and belong to the conversation shown.
    connections_.push_back(connect(state, &PartyState::liveRowsChanged, this, &MessageStreamModel::scheduleFrameReload));
    // A post waits while the streams sent before it run.
    connections_.push_back(connect(state, &PartyState::roundRunningChanged, this, &MessageStreamModel::scheduleReload));
    connections_.push_back(connect(state, &PartyState::modeChanged, this, &MessageStreamModel::scheduleReload));
    connections_.push_back(connect(state, &PartyState::currentSessionIdChanged, this, &MessageStreamModel::scheduleReload));
    connections_.push_back(connect(state, &PartyState::agentsByParticipantIdChanged, this,
                                   [this] { setAgents(state_->agentsByParticipantId()); }));
    // Set before the reload below, so that new rows find their agents at once.
    setAgents(state->agentsByParticipantId());
  }
  // Runs directly and not through the queue, so the rows already belong to the new state when
  // stateChanged is sent. With a null state it empties the list.
  reloadFromState();
  emit stateChanged();
}

// The flag swallows further requests until the queued call has run; reloadFromState lowers it.
void MessageStreamModel::scheduleReload() {
  if (reloadPending_) return;
  reloadPending_ = true;
  QMetaObject::invokeMethod(this, [this] { reloadFromState(); }, Qt::QueuedConnection);
}

void MessageStreamModel::scheduleFrameReload() {
  // A queued reload reads the live rows as well, so it makes the timer needless. A running timer
  // is left alone, since restarting it with each piece of a stream would keep putting the reload
  // off.
  if (reloadPending_ || frameReload_.isActive()) return;
  // The first piece after a quiet spell shows at once; the ones that follow wait for the next frame.
  constexpr qint64 kFrameMs = 16;
  // If 5 ms have passed since the last reload, the wait is 11 ms; after 40 ms, or before any
  // reload, it is 0 and the timer fires as soon as the event loop gets to it.
  const qint64 since = sinceReload_.isValid() ? sinceReload_.elapsed() : kFrameMs;
  frameReload_.start(int(std::max<qint64>(0, kFrameMs - since)));
}

void MessageStreamModel::reloadFromState() {
  // Flag and timer are both reset first, because this run serves either kind of request; a change
  // signalled from here on can then schedule a new one. The clock restarts so that the next frame
  // is measured from this reload.
  reloadPending_ = false;
  frameReload_.stop();
  sinceReload_.start();
  if (!state_) return setMessages({});
  setMessages(state_->currentMessagesModel()->items(), state_->liveRows(), state_->waitingPosts());
}

}  // namespace kivo
