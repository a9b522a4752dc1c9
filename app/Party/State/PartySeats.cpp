/*
 * Reads the party formats, their roles and a conversation's participants from the core, and turns
 * the participants into named seats grouped by role. A change of seating goes to the core first;
 * loadParticipants then rebuilds the seat maps from what the core holds, so they are not edited in
 * place. Lookups try participantCache_ before they ask the core, and loadParticipants empties and
 * refills that cache. The roles of the chosen format need to be loaded before the participants,
 * because isSingleSlotRole reads them to decide how many seats a role keeps and how they are
 * named.
 */
#include "Party/State/PartySeats.h"

#include <algorithm>
#include <utility>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/GlueService.h"

namespace kivo {

// ---- Formats and roles ----

void PartySeats::loadFormats() {
  PartyState::Publish publish(store_);
  auto formats = GlueService::listFormats();
  // A failed read counts as an empty list, so the code below clears the selection instead of
  // keeping a format that may be gone.
  availableFormats_ = formats ? std::move(*formats) : std::vector<GlueService::Format>{};
  emit store_.availableFormatsChanged();
  const PartyEnvironment& env = store_.env_;
  // Without a defaultFormatId callback the search starts from "forum", the same id the send path
  // uses when no format is selected.
  const std::string stored = env.defaultFormatId ? ss(env.defaultFormatId()) : std::string("forum");
  auto found = std::ranges::find(availableFormats_, stored, &GlueService::Format::id);
  if (found != availableFormats_.end()) {
    selectedFormat_ = *found;
  } else if (!availableFormats_.empty()) {
    // The stored id is not in the list, so the first format takes over and is written back as the
    // default. With an empty list the stored default stays untouched, and a later successful load
    // can still find it.
    selectedFormat_ = availableFormats_.front();
    if (env.setDefaultFormatId) env.setDefaultFormatId(qs(selectedFormat_->id));
  } else {
    selectedFormat_.reset();
  }
  emit store_.selectedFormatChanged();
  loadFormatRoles();
}

void PartySeats::loadFormatRoles() {
  if (selectedFormat_) {
    auto roles = GlueService::getFormatRoles(selectedFormat_->id);
    // If the roles can't be read the list is left empty, and isSingleSlotRole then falls back on
    // its rule for the moderator.
    currentFormatRoles_ = roles ? std::move(*roles) : std::vector<GlueService::FormatRole>{};
  } else {
    currentFormatRoles_.clear();
  }
  emit store_.currentFormatRolesChanged();
}

void PartySeats::selectFormat(const GlueService::Format& format) {
  selectedFormat_ = format;
  emit store_.selectedFormatChanged();
  if (store_.env_.setDefaultFormatId) store_.env_.setDefaultFormatId(qs(format.id));
  loadFormatRoles();
}

void PartySeats::selectFormat(const QString& formatId) {
  auto found = std::ranges::find(availableFormats_, ss(formatId), &GlueService::Format::id);
  // The copy matters: the other overload reads format.id again after it has emitted
  // selectedFormatChanged, and a slot that reloaded availableFormats_ would leave a reference into
  // that list dangling.
  if (found != availableFormats_.end()) selectFormat(GlueService::Format(*found));
}

// The format's own maxCount decides when there is one; a role that is unknown or has no maxCount
// is single only if it is "moderator". So a moderator with maxCount 3 is not single-slot, while
// one without maxCount is.
bool PartySeats::isSingleSlotRole(const QString& role) const {
  const std::string name = ss(role);
  auto found = std::ranges::find(currentFormatRoles_, name, &GlueService::FormatRole::role);
  if (found != currentFormatRoles_.end() && found->maxCount) return *found->maxCount == 1;
  return name == "moderator";
}

QVariantList PartySeats::availableFormatsValue() const {
  QVariantList out;
  for (const GlueService::Format& f : availableFormats_)
    out.push_back(QVariantMap{{QStringLiteral("id"), qs(f.id)},
                              {QStringLiteral("name"), qs(f.name)},
                              {QStringLiteral("description"), f.description ? QVariant(qs(*f.description)) : QVariant()}});
  return out;
}

QString PartySeats::selectedFormatId() const { return selectedFormat_ ? qs(selectedFormat_->id) : QString(); }

// An absent maxCount, icon or label becomes an invalid QVariant, which a reader can tell apart
// from 0 or an empty text.
QVariantList PartySeats::currentFormatRolesValue() const {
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

// ---- Who sits where ----

std::map<QString, AgentConfig> PartySeats::agentsById() const {
  std::map<QString, AgentConfig> byId;
  // emplace keeps the first agent when two share an id, the same one agentForParticipant finds.
  // Without an agents callback the map is empty, and loadParticipants then makes no seats.
  if (store_.env_.agents)
    for (const AgentConfig& agent : store_.env_.agents()) byId.emplace(agent.id(), agent);
  return byId;
}

void PartySeats::loadParticipants(const QString& conversationId) {
  PartyState::Publish publish(store_);
  const std::vector<Participant> participants = GlueService::getConversationParticipants(ss(conversationId));
  const std::map<QString, AgentConfig> agents = agentsById();
  participantCache_.clear();
  const std::optional<std::string> self = selfIn(participants);
  selfParticipantId_ = self ? std::optional(qs(*self)) : std::nullopt;
  if (participants.empty()) {
    // Setting empty maps, rather than just returning, clears the seats of the session loaded
    // before and emits both change signals.
    setSeats({}, {});
    return;
  }
  std::map<std::string, std::vector<Participant>> groups;
  for (const Participant& p : participants) {
    if (p.kind != GlueService::ParticipantKind::agent || !p.agent_id) continue;
    // The record is cached before the agent is looked up: a participant whose agent is no longer
    // configured gets no seat, yet cachedParticipant can still find it.
    participantCache_[p.cacheKey()] = p;
    if (agents.contains(qs(*p.agent_id))) groups[p.role].push_back(p);
  }

  std::map<QString, std::vector<PartySeat>> byRole;
  std::map<QString, AgentConfig> byParticipant;
  for (auto& [roleName, group] : groups) {
    const QString role = qs(roleName);
    // The order by joining time, with the participant id to break ties, is the same on each load.
    // It settles who keeps a single-slot seat and which number a repeated agent gets.
    std::ranges::stable_sort(group, [](const Participant& a, const Participant& b) {
      return std::tie(a.joined_at, a.participant_id) < std::tie(b.joined_at, b.participant_id);
    });
    const bool singleSlot = isSingleSlotRole(role);
    // The earliest to join keeps the seat. The others are missing from both seat maps but remain
    // in participantCache_.
    if (singleSlot && group.size() > 1) group.resize(1);
    std::map<std::string, int> seatsOfAgent;
    for (const Participant& p : group) ++seatsOfAgent[p.agent_id.value_or("")];
    std::map<std::string, int> seen;
    std::vector<PartySeat> seats;
    for (const Participant& p : group) {
      // at() can't throw here, since participants whose agent is not in the map were left out when
      // the groups were built.
      const AgentConfig& agent = agents.at(qs(*p.agent_id));
      byParticipant[qs(p.participant_id)] = agent;
      const int index = seen[*p.agent_id]++;
      QString name = agent.name();
      // The first seat of an agent keeps the plain name and later ones are numbered from 1: three
      // seats of Ada in one role read "Ada", "Ada (1)" and "Ada (2)". The numbers are worked out
      // anew on each load, not taken from the stored participant.
      if (!singleSlot && seatsOfAgent[*p.agent_id] > 1 && index != 0) name += QStringLiteral(" (%1)").arg(index);
      seats.emplace_back(qs(p.participant_id), agent, name);
    }
    if (!seats.empty()) byRole[role] = std::move(seats);
  }
  setSeats(std::move(byRole), std::move(byParticipant));
}

void PartySeats::setSeats(std::map<QString, std::vector<PartySeat>> byRole, std::map<QString, AgentConfig> byParticipant) {
  agentsByRole_ = std::move(byRole);
  // A slot called directly by this signal still sees the earlier agentsByParticipantId_, which is
  // replaced just after it.
  emit store_.agentsByRoleChanged();
  setAgentsByParticipantId(std::move(byParticipant));
}

void PartySeats::setAgentsByParticipantId(std::map<QString, AgentConfig> byParticipant) {
  agentsByParticipantId_ = std::move(byParticipant);
  emit store_.agentsByParticipantIdChanged();
}

std::optional<std::string> PartySeats::selfParticipantIdFor(const QString& conversationId) {
  // For the current session the loaded value answers alone: after forgetSelf the result is none
  // until loadParticipants runs again, with no read from the core.
  if (conversationId == store_.sessions_.currentId()) {
    if (!selfParticipantId_) return std::nullopt;
    return ss(*selfParticipantId_);
  }
  return selfIn(GlueService::getConversationParticipants(ss(conversationId)));
}

QVariantMap PartySeats::agentsByRoleValue() const {
  QVariantMap out;
  for (const auto& [role, seats] : agentsByRole_) {
    QVariantList list;
    for (const PartySeat& seat : seats) list.push_back(QVariant::fromValue(seat));
    out.insert(role, list);
  }
  return out;
}

// ---- Lookups ----

std::optional<PartySeats::Participant> PartySeats::conversationParticipant(const QString& agentId, const QString& role) {
  const std::optional<QString>& current = store_.sessions_.currentId();
  if (!current) return std::nullopt;
  const std::string session = ss(*current), agent = ss(agentId), roleName = ss(role);
  // The conversation id is compared as well, because cacheParticipant takes records of whatever
  // conversation it is given. If an agent holds several seats in the role, the first in cache key
  // order is returned.
  for (const auto& [key, p] : participantCache_)
    if (p.conversation_id == session && p.agent_id == agent && p.role == roleName) return p;
  // A record found in the core is cached for the next call; a miss is not, so asking again for an
  // absent seat reads the core again.
  for (const Participant& p : GlueService::getConversationParticipants(session)) {
    if (p.agent_id == agent && p.role == roleName) {
      participantCache_[p.cacheKey()] = p;
      return p;
    }
  }
  return std::nullopt;
}

// Looks in the cache alone, so none means "not looked up so far", not "no such participant".
std::optional<PartySeats::Participant> PartySeats::cachedParticipant(const std::string& cacheKey) const {
  const auto found = participantCache_.find(cacheKey);
  if (found == participantCache_.end()) return std::nullopt;
  return found->second;
}

std::optional<PartySeats::Participant> PartySeats::participant(const QString& participantId) {
  const std::optional<QString>& current = store_.sessions_.currentId();
  if (!current) return std::nullopt;
  const std::string session = ss(*current), id = ss(participantId);
  for (const auto& [key, p] : participantCache_)
    if (p.conversation_id == session && p.participant_id == id) return p;
  // Reached on a cache miss, for instance when removeSeat has just dropped the record.
  for (const Participant& p : GlueService::getConversationParticipants(session)) {
    if (p.participant_id == id) {
      participantCache_[p.cacheKey()] = p;
      return p;
    }
  }
  return std::nullopt;
}

std::optional<AgentConfig> PartySeats::agentForParticipant(const Participant& participant) const {
  if (!participant.agent_id || !store_.env_.agents) return std::nullopt;
  const QString id = qs(*participant.agent_id);
  for (const AgentConfig& agent : store_.env_.agents())
    if (agent.id() == id) return agent;
  return std::nullopt;
}

// Works on the list it is given, so it also serves conversations other than the current one, and
// it leaves the seat maps alone. Participants without a configured agent are skipped.
std::map<QString, AgentConfig> PartySeats::participantAgentLookup(const std::vector<Participant>& participants) const {
  const std::map<QString, AgentConfig> agents = agentsById();
  std::map<QString, AgentConfig> out;
  for (const Participant& p : participants) {
    if (p.kind != GlueService::ParticipantKind::agent || !p.agent_id) continue;
    if (auto found = agents.find(qs(*p.agent_id)); found != agents.end()) out[qs(p.participant_id)] = found->second;
  }
  return out;
}

// ---- Seats, roles and the moderator ----

std::vector<PartySeat> PartySeats::seats(const QString& role) const {
  auto found = agentsByRole_.find(role);
  // Seats are handed out as a copy. The callers that remove seats rely on this, since each removal
  // rebuilds agentsByRole_.
  return found == agentsByRole_.end() ? std::vector<PartySeat>{} : found->second;
}

std::vector<AgentConfig> PartySeats::agents(const QString& role) const {
  std::vector<AgentConfig> out;
  for (const PartySeat& seat : seats(role)) out.push_back(seat.agent());
  return out;
}

std::optional<PartySeat> PartySeats::moderatorSeat() const {
  const std::vector<PartySeat> list = seats(QStringLiteral("moderator"));
  return list.empty() ? std::nullopt : std::optional(list.front());
}

std::optional<AgentConfig> PartySeats::moderator() const {
  const std::optional<PartySeat> seat = moderatorSeat();
  return seat ? std::optional(seat->agent()) : std::nullopt;
}

// Counts the "participant" role alone, so isSeated is false for an agent that sits just as
// moderator.
std::vector<AgentConfig> PartySeats::seatedAgents() const { return agents(QStringLiteral("participant")); }

bool PartySeats::isSeated(const AgentConfig& agent) const {
  return std::ranges::any_of(seatedAgents(), [&](const AgentConfig& a) { return a.id() == agent.id(); });
}

std::optional<QString> PartySeats::selectedParticipantId(const QString& role) const {
  const auto& p = store_.threads_.mode().participant();
  if (!p || qs(p->role) != role) return std::nullopt;
  return qs(p->participant_id);
}

// Translates the participant of the open private thread into its agent's id by way of the seats.
// The result is none when the thread belongs to another role or its seat is no longer in the list.
std::optional<QString> PartySeats::selectedAgentIn(const PartyMode& mode, const std::vector<PartySeat>& seats, const char* role) {
  const auto& p = mode.participant();
  if (!p || p->role != role) return std::nullopt;
  for (const PartySeat& seat : seats)
    if (seat.participantId() == qs(p->participant_id)) return seat.agent().id();
  return std::nullopt;
}

std::optional<QString> PartySeats::selectedParticipantAgentId() const {
  return selectedAgentIn(store_.threads_.mode(), seats(QStringLiteral("participant")), "participant");
}

std::optional<QString> PartySeats::selectedModeratorAgentId() const {
  return selectedAgentIn(store_.threads_.mode(), seats(QStringLiteral("moderator")), "moderator");
}

std::optional<QString> PartySeats::agentId(const Participant& participant) {
  return participant.agent_id ? std::optional(qs(*participant.agent_id)) : std::nullopt;
}

void PartySeats::assignAgentToRole(const AgentConfig& agent, const QString& role) {
  PartyState::Publish publish(store_);
  if (!store_.sessions_.ensure() || !store_.sessions_.currentId()) return;
  const QString sessionId = *store_.sessions_.currentId();
  auto formatRole = std::ranges::find(currentFormatRoles_, ss(role), &GlueService::FormatRole::role);
  const bool replaces = formatRole != currentFormatRoles_.end() && formatRole->maxCount == 1;
  // Taken before the new participant exists, so it holds just the seats to be replaced, and as a
  // copy it outlives the reloads inside removeSeat.
  const std::vector<PartySeat> before = seats(role);

  QString name = agent.name();
  if (!isSingleSlotRole(role)) {
    const auto held = std::ranges::count_if(before, [&](const PartySeat& s) { return s.agent().id() == agent.id(); });
    // Follows the numbering of loadParticipants: with one seat already held in the role, the next
    // is created as "Ada (1)".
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
        // removeSeat loaded the seats while the new participant still existed, so they are read
        // again now that its removal has been asked for.
        loadParticipants(sessionId);
        failed();
        return;
      }
    }
  }
  loadParticipants(sessionId);
}

