#include "Party/State/PartyState.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "Services/Glue/Core/Approvals.h"

#include <QPointer>
#include <algorithm>
#include <set>
#include <utility>

#include "Environment/PoolTask.h"

#include "Party/State/EffectiveConfig.h"
#include "Party/State/SignInWaits.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Core/Reactions.h"

namespace kivo {

namespace {

constexpr uint32_t kSessionLimit = 100;
constexpr uint32_t kMessageLimit = 500;
const char* const kPrivatePrefix = "private:";

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

std::string lastErrorText() { return GlueService::getLastError().value_or("unknown error"); }

using Participant = GlueService::ConversationParticipant;

// The self participant of a conversation's participants.
std::optional<std::string> selfIn(const std::vector<Participant>& participants) {
  for (const Participant& p : participants)
    if (p.kind == GlueService::ParticipantKind::self_) return p.participant_id;
  return std::nullopt;
}

// The workspace of a seat's private thread in a session, by its title (core calls only: it runs on
// a worker as well).
std::optional<std::string> findWorkspace(const std::string& sessionId, const std::string& seatKey) {
  const std::string title = kPrivatePrefix + seatKey;
  for (const GlueService::Conversation& c : GlueService::getWorkspaces(sessionId))
    if (c.title == title) return c.id;
  return std::nullopt;
}

// The live key of a seat's private thread.
QString privateLiveKey(const std::string& seatKey) { return QLatin1String(kPrivatePrefix) + qs(seatKey); }

std::vector<QString> sessionIdsOf(const std::vector<PartySession>& sessions) {
  std::vector<QString> ids;
  ids.reserve(sessions.size());
  for (const PartySession& s : sessions) ids.push_back(s.id());
  return ids;
}

}  // namespace

// The call outputs kept per conversation for their sign-in rows, and the longest kept: a refusal
// for a sign-in is one short line.
constexpr size_t kCallOutputsKept = 16;
constexpr size_t kCallOutputKept = 4096;

// Every public operation runs inside one of these: the item models and the session list's signal
// follow once, when the outermost operation ends, so a view sees the operation's result only and a
// row that did not change keeps its state.
class PartyState::Publish {
 public:
  explicit Publish(PartyState& store) : store_(store) { ++store_.publishDepth_; }
  ~Publish() {
    if (--store_.publishDepth_ != 0) return;
    if (store_.sessionsDirty_) {
      store_.sessionsDirty_ = false;
      store_.sessionsModel_.replace(store_.sessions_);
      emit store_.sessionsChanged();
    }
    store_.currentMessages_.replace(store_.currentMessages());
  }

