/*
 * Reads the core's agents and turns them into records in one pass. buildRoster fetches the shared
 * lists first, indexes pending updates and skills by id, and hands the indexes to buildAgent,
 * which makes the further calls for one agent's loadout. A failed call is treated as an empty
 * answer, so the pass still returns a snapshot. Nothing is kept between passes; the model id cache
 * lives and dies with one call.
 */
#include "Stores/AgentRoster.h"


#include <array>
#include <charconv>
#include <map>
#include <unordered_map>

#include "Models/QtTime.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/Loadouts.h"
#include "Services/Glue/Core/RegistrySync.h"
#include "Theme/PaletteColors.h"

namespace kivo::roster {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::optional<QString> qs(const std::optional<std::string>& text) {
  return text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
}

// A list call's items; none when it failed (the facade has printed why).
template <class T>
std::vector<T> orEmpty(GlueService::Result<std::vector<T>> result) {
  // A failure and an empty list look the same to the caller, so a failed agent list gives an empty
  // roster.
  return result ? std::move(*result) : std::vector<T>();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Blank counts as absent, which lets the callers test for presence alone.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

QColor applicationAccent() {
  const Rgb& c = Color::Kivo::accent.dark;
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue));
}

QColor colorFromString(const std::optional<std::string>& text) {
  if (!text) return applicationAccent();
  if (text->starts_with('#')) {
    std::string hex;
    for (char c : trimmed(*text))
      if (c != '#') hex.push_back(c);
    std::string_view digits = hex;
    // The # signs are dropped already, so #0xff8000 reads like #ff8000.
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    uint64_t value = 0;
    size_t used = 0;
    // Reads up to the first character that is not a hex digit; the low 24 bits count.
    for (char c : digits) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) break;
      // #ff8000 gives 255, 128, 0. Short forms are not widened: #f80 is the number 0x000f80 and
      // gives 0, 15, 128. Past sixteen digits the top bits shift out, which leaves the low 24 bits
      // correct.
      value = (value << 4) | static_cast<uint64_t>(d);
      ++used;
    }
    // Counting digits tells no number at all from a real zero: #000000 is black, while #xyz gets
    // the accent colour.
    if (used == 0) return applicationAccent();
    return QColor(static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255), static_cast<int>(value & 255));
  }
  static constexpr std::array<std::string_view, 9> names{"purple", "blue",   "green", "orange", "cyan",
                                                         "indigo", "red",    "pink",  "yellow"};
  const QString lower = QString::fromStdString(*text).toLower();
  // The list is a filter: QColor knows many more names, such as teal, and those get the accent
  // colour here.
  for (std::string_view name : names)
    if (lower == QLatin1String(name.data(), static_cast<qsizetype>(name.size()))) return QColor(lower);
  return applicationAccent();
}

std::string resolveDisplayModelId(const GlueService::Agent& agent, const ModelLookup& lookup) {
  const std::string provider = trimmed(agent.provider_id);
  const std::optional<std::string> version = trimmedOrNone(agent.model_id);
  const std::optional<std::string> backend = trimmedOrNone(agent.backend_model);
  // With version v1, a backend model of m-b is shown as it is, but one equal to v1 says nothing
  // new and goes on to the lookup.
  if (backend && (!version || *backend != *version)) return *backend;
  if (!version) return "unknown";
  // A blank provider skips the lookup and shows the version itself.
  if (!provider.empty() && lookup) {
    if (auto mapped = lookup(*version, provider)) {
      std::string t = trimmed(*mapped);
      if (!t.empty()) return t;
    }
  }
  return *version;
}

std::optional<QDateTime> parseLastCheck(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return dateTimeFromRfc3339(*text);
}