bool PartySeats::removeSeat(const QString& participantId, const QString& role) {
  PartyState::Publish publish(store_);
  if (!store_.sessions_.ensure() || !store_.sessions_.currentId()) return false;
  const QString sessionId = *store_.sessions_.currentId();
  const std::optional<Participant> p = participant(participantId);
  // No such seat in that role counts as success, so a seat that has already gone does not make
  // assignAgentToRole undo its new one.
  if (!p || qs(p->role) != role) return true;
  const std::string key = p->cacheKey();
  const bool removed = GlueService::removeConversationParticipant(ss(sessionId), p->participant_id, ss(role));
  // Runs whatever the core answered, so a seat it refused to remove shows again.
  loadParticipants(sessionId);
  const auto& open = store_.threads_.mode().participant();
  // The private thread of this seat is closed if it is the one shown; other open threads stay.
  if (open && qs(open->role) == role && qs(open->participant_id) == participantId) store_.threads_.leave();
  // The reload above refilled the cache, so the record is dropped after it, not before. Should the
  // core still list the participant, the next lookup reads it afresh.
  participantCache_.erase(key);
  store_.threads_.forgetWorkspace(key);
  return removed;
}

void PartySeats::removeAgentFromRole(const QString& participantId, const QString& role) {
  (void)removeSeat(participantId, role);
}

