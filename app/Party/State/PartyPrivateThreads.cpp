/*
 * Holds which conversation the window shows, the party or one seat's thread, and that thread's
 * messages. Both ways of reading a thread, refreshShown at once and readOffThread on the worker,
 * go through the static read, which makes core calls only, and then through apply, which writes
 * the store on the store's own thread. A generation counter shared by the two decides whether a
 * worker's answer still counts. Workspaces found are cached by the seat's cacheKey, and changes of
 * mode or messages pass through setMode and setMessages, which emit the signals.
 */
#include "Party/State/PartyPrivateThreads.h"

#include <algorithm>
#include <utility>

#include "Environment/PoolTask.h"
#include "Party/State/PartyState.h"
#include "Services/Glue/Core/GlueService.h"

namespace kivo {

std::optional<AgentConfig> PartyPrivateThreads::agent() const {
  if (!mode_.participant()) return std::nullopt;
  return store_.seats_.agentForParticipant(*mode_.participant());
}

// The same kind of key the request cards carry, so their list can be filtered by it. In the party
// it is none while there is no current session.
std::optional<QString> PartyPrivateThreads::shownKey() const {
  if (mode_.participant()) return privateLiveKey(mode_.participant()->cacheKey());
  return store_.sessions_.currentId();
}

void PartyPrivateThreads::refreshShown() {
  PartyState::Publish publish(store_);
  if (!mode_.participant()) {
    store_.sessions_.readCurrentMessages();
    return;
  }
  const std::string key = mode_.participant()->cacheKey();
  // A read under way off the thread is older than this one.
  ++reads_.generation;
  // Marked before the read and dropped only after apply has set the messages, so a finished live
  // row does not go before its message is there.
  store_.live_.markFinishedRead(privateLiveKey(key));
  const std::optional<QString>& session = store_.sessions_.currentId();
  // With neither a cached workspace nor a session the read comes back empty, and apply then clears
  // the messages.
  apply(key, read(cachedWorkspace(key), session ? std::optional(ss(*session)) : std::nullopt, key));
  store_.live_.dropFinished(privateLiveKey(key));
}

std::optional<std::string> PartyPrivateThreads::cachedWorkspace(const std::string& seatKey) const {
  const auto found = workspaceCache_.find(seatKey);
  return found == workspaceCache_.end() ? std::nullopt : std::optional(found->second);
}

// Matches the whole title, and the first conversation that has it wins. None means the seat has no
// thread in this session yet.
std::optional<std::string> PartyPrivateThreads::findWorkspace(const std::string& sessionId, const std::string& seatKey) {
  const std::string title = kPrivatePrefix + seatKey;
  for (const GlueService::Conversation& c : GlueService::getWorkspaces(sessionId))
    if (c.title == title) return c.id;
  return std::nullopt;
}

PartyPrivateThreads::Read PartyPrivateThreads::read(const std::optional<std::string>& cachedWorkspace,
                                                    const std::optional<std::string>& sessionId, const std::string& seatKey) {
  Read read;
  // The cached workspace goes first, then the search by title in the session; without either the
  // result stays empty and the two core calls below are skipped.
  read.workspace = cachedWorkspace ? cachedWorkspace : sessionId ? findWorkspace(*sessionId, seatKey) : std::nullopt;
  if (!read.workspace) return read;
  read.participants = GlueService::getConversationParticipants(*read.workspace);
  // The participants must be read before the messages, as selfIn picks the user's own id out of
  // them.
  read.messages = PartySessionList::readConversation(*read.workspace, selfIn(read.participants));
  return read;
}

// A read without a workspace empties the messages but leaves the cache as it is, so the next read
// searches again.
void PartyPrivateThreads::apply(const std::string& seatKey, const Read& read) {
  if (read.workspace) {
    workspaceCache_[seatKey] = *read.workspace;
    store_.seats_.setAgentsByParticipantId(store_.seats_.participantAgentLookup(read.participants));
  }
  setMessages(read.workspace ? read.messages : std::vector<PartyMessage>{});
}

// The end of a round in a private thread re-reads it as the party's end does: the workspace (when
// not cached), its participants and its items are read on the worker, and the store takes the
// answer on its own thread unless a newer read or a local edit came or another thread (or the
// party) is shown by then. The finished replies stay shown until the items that hold them are.
void PartyPrivateThreads::readOffThread() {
  // A session is required even when the workspace is cached, since its id is dereferenced for the
  // worker below.
  if (!mode_.participant() || !store_.sessions_.currentId()) return;
  // One read at a time. Requests that come meanwhile fold into one: three calls during a read lead
  // to a single read after it.
  if (reads_.inFlight) {
    reads_.again = true;
    return;
  }
  const std::string key = mode_.participant()->cacheKey();
  reads_.inFlight = true;
  reads_.target = qs(key);
  // The number this read must still match at its end. If it took 5 and refreshShown has since made
  // it 6, the answer is dropped.
  const uint64_t generation = ++reads_.generation;
  store_.live_.markFinishedRead(privateLiveKey(key));
  // Captures values only and not `this`, so the worker touches neither the members nor the store.
  runOnPool<Read>(store_.readPool_, [cached = cachedWorkspace(key), session = ss(*store_.sessions_.currentId()), key] {
    return read(cached, session, key);
  }).then(&store_, [this, generation, key](const Read& answer) {
    PartyState::Publish publish(store_);
    // Cleared before the repeat at the end, which would otherwise find a read in flight and only
    // set `again`.
    reads_.inFlight = false;
    // leave does not advance the generation, so the seat shown is compared too.
    if (generation == reads_.generation && mode_.participant() && mode_.participant()->cacheKey() == key) {
      apply(key, answer);
      store_.live_.dropFinished(privateLiveKey(key));
    }
    // Runs even when the answer was dropped; the exchange resets the flag before the new read
    // starts.
    if (std::exchange(reads_.again, false)) readOffThread();
  });
}

void PartyPrivateThreads::view(const QString& participantId, const QString& role) {
  PartyState::Publish publish(store_);
  const std::map<QString, std::vector<PartySeat>>& byRole = store_.seats_.agentsByRole();
  auto seats = byRole.find(role);
  if (seats == byRole.end() ||
      std::ranges::none_of(seats->second, [&](const PartySeat& s) { return s.participantId() == participantId; }))
    return;
  const std::optional<Participant> p = store_.seats_.participant(participantId);
  if (!p || qs(p->role) != role) return;
  (void)workspaceId(*p);
  // The mode comes first, because refreshShown takes the seat to read from it.
  setMode(PartyMode::privateThread(*p));
  refreshShown();
}

void PartyPrivateThreads::toggle(const QString& participantId, const QString& role) {
  PartyState::Publish publish(store_);
  const auto& open = mode_.participant();
  if (open && qs(open->participant_id) == participantId && qs(open->role) == role) {
    leave();
    store_.seats_.refreshSeatedAgents();
    return;
  }
  view(participantId, role);
}

// Unlike toggle's way out, this also reads the session's messages again.
void PartyPrivateThreads::returnToParty() {
  PartyState::Publish publish(store_);
  leave();
  store_.seats_.refreshSeatedAgents();
  refreshShown();
}

// Starts no read; a caller that needs fresh party messages calls refreshShown afterwards.
void PartyPrivateThreads::leave() {
  setMessages({});
  setMode(PartyMode::party());
}

// Only a workspace that was found is cached. A seat without a thread is looked up again at each
// call, so one created later is noticed.
std::optional<QString> PartyPrivateThreads::workspaceId(const Participant& participant) {
  const std::string key = participant.cacheKey();
  if (const std::optional<std::string> cached = cachedWorkspace(key)) return qs(*cached);
  const std::optional<QString>& session = store_.sessions_.currentId();
  if (!session) return std::nullopt;
  const std::optional<std::string> found = findWorkspace(ss(*session), key);
  if (!found) return std::nullopt;
  workspaceCache_[key] = *found;
  return qs(*found);
}

std::optional<QString> PartyPrivateThreads::workspace() {
  if (!mode_.participant()) return std::nullopt;
  return workspaceId(*mode_.participant());
}

void PartyPrivateThreads::editMessages(const QString& conversationId,
                                       const std::function<bool(std::vector<PartyMessage>&)>& edit) {
  if (!mode_.isPrivate()) return;
  const std::optional<QString> shown = workspace();
  if (!shown || *shown != conversationId) return;
  // `edit` gets a copy; when it returns false, the messages, the signal and the reads stay
  // untouched.
  std::vector<PartyMessage> messages = messages_;
  if (edit(messages)) {
    setMessages(std::move(messages));
    reads_.supersede(qs(mode_.participant()->cacheKey()));
  }
}

void PartyPrivateThreads::setMode(PartyMode mode) {
  // The participant is compared as well as the mode, so a different participant under an equal
  // mode still counts as a change.
  if (mode_ == mode && mode_.participant() == mode.participant()) return;
  mode_ = std::move(mode);
  emit store_.modeChanged();
}

void PartyPrivateThreads::setMessages(std::vector<PartyMessage> messages) {
  // Going from empty to empty is silent; any other call emits, even when the new messages equal
  // the old.
  if (messages.empty() && messages_.empty()) return;
  messages_ = std::move(messages);
  emit store_.privateThreadMessagesChanged();
}

}  // namespace kivo