namespace {

AgentConfig buildAgent(const GlueService::Agent& a, const std::map<std::string, const GlueService::Skill*>& skills,
                       const std::unordered_map<std::string, std::string>& pending, const ModelLookup& lookup) {
  AgentFields f;
  f.id = qs(a.id);
  f.name = qs(a.name);
  f.avatarRef = qs(a.avatar_ref);
  f.accentColor = colorFromString(a.accent_color);
  f.accentColorName = qs(a.accent_color);
  f.evolutionTier = a.evolution_tier;
  f.level = a.level;
  f.xp = a.xp;
  f.avatarTintable = a.avatar_tintable;
  f.partySlot = a.party_slot;
  if (auto p = pending.find(a.id); p != pending.end()) f.pendingUpdateJson = qs(p->second);
  const std::string provider = trimmed(a.provider_id);
  // Lower case applies to the record alone; the model lookup below trims the provider but keeps
  // its case.
  f.providerId = provider.empty() ? QStringLiteral("ambrel") : qs(provider).toLower();
  f.modelId = qs(resolveDisplayModelId(a, lookup));
  f.modelVersionId = qs(trimmedOrNone(a.model_id));
  f.storedBackendModel = qs(trimmedOrNone(a.backend_model));
  f.harnessId = qs(a.harness_id);

  // A failed call and an agent without an active loadout both end as none, and the record then
  // goes out with its loadout fields left untouched.
  const std::optional<GlueService::AgentLoadout> loadout = GlueService::getActiveLoadout(a.id).value_or(std::nullopt);
  if (!loadout) return AgentConfig(std::move(f));
  const GlueService::AgentLoadout& l = *loadout;
  f.loadoutId = qs(l.id);
  f.loadoutName = qs(l.name);
  f.temperature = l.temperature;
  f.maxTokens = l.max_tokens;
  f.topP = l.top_p;
  f.topK = l.top_k;
  f.minP = l.min_p;
  f.frequencyPenalty = l.frequency_penalty;
  f.presencePenalty = l.presence_penalty;
  f.repetitionPenalty = l.repetition_penalty;
  f.repetitionContextSize = l.repetition_context_size;
  f.stopSequences = qs(l.stop_sequences);
  f.seed = l.seed;
  f.reasoning = l.reasoning.value_or(false);
  f.reasoningEffort = qs(l.reasoning_effort);
  f.systemPrompt = qs(l.system_prompt.value_or(std::string()));
  if (!l.id.empty()) {
    for (const GlueService::Integration& i : orEmpty(GlueService::getLoadoutIntegrations(l.id)))
      f.equippedMCPs.push_back(MCPConfig(qs(i.id), qs(i.name), qs(i.description), QStringLiteral("puzzlepiece.extension"), 0));
    for (const GlueService::LoadoutSkill& s : orEmpty(GlueService::getLoadoutSkills(l.id))) {
      // Name and description come from the catalogue, so an equipped skill that is not in it is
      // left out.
      auto known = skills.find(s.skill_id);
      if (known == skills.end()) continue;
      f.equippedSkills.push_back(SkillConfig(qs(known->second->id), qs(known->second->name), qs(known->second->description), s.eager));
    }
  }
  return AgentConfig(std::move(f));
}

}  // namespace

RosterSnapshot buildRoster() {
  const std::vector<GlueService::Agent> agents = orEmpty(GlueService::getAllAgents());
  const std::vector<GlueService::PendingAgentUpdate> updates = orEmpty(GlueService::getPendingAgentUpdates());
  const std::optional<std::string> lastCheck = GlueService::getRegistryLastCheckedAtIsoString().value_or(std::nullopt);

  std::unordered_map<std::string, std::string> pending;
  for (const GlueService::PendingAgentUpdate& u : updates) pending[u.agent_id] = u.pending_update;  // later wins
  const std::vector<GlueService::Skill> catalogue = orEmpty(GlueService::getAllSkills());
  // These pointers aim into catalogue, which must stay alive and unchanged until the last
  // buildAgent call.
  std::map<std::string, const GlueService::Skill*> skills;
  for (const GlueService::Skill& s : catalogue) skills.emplace(s.id, &s);  // the first of a repeated id counts

  // The value is optional so that a missing or failed mapping is remembered too and not asked
  // again for the next agent with the same pair.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> mappings;
  // Holds mappings by reference, so the lookup must not outlive this call.
  const ModelLookup lookup = [&mappings](const std::string& version, const std::string& provider) {
    auto key = std::make_pair(version, provider);
    if (auto hit = mappings.find(key); hit != mappings.end()) return hit->second;
    auto answer = GlueService::resolveBackendAPIModelID(version, provider).value_or(std::nullopt);
    mappings.emplace(std::move(key), answer);
    return answer;
  };

  RosterSnapshot out;
  out.agents.reserve(static_cast<qsizetype>(agents.size()));
  for (const GlueService::Agent& a : agents) out.agents.push_back(buildAgent(a, skills, pending, lookup));
  out.lastRegistryCheck = parseLastCheck(lastCheck);
  return out;
}

}  // namespace kivo::roster