void PartySeats::unseatAgent(const AgentConfig& agent) {
  // Ends after the first match, so an agent with two seats loses the earlier one and keeps the
  // other.
  for (const PartySeat& seat : seats(QStringLiteral("participant")))
    if (seat.agent().id() == agent.id()) return removeAgentFromRole(seat.participantId(), QStringLiteral("participant"));
}

void PartySeats::removeModerator() {
  if (const std::optional<PartySeat> seat = moderatorSeat())
    removeAgentFromRole(seat->participantId(), QStringLiteral("moderator"));
}

void PartySeats::refreshSeatedAgents() {
  if (store_.sessions_.currentId()) loadParticipants(*store_.sessions_.currentId());
}

void PartySeats::clearParty() {
  if (!store_.sessions_.currentId()) return;
  PartyState::Publish publish(store_);
  // The streams are asked to stop before the first seat goes, so that the round is not left
  // running while its seats are removed.
  store_.send_.stopSessionStreams(store_.sessions_.currentId());
  // The walk needs its own copy: each removal reloads the participants and replaces agentsByRole_,
  // which would invalidate the iterators of both loops.
  const std::map<QString, std::vector<PartySeat>> walk = agentsByRole_;
  for (const auto& [role, list] : walk)
    for (const PartySeat& seat : list) removeAgentFromRole(seat.participantId(), role);
}

}  // namespace kivo