 private:
  PartyState& store_;
};

PartyState::PartyState(PartyEnvironment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
  sendPool_.setMaxThreadCount(1);
  readPool_.setMaxThreadCount(1);
  // The cards shown follow the conversation shown.
  connect(this, &PartyState::modeChanged, this, &PartyState::approvalCardsChanged);
  connect(this, &PartyState::currentSessionIdChanged, this, &PartyState::approvalCardsChanged);
  connect(this, &PartyState::modeChanged, this, &PartyState::roundRunningChanged);
  connect(this, &PartyState::currentSessionIdChanged, this, &PartyState::roundRunningChanged);
  // A sign-in that starts or ends shows or takes away the rows of the calls that met it.
  connect(&SignInWaits::shared(), &SignInWaits::changed, this, [this] {
    if (!callOutputs_.empty()) emit liveRowsChanged();
  });
  Publish publish(*this);
  // The format's roles first: the seats of the first session are built by them (how many seats a
  // role takes).
  loadFormats();
  loadSessions();
}

void PartyState::log(const QString& text) { GlueService::printLine(("[PartyState] " + text).toStdString()); }

// ---- Loading ----

void PartyState::refresh() {
  Publish publish(*this);
  const std::optional<QString> previous = currentSessionId_;
  workspaceCache_.clear();
  participantCache_.clear();
  loadSessions();
  // A thread of the old session's seat must not stay open over another session's seats and sends.
  if (currentSessionId_ != previous) leavePrivateThread();
}

void PartyState::loadSessions() {
  const std::vector<GlueService::Conversation> list = GlueService::listConversations(kSessionLimit, false);
  loaded_.clear();
  sessionsDirty_ = true;
  if (list.empty()) {
    sessions_.clear();
    setCurrentSessionId(std::nullopt);
    setSeats({}, {});
    selfParticipantId_.reset();
    return;
  }
  sessions_.clear();
  sessions_.reserve(list.size());
  for (const GlueService::Conversation& conversation : list) sessions_.emplace_back(conversation, std::vector<PartyMessage>{});
  const QString first = sessions_.front().id();
  setCurrentSessionId(first);
  loadParticipants(first);
  readSessionMessages(first);
  if (env_.readAllSessions)
    for (const QString& id : sessionIdsOf(sessions_))
      if (!loaded_.contains(id)) readSessionMessages(id);
}

std::optional<std::string> PartyState::selfParticipantIdFor(const QString& conversationId) {
  if (conversationId == currentSessionId_) {
    if (!selfParticipantId_) return std::nullopt;
    return ss(*selfParticipantId_);
  }
  return selfIn(GlueService::getConversationParticipants(ss(conversationId)));
}

// Core calls only, no store: it runs on a worker as well.
std::vector<PartyMessage> PartyState::readPartyMessages(const std::string& id, const std::optional<std::string>& self) {
  const std::vector<GlueService::ChatItem> items = GlueService::getMessages(id, kMessageLimit);
  std::vector<PartyMessage> messages;
  messages.reserve(items.size());
  std::vector<std::string> plainIds;
  for (const GlueService::ChatItem& item : items) {
    PartyMessage message(item, self);
    // Only plain messages carry attachments and reactions.
    if (message.itemType() == GlueService::ItemType::message) {
      message = message.withAttachments(GlueService::getAttachments(item.id));
      plainIds.push_back(item.id);
    }
    messages.push_back(std::move(message));
  }
  if (self && !plainIds.empty()) {
    std::map<std::string, PartyMessage::Reactions> byMessage;
    for (GlueService::ReactionSummary& summary : GlueService::partyGetReactionSummaries(id, plainIds, *self))
      byMessage.emplace(summary.messageId, std::move(summary.reactions));
    for (PartyMessage& message : messages) {
      auto found = byMessage.find(ss(message.id()));
      if (found != byMessage.end()) message = message.withReactions(found->second);
    }
  }
  return messages;
}

std::map<QString, AgentConfig> PartyState::agentsById() const {
  std::map<QString, AgentConfig> byId;
  if (env_.agents)
    for (const AgentConfig& agent : env_.agents()) byId.emplace(agent.id(), agent);
  return byId;
}

void PartyState::loadParticipants(const QString& conversationId) {
  Publish publish(*this);
  const std::vector<Participant> participants = GlueService::getConversationParticipants(ss(conversationId));
  const std::map<QString, AgentConfig> agents = agentsById();
  participantCache_.clear();
  if (participants.empty()) {
    selfParticipantId_.reset();
    setSeats({}, {});
    return;
  }
  selfParticipantId_.reset();
  for (const Participant& p : participants) {
    if (p.kind == GlueService::ParticipantKind::self_) {
      selfParticipantId_ = qs(p.participant_id);
      break;
    }
  }
  std::map<std::string, std::vector<Participant>> groups;
  for (const Participant& p : participants) {
    if (p.kind != GlueService::ParticipantKind::agent || !p.agent_id) continue;
    participantCache_[p.cacheKey()] = p;
    if (agents.contains(qs(*p.agent_id))) groups[p.role].push_back(p);
  }

  std::map<QString, std::vector<PartySeat>> byRole;
  std::map<QString, AgentConfig> byParticipant;
  for (auto& [roleName, group] : groups) {
    const QString role = qs(roleName);
    std::ranges::stable_sort(group, [](const Participant& a, const Participant& b) {
      return std::tie(a.joined_at, a.participant_id) < std::tie(b.joined_at, b.participant_id);
    });
    const bool singleSlot = isSingleSlotRole(role);
    if (singleSlot && group.size() > 1) group.resize(1);
    std::map<std::string, int> seatsOfAgent;
    for (const Participant& p : group) ++seatsOfAgent[p.agent_id.value_or("")];
    std::map<std::string, int> seen;
    std::vector<PartySeat> seats;
    for (const Participant& p : group) {
      const AgentConfig& agent = agents.at(qs(*p.agent_id));
      byParticipant[qs(p.participant_id)] = agent;
      const int index = seen[*p.agent_id]++;
      QString name = agent.name();
      if (!singleSlot && seatsOfAgent[*p.agent_id] > 1 && index != 0) name += QStringLiteral(" (%1)").arg(index);
      seats.emplace_back(qs(p.participant_id), agent, name);
    }
    if (!seats.empty()) byRole[role] = std::move(seats);
  }
  setSeats(std::move(byRole), std::move(byParticipant));
}

void PartyState::loadFormats() {
  Publish publish(*this);
  auto formats = GlueService::listFormats();
  availableFormats_ = formats ? std::move(*formats) : std::vector<GlueService::Format>{};
  emit availableFormatsChanged();
  const std::string stored = env_.defaultFormatId ? ss(env_.defaultFormatId()) : std::string("forum");
  auto found = std::ranges::find(availableFormats_, stored, &GlueService::Format::id);
  if (found != availableFormats_.end()) {
    selectedFormat_ = *found;
  } else if (!availableFormats_.empty()) {
    selectedFormat_ = availableFormats_.front();
    if (env_.setDefaultFormatId) env_.setDefaultFormatId(qs(selectedFormat_->id));
  } else {
    selectedFormat_.reset();
  }
  emit selectedFormatChanged();
  loadFormatRoles();
}

void PartyState::loadFormatRoles() {
  if (selectedFormat_) {
    auto roles = GlueService::getFormatRoles(selectedFormat_->id);
    currentFormatRoles_ = roles ? std::move(*roles) : std::vector<GlueService::FormatRole>{};
  } else {
    currentFormatRoles_.clear();
  }
  emit currentFormatRolesChanged();
}

void PartyState::selectFormat(const GlueService::Format& format) {
  selectedFormat_ = format;
  emit selectedFormatChanged();
  if (env_.setDefaultFormatId) env_.setDefaultFormatId(qs(format.id));
  loadFormatRoles();
}

void PartyState::selectFormat(const QString& formatId) {
  auto found = std::ranges::find(availableFormats_, ss(formatId), &GlueService::Format::id);
  if (found != availableFormats_.end()) selectFormat(GlueService::Format(*found));
}

bool PartyState::isSingleSlotRole(const QString& role) const {
  const std::string name = ss(role);
  auto found = std::ranges::find(currentFormatRoles_, name, &GlueService::FormatRole::role);
  if (found != currentFormatRoles_.end() && found->maxCount) return *found->maxCount == 1;
  return name == "moderator";
}

// ---- Lookups ----

std::optional<PartyState::Participant> PartyState::conversationParticipant(const QString& agentId, const QString& role) {
  if (!currentSessionId_) return std::nullopt;
  const std::string session = ss(*currentSessionId_), agent = ss(agentId), roleName = ss(role);
  for (const auto& [key, p] : participantCache_)
    if (p.conversation_id == session && p.agent_id == agent && p.role == roleName) return p;
  for (const Participant& p : GlueService::getConversationParticipants(session)) {
    if (p.agent_id == agent && p.role == roleName) {
      participantCache_[p.cacheKey()] = p;
      return p;
    }
  }
  return std::nullopt;
}

std::optional<PartyState::Participant> PartyState::cachedParticipant(const std::string& cacheKey) const {
  const auto found = participantCache_.find(cacheKey);
  if (found == participantCache_.end()) return std::nullopt;
  return found->second;
}

std::optional<PartyState::Participant> PartyState::participant(const QString& participantId) {
  if (!currentSessionId_) return std::nullopt;
  const std::string session = ss(*currentSessionId_), id = ss(participantId);
  for (const auto& [key, p] : participantCache_)
    if (p.conversation_id == session && p.participant_id == id) return p;
  for (const Participant& p : GlueService::getConversationParticipants(session)) {
    if (p.participant_id == id) {
      participantCache_[p.cacheKey()] = p;
      return p;
    }
  }
  return std::nullopt;
}

std::optional<QString> PartyState::workspaceId(const Participant& participant) {
  const std::string key = participant.cacheKey();
  if (const std::optional<std::string> cached = cachedWorkspace(key)) return qs(*cached);
  if (!currentSessionId_) return std::nullopt;
  const std::optional<std::string> found = findWorkspace(ss(*currentSessionId_), key);
  if (!found) return std::nullopt;
  workspaceCache_[key] = *found;
  return qs(*found);
}

std::optional<AgentConfig> PartyState::agentForParticipant(const Participant& participant) const {
  if (!participant.agent_id || !env_.agents) return std::nullopt;
  const QString id = qs(*participant.agent_id);
  for (const AgentConfig& agent : env_.agents())
    if (agent.id() == id) return agent;
  return std::nullopt;
}

std::map<QString, AgentConfig> PartyState::participantAgentLookup(const std::vector<Participant>& participants) const {
  const std::map<QString, AgentConfig> agents = agentsById();
  std::map<QString, AgentConfig> out;
  for (const Participant& p : participants) {
    if (p.kind != GlueService::ParticipantKind::agent || !p.agent_id) continue;
    if (auto found = agents.find(qs(*p.agent_id)); found != agents.end()) out[qs(p.participant_id)] = found->second;
  }
  return out;
}

AgentConfig PartyState::effectiveConfig(const AgentConfig& base, const std::optional<QString>& overrides) {
  return kivo::effectiveConfig(base, overrides);
}

// ---- Derived ----

std::optional<PartySession> PartyState::currentSession() const {
  if (!currentSessionId_) return std::nullopt;
  for (const PartySession& s : sessions_)
    if (s.id() == *currentSessionId_) return s;
  return std::nullopt;
}

std::vector<PartyMessage> PartyState::currentMessages() const {
  if (mode_.isPrivate()) return privateThreadMessages_;
  if (!currentSessionId_) return {};
  for (const PartySession& s : sessions_)
    if (s.id() == *currentSessionId_) return s.messages();
  return {};
}

std::optional<AgentConfig> PartyState::privateThreadAgent() const {
  if (!mode_.participant()) return std::nullopt;
  return agentForParticipant(*mode_.participant());
}

std::vector<PartySession> PartyState::pinnedSessions() const {
  std::vector<PartySession> out;
  std::ranges::copy_if(sessions_, std::back_inserter(out), &PartySession::pinned);
  return out;
}

std::vector<PartySession> PartyState::unpinnedSessions() const {
  std::vector<PartySession> out;
  std::ranges::copy_if(sessions_, std::back_inserter(out), [](const PartySession& s) { return !s.pinned(); });
  return out;
}

// ---- Sessions ----

PartySession* PartyState::findSession(const QString& id) {
  auto found = std::ranges::find(sessions_, id, &PartySession::id);
  return found == sessions_.end() ? nullptr : &*found;
}

void PartyState::readSessionMessages(const QString& sessionId) {
  if (findSession(sessionId) == nullptr) return;
  // A read under way off the thread is older than this one: its answer must not come after it, and
  // the replies it would have taken away go with this one.
  ++sessionReads_.generation;
  markFinishedRepliesRead(sessionId);
  setSessionMessages(sessionId, readPartyMessages(ss(sessionId), selfParticipantIdFor(sessionId)));
  dropFinishedReplies(sessionId);
}

void PartyState::setSessionMessages(const QString& sessionId, std::vector<PartyMessage> messages) {
  // Found by id, not kept: the list may have changed since the read began.
  if (PartySession* session = findSession(sessionId)) {
    *session = session->withMessages(std::move(messages));
    loaded_.insert(sessionId);
    sessionsDirty_ = true;
  }
}

// The end of a round re-reads the whole conversation (one attachments call per message): the read
// runs on a worker and the store takes its answer on its own thread, unless a newer read (on either
// thread) or a local edit came meanwhile or the session is gone. The replies the read covers go
// with its answer, so a finished reply stays shown until its stored item is. A read asked for
// while one runs waits for it: each would read the whole conversation, and only the last counts.
void PartyState::readSessionMessagesOffThread(const QString& sessionId) {
  if (findSession(sessionId) == nullptr) return;
  if (sessionReads_.inFlight) {
    sessionReads_.again = true;
    return;
  }
  sessionReads_.inFlight = true;
  sessionReads_.target = sessionId;
  const uint64_t generation = ++sessionReads_.generation;
  markFinishedRepliesRead(sessionId);
  const std::optional<std::string> self = selfParticipantIdFor(sessionId);
  runOnPool<std::vector<PartyMessage>>(readPool_, [id = ss(sessionId), self] { return readPartyMessages(id, self); })
      .then(this, [this, sessionId, generation](const std::vector<PartyMessage>& messages) {
        Publish publish(*this);
        sessionReads_.inFlight = false;
        if (generation == sessionReads_.generation) {
          setSessionMessages(sessionId, messages);
          dropFinishedReplies(sessionId);
        }
        if (std::exchange(sessionReads_.again, false) && currentSessionId_) readSessionMessagesOffThread(*currentSessionId_);
      });
}

void PartyState::selectSession(const QString& sessionId) {
  Publish publish(*this);
  // The round of the session left is stopped: its programs must not go on acting unseen.
  if (currentSessionId_ != sessionId) stopSessionStreams(currentSessionId_, true);
  setCurrentSessionId(sessionId);
  leavePrivateThread();
  workspaceCache_.clear();
  participantCache_.clear();
  loadParticipants(sessionId);
  readSessionMessages(sessionId);
}

std::optional<QString> PartyState::createSessionAtFront() {
  const std::optional<std::string> id = GlueService::partyCreateSession();
  const std::optional<GlueService::Conversation> conversation = id ? GlueService::getConversation(*id) : std::nullopt;
  if (!conversation) return std::nullopt;
  sessions_.insert(sessions_.begin(), PartySession(*conversation, {}));
  const QString newId = sessions_.front().id();
  loaded_.insert(newId);
  sessionsDirty_ = true;
  setCurrentSessionId(newId);
  return newId;
}

void PartyState::startNewSession() {
  Publish publish(*this);
  stopSessionStreams(currentSessionId_, true);
  const std::optional<QString> created = createSessionAtFront();
  if (!created) {
    log(QStringLiteral("Failed to create new party session"));
    return;
  }
  const QString newId = *created;
  leavePrivateThread();
  setSeats({}, {});
  workspaceCache_.clear();
  participantCache_.clear();
  loadParticipants(newId);
  loadFormats();
}

void PartyState::archiveSession(const QString& sessionId) {
  Publish publish(*this);
  stopSessionStreams(sessionId, true);
  if (!GlueService::setConversationArchived(ss(sessionId), true)) {
    log("Failed to archive conversation: " + sessionId);
    return;
  }
  std::erase_if(sessions_, [&](const PartySession& s) { return s.id() == sessionId; });
  loaded_.erase(sessionId);
  sessionsDirty_ = true;
  if (currentSessionId_ != sessionId) return;
  const std::optional<QString> next = sessions_.empty() ? std::nullopt : std::optional<QString>(sessions_.front().id());
  setCurrentSessionId(next);
  leavePrivateThread();
  setSeats({}, {});
  workspaceCache_.clear();
  participantCache_.clear();
  if (!next) {
    selfParticipantId_.reset();
    return;
  }
  loadParticipants(*next);
  // A listed session whose messages were never read gets them now, so it shows what an eager
  // load would have shown.
  if (!isLoaded(*next)) readSessionMessages(*next);
}

void PartyState::togglePinned(const QString& sessionId, bool wasPinned) {
  Publish publish(*this);
  const bool pinned = !wasPinned;
  if (!GlueService::setConversationPinned(ss(sessionId), pinned)) {
    log("Failed to update pinned state for: " + sessionId);
    return;
  }
  if (PartySession* session = findSession(sessionId)) {
    *session = session->withPinned(pinned);
    sessionsDirty_ = true;
  }
}

void PartyState::renameSession(const QString& sessionId, const QString& title) {
  Publish publish(*this);
  const QString trimmed = title.trimmed();
  const std::optional<QString> next = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
  if (!GlueService::updateConversationTitle(ss(sessionId), next ? std::optional<std::string>(ss(*next)) : std::nullopt)) {
    log("Failed to update title for session: " + sessionId);
    return;
  }
  if (PartySession* session = findSession(sessionId)) {
    *session = session->withTitle(next);
    sessionsDirty_ = true;
  }
}

// ---- What the window shows ----

void PartyState::refreshPartySessionMessages() {
  if (currentSessionId_) readSessionMessages(*currentSessionId_);
}

void PartyState::refreshMessages() {
  Publish publish(*this);
  if (!mode_.participant()) {
    refreshPartySessionMessages();
    return;
  }
  const std::string key = mode_.participant()->cacheKey();
  // A read under way off the thread is older than this one.
  ++privateReads_.generation;
  markFinishedRepliesRead(privateLiveKey(key));
  applyPrivateThread(key, readPrivateThread(cachedWorkspace(key),
                                            currentSessionId_ ? std::optional(ss(*currentSessionId_)) : std::nullopt, key));
  dropFinishedReplies(privateLiveKey(key));
}

std::optional<std::string> PartyState::cachedWorkspace(const std::string& seatKey) const {
  const auto found = workspaceCache_.find(seatKey);
  return found == workspaceCache_.end() ? std::nullopt : std::optional(found->second);
}

PartyState::PrivateRead PartyState::readPrivateThread(const std::optional<std::string>& cachedWorkspace,
                                                      const std::optional<std::string>& sessionId, const std::string& seatKey) {
  PrivateRead read;
  read.workspace = cachedWorkspace ? cachedWorkspace : sessionId ? findWorkspace(*sessionId, seatKey) : std::nullopt;
  if (!read.workspace) return read;
  read.participants = GlueService::getConversationParticipants(*read.workspace);
  read.messages = readPartyMessages(*read.workspace, selfIn(read.participants));
  return read;
}

void PartyState::applyPrivateThread(const std::string& seatKey, const PrivateRead& read) {
  if (read.workspace) {
    workspaceCache_[seatKey] = *read.workspace;
    setAgentsByParticipantId(participantAgentLookup(read.participants));
  }
  setPrivateThreadMessages(read.workspace ? read.messages : std::vector<PartyMessage>{});
}

// The end of a round in a private thread re-reads it as the party's end does: the workspace (when
// not cached), its participants and its items are read on the worker, and the store takes the
// answer on its own thread unless a newer read or a local edit came or another thread (or the
// party) is shown by then. The finished replies stay shown until the items that hold them are.
void PartyState::readPrivateThreadOffThread() {
  if (!mode_.participant() || !currentSessionId_) return;
  if (privateReads_.inFlight) {
    privateReads_.again = true;
    return;
  }
  const std::string key = mode_.participant()->cacheKey();
  privateReads_.inFlight = true;
  privateReads_.target = qs(key);
  const uint64_t generation = ++privateReads_.generation;
  markFinishedRepliesRead(privateLiveKey(key));
  runOnPool<PrivateRead>(readPool_, [cached = cachedWorkspace(key), session = ss(*currentSessionId_), key] {
    return readPrivateThread(cached, session, key);
  }).then(this, [this, generation, key](const PrivateRead& read) {
    Publish publish(*this);
    privateReads_.inFlight = false;
    if (generation == privateReads_.generation && mode_.participant() && mode_.participant()->cacheKey() == key) {
      applyPrivateThread(key, read);
      dropFinishedReplies(privateLiveKey(key));
    }
    if (std::exchange(privateReads_.again, false)) readPrivateThreadOffThread();
  });
}

void PartyState::viewPrivateThread(const QString& participantId, const QString& role) {
  Publish publish(*this);
  auto seats = agentsByRole_.find(role);
  if (seats == agentsByRole_.end() ||
      std::ranges::none_of(seats->second, [&](const PartySeat& s) { return s.participantId() == participantId; }))
    return;
  const std::optional<Participant> p = participant(participantId);
  if (!p || qs(p->role) != role) return;
  (void)workspaceId(*p);
  setMode(PartyMode::privateThread(*p));
  refreshMessages();
}

void PartyState::togglePrivateThread(const QString& participantId, const QString& role) {
  Publish publish(*this);
  const auto& open = mode_.participant();
  if (open && qs(open->participant_id) == participantId && qs(open->role) == role) {
    leavePrivateThread();
    if (currentSessionId_) loadParticipants(*currentSessionId_);
    return;
  }
  viewPrivateThread(participantId, role);
}

void PartyState::returnToParty() {
  Publish publish(*this);
  leavePrivateThread();
  if (currentSessionId_) loadParticipants(*currentSessionId_);
  refreshMessages();
}

void PartyState::leavePrivateThread() {
  setPrivateThreadMessages({});
  setMode(PartyMode::party());
}

// ---- Sending, stream events, deleting ----

void PartyState::sendMessage(const QString& content, const QString& attachmentsJson) {
  const QString text = content.trimmed();
  const std::optional<QString> attachments = attachmentsJson.isNull() ? std::nullopt : std::optional(attachmentsJson);
  if (text.isEmpty()) {
    // Neither the party core nor the bridge takes attachments without a text.
    const QString given = attachments.value_or(QString()).trimmed();
    if (!given.isEmpty() && given != QStringLiteral("[]"))
      log(QStringLiteral("Message not sent: the text is empty (attachments not sent)"));
    return;
  }
  if (!mode_.participant()) {
    sendToParty(text, attachments);
    return;
  }
  const Participant participant = *mode_.participant();
  if (const std::optional<AgentConfig> agent = agentForParticipant(participant))
    sendToAgent(*agent, participant, text, attachments);
}

bool PartyState::ensureSession() {
  if (currentSessionId_) return true;
  Publish publish(*this);
  const std::optional<QString> created = createSessionAtFront();
  if (!created) {
    log(QStringLiteral("Failed to create party session"));
    return false;
  }
  loadParticipants(*created);
  return true;
}

namespace {
GlueService::PartyStreamOptions streamOptions(const std::optional<GlueService::Format>& format,
                                              const std::optional<QString>& attachmentsJson) {
  GlueService::PartyStreamOptions options;
  options.formatId = format ? format->id : std::string("forum");
  if (attachmentsJson) options.attachmentsJson = ss(*attachmentsJson);
  return options;
}
}  // namespace

void PartyState::sendToParty(const QString& content, const std::optional<QString>& attachmentsJson) {
  if (!ensureSession()) return;
  const QString key = *currentSessionId_;
  clearLive(key);
  const bool anyoneSeated = std::ranges::any_of(agentsByRole_, [](const auto& role) { return !role.second.empty(); });
  if (!anyoneSeated) {
    // The message is still kept; the user learns why no answer will come.
    liveNotes_[key] = QStringLiteral("Nobody is seated in this party, so no one will answer. Open the Roster and drag an "
                                     "agent into the party, or pick one with + in the seats above, to seat it.");
    emit liveRowsChanged();
  }
  const uint64_t serial = nextStream(key, key);
  startStream(QStringLiteral("Failed to start party round: "), serial,
              [session = ss(key), text = ss(content), handler = streamHandler(key, serial),
               options = streamOptions(selectedFormat_, attachmentsJson)] {
                return GlueService::partySendMessage(session, text, handler, options);
              });
}

void PartyState::sendToAgent(const AgentConfig& agent, const Participant& participant, const QString& content,
                             const std::optional<QString>& attachmentsJson) {
  if (!ensureSession() || !participant.agent_id) return;
  const QString key = privateLiveKey(participant.cacheKey());
  clearLive(key);
  const uint64_t serial = nextStream(key, *currentSessionId_);
  startStream("Failed to start private invocation for " + agent.id() + ": ", serial,
              [session = ss(*currentSessionId_), agentId = *participant.agent_id, text = ss(content),
               handler = streamHandler(key, serial), options = streamOptions(selectedFormat_, attachmentsJson)] {
                return GlueService::partyInvokeInPrivate(session, agentId, text, handler, options);
              });
}

// The core writes the message before it answers, and that write may wait on the database: the
// start runs on a worker, and its one thread keeps the messages in the order they were sent.
void PartyState::startStream(const QString& failure, uint64_t serial, std::function<uint64_t()> start) {
  struct Started {
    uint64_t handle = 0;
    std::optional<std::string> error;
  };
  runOnPool<Started>(sendPool_, [start = std::move(start)]() -> Started {
    // The core's last error belongs to the thread that made the call.
    const uint64_t handle = start();
    if (handle != 0) return {handle, std::nullopt};
    return {0, lastErrorText()};
  }).then(this, [this, failure, serial](const Started& started) {
    if (started.error) log(failure + qs(*started.error));
    streamStarted(serial, started.handle);
  });
}

GlueService::PartyEventHandler PartyState::streamHandler(const std::optional<QString>& liveKey, uint64_t serial) {
  QPointer<PartyState> store(this);
  return [store, liveKey, serial](const GlueService::PartyEvent& event) {
    if (store.isNull()) return;
    QMetaObject::invokeMethod(
        store.data(),
        [store, event, liveKey, serial] {
          if (store.isNull()) return;
          store->handlePartyEvent(event, liveKey);
          if (serial != 0 && event.isTerminal()) store->streamEnded(serial);
        },
        Qt::QueuedConnection);
  };
}

// ---- Stopping ----

uint64_t PartyState::nextStream(const QString& key, const QString& sessionId) {
  running_.push_back(RunningStream{++streamSerial_, key, sessionId, 0, false});
  emit roundRunningChanged();
  return streamSerial_;
}

void PartyState::streamStarted(uint64_t serial, uint64_t handle) {
  auto stream = std::ranges::find(running_, serial, &RunningStream::serial);
  if (stream == running_.end()) return;  // it has already ended
  if (handle == 0) return streamEnded(serial, false);  // refused: it left nothing to read
  stream->handle = handle;
  // A stop asked for while the start ran reaches the core now.
  if (stream->stopAsked && !GlueService::stopPartyStream(handle)) streamEnded(serial);
}

void PartyState::streamEnded(uint64_t serial, bool reread) {
  auto stream = std::ranges::find(running_, serial, &RunningStream::serial);
  if (stream == running_.end()) return;
  const QString key = stream->key;
  running_.erase(stream);
  emit roundRunningChanged();
  // What the round left in the session (a stopped round's line) is there by its stream's end.
  if (reread) queueReread(true, mode_.isPrivate());
  // With nothing left running there, no program waits for an answer any more.
  if (std::ranges::none_of(running_, [&](const RunningStream& r) { return r.key == key; }) &&
      std::erase_if(approvals_, [&](const ApprovalCard& c) { return c.key == key && c.decision.isEmpty(); }) > 0)
    emit approvalCardsChanged();
}

void PartyState::stopStreams(const std::function<bool(const QString& key, const QString& sessionId)>& which) {
  std::vector<uint64_t> gone;
  bool changed = false;
  for (RunningStream& stream : running_) {
    if (stream.stopAsked || !which(stream.key, stream.sessionId)) continue;
    stream.stopAsked = changed = true;
    if (stream.handle != 0 && !GlueService::stopPartyStream(stream.handle)) gone.push_back(stream.serial);
  }
  if (changed) emit roundRunningChanged();
  for (uint64_t serial : gone) streamEnded(serial);
}

void PartyState::stopSessionStreams(const std::optional<QString>& sessionId, bool leaving) {
  if (!sessionId) return;
  // The round's line says the user left; only a round under way is told.
  if (leaving && std::ranges::any_of(running_, [&](const RunningStream& r) { return r.key == *sessionId && !r.stopAsked; }) &&
      !GlueService::leavePartySession(ss(*sessionId)))
    log("Failed to stop the round of the session left: " + qs(lastErrorText()));
  stopStreams([&](const QString&, const QString& session) { return session == *sessionId; });
}

void PartyState::stopRound() {
  const std::optional<QString> key = shownLiveKey();
  if (!key) return;
  log("Stopping the round in " + *key);
  stopStreams([&](const QString& streamKey, const QString&) { return streamKey == *key; });
}

bool PartyState::roundRunning() const {
  const std::optional<QString> key = shownLiveKey();
  return key && std::ranges::any_of(running_, [&](const RunningStream& r) { return r.key == *key; });
}

bool PartyState::roundStopping() const {
  const std::optional<QString> key = shownLiveKey();
  return key && std::ranges::any_of(running_, [&](const RunningStream& r) { return r.key == *key && r.stopAsked; });
}

// ---- Live rows ----

std::optional<QString> PartyState::shownLiveKey() const {
  if (mode_.participant()) return privateLiveKey(mode_.participant()->cacheKey());
  return currentSessionId_;
}

PartyState::LiveReply& PartyState::liveReply(const QString& key, const QString& agentId) {
  std::vector<LiveReply>& replies = live_[key];
  auto found = std::ranges::find_if(replies, [&](const LiveReply& r) { return r.agentId == agentId && !r.done && !r.error && !r.notice; });
  if (found != replies.end()) return *found;
  // A reply whose start was not seen still carries the agent's name when the roster knows it.
  const std::map<QString, AgentConfig> agents = agentsById();
  const auto agent = agents.find(agentId);
  replies.push_back(LiveReply{agentId, agent != agents.end() ? agent->second.name() : agentId, {}, std::nullopt, std::nullopt, false});
  return replies.back();
}

void PartyState::applyLiveEvent(const GlueService::PartyEvent& event, const QString& key) {
  namespace party = GlueService::party;
  if (auto* e = event.as<party::AgentInvokeStarted>()) {
    LiveReply& reply = liveReply(key, qs(e->agentId));
    if (!e->agentName.empty()) reply.agentName = qs(e->agentName);
  } else if (auto* e = event.as<party::TextDelta>()) {
    LiveReply& reply = liveReply(key, qs(e->agentId));
    reply.retrying = false;
    reply.text += qs(e->text);
  } else if (event.as<party::ToolUseStarted>() || event.as<party::ToolExecuted>()) {
    // The program moved on (it runs a tool): a retry it waited for is over.
    const auto* started = event.as<party::ToolUseStarted>();
    const QString agentId = qs(started ? started->agentId : event.as<party::ToolExecuted>()->agentId);
    bool changed = false;
    // In a private thread the call's stored output shows the wait; the party feed has no such row.
    const bool partyFeed = !key.startsWith(QLatin1String(kPrivatePrefix));
    if (const auto* executed = event.as<party::ToolExecuted>(); partyFeed && executed && executed->output.size() <= kCallOutputKept) {
      std::vector<CallOutput>& calls = callOutputs_[key];
      // The name its live reply shows; the roster's only when no reply of it is live.
      const std::vector<LiveReply>& replies = live_[key];
      const auto reply = std::ranges::find_if(replies.rbegin(), replies.rend(), [&](const LiveReply& r) { return r.agentId == agentId; });
      QString name = agentId;
      if (reply != replies.rend()) name = reply->agentName;
      else if (const auto agents = agentsById(); agents.contains(agentId)) name = agents.at(agentId).name();
      calls.push_back(CallOutput{agentId, name, qs(executed->toolName), qs(executed->toolCallId), qs(executed->output)});
      if (calls.size() > kCallOutputsKept) calls.erase(calls.begin());
      changed = waitsFor(calls.back());
    }
    for (LiveReply& r : live_[key]) {
      if (r.agentId != agentId || !r.retrying) continue;
      r.retrying = false;
      changed = true;
    }
    if (!changed) return;
  } else if (auto* e = event.as<party::AgentError>()) {
    // A turn the core retries goes on and says so while it waits; one it gave up on shows why,
    // where its reply would be.
    LiveReply& reply = liveReply(key, qs(e->agentId));
    if (e->willRetry) {
      reply.retrying = true;
      reply.retryReason = qs(e->error);
    } else {
      reply.retrying = false;
      reply.error = qs(e->error);
    }
  } else if (auto* e = event.as<party::AgentDone>()) {
    for (LiveReply& r : live_[key]) {
      if (r.agentId != qs(e->agentId) || r.notice) continue;
      // A turn that goes on to its end after telling why its answer stopped short ended early,
      // not in failure: its words stay, with the reason under them.
      if (r.error && !r.text.isEmpty()) r.notice = std::exchange(r.error, std::nullopt);
      else if (!r.error) r.done = true;
    }
  } else if (event.isTerminal()) {
    // The round ended (completed, stopped or failed): what was still coming will not.
    for (LiveReply& r : live_[key])
      if (!r.error && !r.notice) r.done = true;
  } else if (auto* e = event.as<party::ApprovalRequested>()) {
    // The program asks to go on: a retry it waited for is over.
    for (LiveReply& r : live_[key]) {
      if (r.agentId != qs(e->agentId) || !r.retrying) continue;
      r.retrying = false;
      emit liveRowsChanged();
    }
    ApprovalCard card;
    card.key = key;
    card.approvalId = qs(e->approvalId);
    card.agentName = qs(e->agentName);
    card.toolName = qs(e->toolName);
    card.description = qs(e->description);
    card.command = e->command ? qs(*e->command) : QString();
    card.path = e->path ? qs(*e->path) : QString();
    card.reason = e->reason ? qs(*e->reason) : QString();
    card.host = e->host ? qs(*e->host) : QString();
    card.diff = e->diff ? qs(*e->diff) : QString();
    card.rule = e->rule ? qs(*e->rule) : QString();
    card.alwaysCovers = e->alwaysCovers ? qs(*e->alwaysCovers) : QString();
    for (const auto& p : e->otherPaths) card.otherPaths.push_back(qs(p));
    for (const auto& c : e->choices) card.choices.push_back(qs(c));
    for (const auto& c : e->choiceLabels) card.choiceLabels.push_back(qs(c));
    for (const auto& u : e->unexpressed) card.unexpressed.push_back(qs(u));
    if (e->waitMs > 0) card.deadlineMs = QDateTime::currentMSecsSinceEpoch() + qint64(e->waitMs);
    approvals_.push_back(std::move(card));
    emit approvalCardsChanged();
    return;
  } else if (auto* e = event.as<party::ApprovalResolved>()) {
    for (ApprovalCard& card : approvals_) {
      if (card.approvalId != qs(e->approvalId)) continue;
      card.decision = qs(e->decision);
      card.decidedBy = qs(e->decidedBy);
      card.deadlineMs = 0;
    }
    emit approvalCardsChanged();
    return;
  } else {
    return;
  }
  emit liveRowsChanged();
}

void PartyState::answerApproval(const QString& approvalId, const QString& decision) {
  auto card = std::ranges::find(approvals_, approvalId, &ApprovalCard::approvalId);
  if (card == approvals_.end() || !card->decision.isEmpty()) return;
  auto answered = GlueService::partyAnswerApproval(ss(approvalId), ss(decision));
  if (!answered) {
    card->failure = qs(lastErrorText());
    log("Failed to answer a request: " + card->failure);
    emit approvalCardsChanged();
  }
}

QVariantList PartyState::approvalCardsValue() const {
  QVariantList out;
  const std::optional<QString> key = shownLiveKey();
  if (!key) return out;
  for (const ApprovalCard& c : approvals_) {
    if (c.key != *key) continue;
    out.push_back(QVariantMap{{QStringLiteral("approvalId"), c.approvalId},
                              {QStringLiteral("agentName"), c.agentName},
                              {QStringLiteral("toolName"), c.toolName},
                              {QStringLiteral("description"), c.description},
                              {QStringLiteral("command"), c.command},
                              {QStringLiteral("path"), c.path},
                              {QStringLiteral("otherPaths"), c.otherPaths},
                              {QStringLiteral("host"), c.host},
                              {QStringLiteral("reason"), c.reason},
                              {QStringLiteral("diff"), c.diff},
                              {QStringLiteral("choices"), c.choices},
                              {QStringLiteral("choiceLabels"), c.choiceLabels},
                              {QStringLiteral("rule"), c.rule},
                              {QStringLiteral("alwaysCovers"), c.alwaysCovers},
                              {QStringLiteral("unexpressed"), c.unexpressed},
                              {QStringLiteral("deadlineMs"), c.deadlineMs},
                              {QStringLiteral("decision"), c.decision},
                              {QStringLiteral("decidedBy"), c.decidedBy},
                              {QStringLiteral("failure"), c.failure}});
  }
  return out;
}

bool PartyState::waitsFor(const CallOutput& call) const { return !SignInWaits::shared().forOutput(call.output).isEmpty(); }

void PartyState::clearLive(const QString& key) {
  // A call's sign-in that still waits keeps its row: the user may still finish it.
  if (auto calls = callOutputs_.find(key); calls != callOutputs_.end()) {
    std::erase_if(calls->second, [&](const CallOutput& c) { return !waitsFor(c); });
    if (calls->second.empty()) callOutputs_.erase(calls);
  }
  // Cards still waiting stay: their request is still open in the program.
  if (std::erase_if(approvals_, [&](const ApprovalCard& c) { return c.key == key && !c.decision.isEmpty(); }) > 0)
    emit approvalCardsChanged();
  // A failed turn, or an answer that ended early, stays where it was: the next message does not
  // take its row away.
  if (auto replies = live_.find(key); replies != live_.end()) {
    const size_t shown = shownLiveKey() == key ? currentMessagesModel()->items().size() : 0;
    for (LiveReply& r : replies->second)
      if (r.error || r.notice) kept_[key].push_back(KeptReply{std::move(r), shown, ++keptSerial_});
  }
  const bool had = live_.erase(key) > 0;
  if (liveNotes_.erase(key) > 0 || had) emit liveRowsChanged();
}

void PartyState::markFinishedRepliesRead(const QString& key) {
  if (auto replies = live_.find(key); replies != live_.end())
    for (LiveReply& r : replies->second) r.read = r.read || r.done;
}

void PartyState::dropFinishedReplies(const QString& key) {
  auto replies = live_.find(key);
  if (replies != live_.end() && std::erase_if(replies->second, [](const LiveReply& r) { return r.read; }) > 0)
    emit liveRowsChanged();
}

std::vector<PartyLiveRow> PartyState::liveRows() const {
  std::vector<PartyLiveRow> rows;
  const std::optional<QString> key = shownLiveKey();
  if (!key) return rows;
  std::optional<size_t> after;
  const auto row = [&](const QString& id, const QString& role, const QString& status, const QString& name, const QString& text,
                       const std::string& at) {
    GlueService::ChatItem item;
    item.id = ss(QStringLiteral("live:") + *key + u':' + id);
    item.created_at = at;
    item.conversation_id = ss(*key);
    item.item_type = "message";
    item.role = ss(role);
    item.status = ss(status);
    item.content = ss(text);
    rows.push_back(PartyLiveRow{PartyMessage(item, std::nullopt), name, after});
  };
  // The core keeps a failed turn in the session as a line naming the agent and the error: once the
  // conversation shows that line, the live row saying the same would show it twice.
  // The same holds for the line of an answer that stopped early: the stored line, with its own time,
  // stands for the live notice.
  std::set<std::pair<QString, QString>> storedFailures;
  for (const PartyMessage& m : currentMessages_.items()) {
    if (!m.metadata()) continue;
    const QJsonObject meta = QJsonDocument::fromJson(m.metadata()->toUtf8()).object();
    const QJsonObject failed = meta.value(QStringLiteral("failed_reply")).toObject();
    if (!failed.isEmpty())
      storedFailures.emplace(failed.value(QStringLiteral("agent_id")).toString(), failed.value(QStringLiteral("error")).toString());
    const QJsonObject stopped = meta.value(QStringLiteral("stopped_reply")).toObject();
    if (!stopped.isEmpty())
      storedFailures.emplace(stopped.value(QStringLiteral("agent_id")).toString(), stopped.value(QStringLiteral("notice")).toString());
  }
  const auto stored = [&](const LiveReply& r, const QString& error) { return storedFailures.contains({r.agentId, error}); };
  // A reply that failed, or whose text ended early, in its rows.
  const auto stopped = [&](const QString& id, const LiveReply& r) {
    if (r.error) {
      if (!r.text.isEmpty())
        row(id + QStringLiteral(":text"), QStringLiteral("assistant"), QStringLiteral("incomplete"), r.agentName, r.text, r.startedAt);
      if (!stored(r, *r.error))
        row(id, QStringLiteral("assistant"), QStringLiteral("failed"), r.agentName, QStringLiteral("Could not answer: ") + *r.error, r.startedAt);
    } else if (r.notice) {
      row(id, QStringLiteral("assistant"), QStringLiteral("incomplete"), r.agentName, r.text, r.startedAt);
      if (!stored(r, *r.notice))
        row(id + QStringLiteral(":notice"), QStringLiteral("system"), QStringLiteral("completed"), r.agentName, *r.notice, r.startedAt);
    }
  };
  if (auto kept = kept_.find(*key); kept != kept_.end()) {
    for (const KeptReply& k : kept->second) {
      after = k.after;
      stopped(QStringLiteral("kept") + QString::number(k.serial), k.reply);
    }
    after.reset();
  }
  if (auto replies = live_.find(*key); replies != live_.end()) {
    for (const LiveReply& r : replies->second) {
      if (r.error || r.notice) {
        stopped(r.agentId, r);
      } else if (!r.text.isEmpty() || !r.done) {
        const QString waiting = !r.retrying              ? QStringLiteral("…")
                                : r.retryReason.isEmpty() ? QStringLiteral("retrying…")
                                                          : QStringLiteral("retrying… (") + r.retryReason + u')';
        row(r.agentId, QStringLiteral("assistant"), QStringLiteral("in_progress"), r.agentName, r.text.isEmpty() ? waiting : r.text, r.startedAt);
      }
    }
  }
  // A turn's call that met a sign-in still waiting: its output, under which the feed shows the wait.
  if (auto calls = callOutputs_.find(*key); calls != callOutputs_.end()) {
    for (const CallOutput& c : calls->second) {
      if (!waitsFor(c)) continue;
      GlueService::ChatItem item;
      item.id = ss(QStringLiteral("live:") + *key + QStringLiteral(":call:") + c.agentId + u':' + c.callId);
      item.created_at = c.at;
      item.conversation_id = ss(*key);
      item.item_type = "tool_call_output";
      item.role = "assistant";
      item.status = "completed";
      item.call_id = ss(c.callId);
      item.name = ss(c.toolName);
      item.output = ss(c.output);
      rows.push_back(PartyLiveRow{PartyMessage(item, std::nullopt), c.agentName, std::nullopt});
    }
  }
  if (auto note = liveNotes_.find(*key); note != liveNotes_.end())
    row(QStringLiteral("note"), QStringLiteral("system"), QStringLiteral("completed"), QStringLiteral("Kivo"), note->second, base::rfc3339_now());
  return rows;
}

void PartyState::handlePartyEvent(const GlueService::PartyEvent& event, const std::optional<QString>& liveKey) {
  namespace party = GlueService::party;
  Publish publish(*this);
  if (liveKey) applyLiveEvent(event, *liveKey);
  if (auto* e = event.as<party::AgentInvokeStarted>()) {
    log("Agent invoke started: " + qs(e->agentName) + " (" + qs(e->agentId) + ")");
    queueReread(false, true);
  } else if (auto* e = event.as<party::AgentThinking>()) {
    log("Agent thinking: " + qs(e->agentId));
  } else if (auto* e = event.as<party::AgentDone>()) {
    log("Agent done: " + qs(e->agentId));
  } else if (auto* e = event.as<party::AgentError>()) {
    log("Agent error (" + qs(e->agentId) + ", retry=" + (e->willRetry ? "true" : "false") + "): " + qs(e->error));
    queueReread(false, true);
  } else if (auto* e = event.as<party::ToolUseStarted>()) {
    log(qs(e->agentId) + " tool use started: " + qs(e->toolName));
  } else if (auto* e = event.as<party::ToolExecuted>()) {
    log(qs(e->agentId) + " tool executed: " + qs(e->toolName));
  } else if (auto* e = event.as<party::CatchUpTriggered>()) {
    log("Catch-up triggered for " + qs(e->agentId) + ": " + QString::number(e->missedMessageCount) + " missed");
  } else if (auto* e = event.as<party::CatchUpComplete>()) {
    log("Catch-up complete for " + qs(e->agentId) + ": " + QString::number(e->missedMessageCount) + " reconciled");
  } else if (auto* e = event.as<party::MessagePosted>()) {
    log("Message posted by " + qs(e->agentName) + " (" + qs(e->agentId) + ")");
    queueReread(true, mode_.isPrivate());
  } else if (auto* e = event.as<party::ReactionAdded>()) {
    log("Reaction added on " + qs(e->messageId) + " by " + qs(e->reactorName) + ": " + qs(e->emoji));
    applyReactionAdded(e->sessionId, e->messageId, e->reactorParticipantId, e->emoji);
  } else if (auto* e = event.as<party::ReactionRemoved>()) {
    log("Reaction removed on " + qs(e->messageId) + " by " + qs(e->reactorName) + ": " + qs(e->emoji));
    applyReactionRemoved(e->sessionId, e->messageId, e->reactorParticipantId, e->emoji);
  } else if (auto* e = event.as<party::ModeratorNote>()) {
    log(e->aboutAgentId ? "Moderator note about " + qs(*e->aboutAgentId) + ": " + qs(e->note)
                        : "Moderator note: " + qs(e->note));
  } else if (event.as<party::AgentSeated>() || event.as<party::AgentUnseated>()) {
    if (currentSessionId_) loadParticipants(*currentSessionId_);
  } else if (event.as<party::RoundCompleted>()) {
    queueReread(true, mode_.isPrivate());
  }
  // Text deltas feed the live rows only; inference events are not shown.
}

void PartyState::queueReread(bool partySession, bool shown) {
  const bool idle = !partyReadQueued_ && !shownReadQueued_;
  partyReadQueued_ = partyReadQueued_ || partySession;
  shownReadQueued_ = shownReadQueued_ || shown;
  if (idle) QMetaObject::invokeMethod(this, &PartyState::runRereads, Qt::QueuedConnection);
}

void PartyState::runRereads() {
  Publish publish(*this);
  const bool party = std::exchange(partyReadQueued_, false);
  const bool shown = std::exchange(shownReadQueued_, false);
  if (shown && mode_.isPrivate()) readPrivateThreadOffThread();
  // In the party, what the window shows is the session.
  if ((party || (shown && !mode_.isPrivate())) && currentSessionId_) readSessionMessagesOffThread(*currentSessionId_);
}

void PartyState::deleteMessage(const QString& messageId) {
  if (!GlueService::deleteMessage(ss(messageId))) {
    log("Failed to delete message " + messageId + ": " + qs(lastErrorText()));
    return;
  }
  refreshMessages();
}

// ---- Seats, roles and the moderator ----

std::vector<PartySeat> PartyState::seats(const QString& role) const {
  auto found = agentsByRole_.find(role);
  return found == agentsByRole_.end() ? std::vector<PartySeat>{} : found->second;
}

std::vector<AgentConfig> PartyState::agents(const QString& role) const {
  std::vector<AgentConfig> out;
  for (const PartySeat& seat : seats(role)) out.push_back(seat.agent());
  return out;
}

std::optional<PartySeat> PartyState::moderatorSeat() const {
  const std::vector<PartySeat> list = seats(QStringLiteral("moderator"));
  return list.empty() ? std::nullopt : std::optional(list.front());
}

std::optional<AgentConfig> PartyState::moderator() const {
  const std::optional<PartySeat> seat = moderatorSeat();
  return seat ? std::optional(seat->agent()) : std::nullopt;
}

std::vector<AgentConfig> PartyState::seatedAgents() const { return agents(QStringLiteral("participant")); }

bool PartyState::isSeated(const AgentConfig& agent) const {
  return std::ranges::any_of(seatedAgents(), [&](const AgentConfig& a) { return a.id() == agent.id(); });
}

std::optional<QString> PartyState::selectedParticipantId(const QString& role) const {
  const auto& p = mode_.participant();
  if (!p || qs(p->role) != role) return std::nullopt;
  return qs(p->participant_id);
}

namespace {
std::optional<QString> selectedAgentIn(const PartyMode& mode, const std::vector<PartySeat>& seats, const char* role) {
  const auto& p = mode.participant();
  if (!p || p->role != role) return std::nullopt;
  for (const PartySeat& seat : seats)
    if (seat.participantId() == qs(p->participant_id)) return seat.agent().id();
  return std::nullopt;
}
}  // namespace

std::optional<QString> PartyState::selectedParticipantAgentId() const {
  return selectedAgentIn(mode_, seats(QStringLiteral("participant")), "participant");
}

std::optional<QString> PartyState::selectedModeratorAgentId() const {
  return selectedAgentIn(mode_, seats(QStringLiteral("moderator")), "moderator");
}

std::optional<QString> PartyState::agentId(const Participant& participant) {
  return participant.agent_id ? std::optional(qs(*participant.agent_id)) : std::nullopt;
}

void PartyState::assignAgentToRole(const AgentConfig& agent, const QString& role) {
  Publish publish(*this);
  if (!ensureSession() || !currentSessionId_) return;
  const QString sessionId = *currentSessionId_;
  auto formatRole = std::ranges::find(currentFormatRoles_, ss(role), &GlueService::FormatRole::role);
  const bool replaces = formatRole != currentFormatRoles_.end() && formatRole->maxCount == 1;
  const std::vector<PartySeat> before = seats(role);

  QString name = agent.name();
  if (!isSingleSlotRole(role)) {
    const auto held = std::ranges::count_if(before, [&](const PartySeat& s) { return s.agent().id() == agent.id(); });
    if (held > 0) name += QStringLiteral(" (%1)").arg(held);
  }
  const auto failed = [&] { log("Failed to assign " + agent.id() + " to role " + role); };
  const std::optional<Participant> created =
      GlueService::createConversationParticipant(ss(sessionId), ss(agent.id()), ss(role), ss(name));
  if (!created) {
    failed();
    return;
  }
  if (replaces) {
    for (const PartySeat& seat : before) {
      if (!removeSeat(seat.participantId(), role)) {
        // The old seat stays; the new one goes again.
        (void)GlueService::removeConversationParticipant(ss(sessionId), created->participant_id, ss(role));
        loadParticipants(sessionId);
        failed();
        return;
      }
    }
  }
  loadParticipants(sessionId);
}

bool PartyState::removeSeat(const QString& participantId, const QString& role) {
  Publish publish(*this);
  if (!ensureSession() || !currentSessionId_) return false;
  const QString sessionId = *currentSessionId_;
  const std::optional<Participant> p = participant(participantId);
  if (!p || qs(p->role) != role) return true;
  const std::string key = p->cacheKey();
  const bool removed = GlueService::removeConversationParticipant(ss(sessionId), p->participant_id, ss(role));
  loadParticipants(sessionId);
  const auto& open = mode_.participant();
  if (open && qs(open->role) == role && qs(open->participant_id) == participantId) leavePrivateThread();
  participantCache_.erase(key);
  workspaceCache_.erase(key);
  return removed;
}

void PartyState::removeAgentFromRole(const QString& participantId, const QString& role) {
  (void)removeSeat(participantId, role);
}

void PartyState::unseatAgent(const AgentConfig& agent) {
  for (const PartySeat& seat : seats(QStringLiteral("participant")))
    if (seat.agent().id() == agent.id()) return removeAgentFromRole(seat.participantId(), QStringLiteral("participant"));
}

void PartyState::removeModerator() {
  if (const std::optional<PartySeat> seat = moderatorSeat())
    removeAgentFromRole(seat->participantId(), QStringLiteral("moderator"));
}

void PartyState::refreshSeatedAgents() {
  if (currentSessionId_) loadParticipants(*currentSessionId_);
}

void PartyState::clearParty() {
  if (!currentSessionId_) return;
  Publish publish(*this);
  stopSessionStreams(currentSessionId_);
  const std::map<QString, std::vector<PartySeat>> walk = agentsByRole_;
  for (const auto& [role, list] : walk)
    for (const PartySeat& seat : list) removeAgentFromRole(seat.participantId(), role);
}

// ---- Reactions ----

std::optional<QString> PartyState::privateWorkspace() {
  if (!mode_.participant()) return std::nullopt;
  return workspaceId(*mode_.participant());
}

void PartyState::toggleReaction(const PartyMessage& message, const QString& emoji) {
  if (message.itemType() != GlueService::ItemType::message) return;
  const std::optional<QString> conversation = mode_.isPrivate() ? privateWorkspace() : currentSessionId_;
  if (!conversation) return;
  const QString trimmed = emoji.trimmed();
  if (trimmed.isEmpty()) return;
  const std::optional<GlueService::PartyEvent> event =
      GlueService::partyToggleReaction(ss(*conversation), ss(message.id()), ss(trimmed));
  if (!event) {
    log("Failed to toggle reaction: " + qs(lastErrorText()));
    return;
  }
  handlePartyEvent(*event);
}

void PartyState::toggleReaction(const QString& messageId, const QString& emoji) {
  for (const PartyMessage& message : currentMessages())
    if (message.id() == messageId) return toggleReaction(message, emoji);
}

void PartyState::applyReactionAdded(const std::string& sessionId, const std::string& messageId,
                                    const std::string& reactorParticipantId, const std::string& emoji) {
  updateReactionBuckets(sessionId, messageId, [&](PartyMessage::Reactions& buckets) {
    const std::optional<std::string> self = selfParticipantIdFor(qs(sessionId));
    const bool byUser = self && *self == reactorParticipantId;
    auto bucket = std::ranges::find(buckets, emoji, &GlueService::ReactionBucket::emoji);
    if (bucket == buckets.end()) {
      buckets.push_back(GlueService::ReactionBucket{emoji, 1, byUser});
      return;
    }
    ++bucket->count;
    if (byUser) bucket->viewerSelected = true;
  });
}

void PartyState::applyReactionRemoved(const std::string& sessionId, const std::string& messageId,
                                      const std::string& reactorParticipantId, const std::string& emoji) {
  updateReactionBuckets(sessionId, messageId, [&](PartyMessage::Reactions& buckets) {
    const std::optional<std::string> self = selfParticipantIdFor(qs(sessionId));
    const bool byUser = self && *self == reactorParticipantId;
    auto bucket = std::ranges::find(buckets, emoji, &GlueService::ReactionBucket::emoji);
    if (bucket == buckets.end()) return;
    if (bucket->count - 1 < 1) {
      buckets.erase(bucket);
      return;
    }
    --bucket->count;
    if (byUser) bucket->viewerSelected = false;
  });
}

namespace {
// Most used first; equal counts by the emoji's code points (UTF-8 bytes compare in code point
// order); stable.
void sortBuckets(PartyMessage::Reactions& buckets) {
  std::ranges::stable_sort(buckets, [](const GlueService::ReactionBucket& a, const GlueService::ReactionBucket& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.emoji < b.emoji;
  });
}

// The first message with the id: updated and sorted; false when there is none.
bool updateIn(std::vector<PartyMessage>& messages, const std::string& messageId,
              const std::function<void(PartyMessage::Reactions&)>& update) {
  auto message = std::ranges::find(messages, qs(messageId), &PartyMessage::id);
  if (message == messages.end()) return false;
  PartyMessage::Reactions buckets = message->reactions();
  update(buckets);
  sortBuckets(buckets);
  *message = message->withReactions(std::move(buckets));
  return true;
}
}  // namespace

void PartyState::updateReactionBuckets(const std::string& sessionId, const std::string& messageId,
                                       const std::function<void(PartyMessage::Reactions&)>& update) {
  Publish publish(*this);
  if (PartySession* session = findSession(qs(sessionId))) {
    std::vector<PartyMessage> messages = session->messages();
    if (updateIn(messages, messageId, update)) {
      *session = session->withMessages(std::move(messages));
      sessionsDirty_ = true;
      sessionReads_.supersede(qs(sessionId));
      return;
    }
  }
  if (!mode_.isPrivate()) return;
  const std::optional<QString> workspace = privateWorkspace();
  if (!workspace || *workspace != qs(sessionId)) return;
  std::vector<PartyMessage> messages = privateThreadMessages_;
  if (updateIn(messages, messageId, update)) {
    setPrivateThreadMessages(std::move(messages));
    privateReads_.supersede(qs(mode_.participant()->cacheKey()));
  }
}

// ---- Publishing ----

void PartyState::setMode(PartyMode mode) {
  if (mode_ == mode && mode_.participant() == mode.participant()) return;
  mode_ = std::move(mode);
  emit modeChanged();
}

void PartyState::setCurrentSessionId(std::optional<QString> id) {
  if (currentSessionId_ == id) return;
  currentSessionId_ = std::move(id);
  emit currentSessionIdChanged();
}

void PartyState::setPrivateThreadMessages(std::vector<PartyMessage> messages) {
  if (messages.empty() && privateThreadMessages_.empty()) return;
  privateThreadMessages_ = std::move(messages);
  emit privateThreadMessagesChanged();
}

void PartyState::setSeats(std::map<QString, std::vector<PartySeat>> byRole, std::map<QString, AgentConfig> byParticipant) {
  agentsByRole_ = std::move(byRole);
  emit agentsByRoleChanged();
  setAgentsByParticipantId(std::move(byParticipant));
}

void PartyState::setAgentsByParticipantId(std::map<QString, AgentConfig> byParticipant) {
  agentsByParticipantId_ = std::move(byParticipant);
  emit agentsByParticipantIdChanged();
}

// ---- For QML ----

QVariantList PartyState::availableFormatsValue() const {
  QVariantList out;
  for (const GlueService::Format& f : availableFormats_)
    out.push_back(QVariantMap{{QStringLiteral("id"), qs(f.id)},
                              {QStringLiteral("name"), qs(f.name)},
                              {QStringLiteral("description"), f.description ? QVariant(qs(*f.description)) : QVariant()}});
  return out;
}

QString PartyState::selectedFormatId() const { return selectedFormat_ ? qs(selectedFormat_->id) : QString(); }

QVariantList PartyState::currentFormatRolesValue() const {
  QVariantList out;
  for (const GlueService::FormatRole& r : currentFormatRoles_)
    out.push_back(QVariantMap{{QStringLiteral("role"), qs(r.role)},
                              {QStringLiteral("minCount"), qint64(r.minCount)},
                              {QStringLiteral("maxCount"), r.maxCount ? QVariant(qint64(*r.maxCount)) : QVariant()},
                              {QStringLiteral("position"), qint64(r.position)},
                              {QStringLiteral("icon"), r.icon ? QVariant(qs(*r.icon)) : QVariant()},
                              {QStringLiteral("label"), r.label ? QVariant(qs(*r.label)) : QVariant()}});
  return out;
}

QVariantMap PartyState::agentsByRoleValue() const {
  QVariantMap out;
  for (const auto& [role, seats] : agentsByRole_) {
    QVariantList list;
    for (const PartySeat& seat : seats) list.push_back(QVariant::fromValue(seat));
    out.insert(role, list);
  }
  return out;
}

}  // namespace kivo
