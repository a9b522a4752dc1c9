#pragma once
// The party store on the stand-in core: a small world of conversations, seats, items, attachments,
// reactions, workspaces and formats that the stand-in answers from (by argument), the printed
// lines, and the store's environment (agents and the stored default format).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/PartyFormats.h"
#include "glue_fake.hpp"

namespace party_store_test {

using namespace kivo;
using namespace kivo::GlueService;

// Conversations made here share one timestamp, so a test cannot tell them apart by time; the order
// comes from their place in the world's list.
inline Conversation conversation(std::string id, std::optional<std::string> title = std::nullopt, bool pinned = false) {
  Conversation c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.pinned = pinned;
  c.source_provider = "kivo";
  c.created_at = c.updated_at = "2026-01-05T15:07:00+00:00";
  return c;
}

inline ConversationParticipant seat(std::string conversation, std::string id, std::string role,
                                    std::optional<std::string> agent, std::string joined = "2026-01-05T15:07:00+00:00",
                                    ParticipantKind kind = ParticipantKind::agent) {
  ConversationParticipant p;
  p.conversation_id = std::move(conversation);
  p.participant_id = std::move(id);
  p.role = std::move(role);
  p.kind = kind;
  p.agent_id = std::move(agent);
  p.joined_at = std::move(joined);
  return p;
}

// The user's own seat has the self_ kind and no agent. Its default id "me" is also the default
// author in item(), so default items count as written from this seat.
inline ConversationParticipant self(std::string conversation, std::string id = "me") {
  return seat(std::move(conversation), std::move(id), "participant", std::nullopt, "2026-01-05T15:07:00+00:00",
              ParticipantKind::self_);
}

inline ChatItem item(std::string conversation, std::string id, std::string type = "message",
                     std::optional<std::string> author = std::string("me"), std::string content = "hi") {
  ChatItem i;
  i.id = std::move(id);
  i.conversation_id = std::move(conversation);
  i.item_type = std::move(type);
  i.author_id = std::move(author);
  i.content = std::move(content);
  i.created_at = "2026-01-05T15:07:00.123+00:00";
  return i;
}

inline AgentConfig agent(QString id, QString name) {
  AgentFields f;
  f.id = std::move(id);
  f.name = std::move(name);
  return AgentConfig(std::move(f));
}

// Builds the JSON array the core would return, with the items in order; an empty vector gives
// "[]". An item that fails to encode makes value() throw instead of leaving a gap in the array.
template <class T>
std::string jsonList(const std::vector<T>& items) {
  std::string out = "[";
  for (const T& i : items) {
    // The opening bracket is already one character, so a longer string means an item came before:
    // two items a and b give "[a,b]".
    if (out.size() > 1) out += ",";
    // Chosen at compile time for each type, since some of the core's types offer toJson() and the
    // others encode().
    if constexpr (requires { i.toJson(); })
      out += i.toJson().value();
    else
      out += i.encode().value();
  }
  return out + "]";
}

// What the stand-in core holds; it answers every read from here, whatever the store asks.
struct World {
  std::vector<Conversation> conversations;
  // Keyed by conversation id, like items. A lookup for an unknown id adds an empty entry, so the
  // answer is "[]" rather than an error.
  std::map<std::string, std::vector<ConversationParticipant>> participants;
  std::map<std::string, std::vector<ChatItem>> items;
  std::map<std::string, std::vector<MessageAttachment>> attachments;
  std::map<std::string, std::vector<Conversation>> workspaces;
  std::map<std::string, std::string> buckets;  // message id -> reactions JSON array
  std::vector<Format> formats;
  std::map<std::string, std::vector<FormatRole>> roles;

  // The responders hold a pointer to this World and read its fields on each call, so later changes
  // are seen without installing again, but the World must stay in place while they are registered.
  // Archiving, renaming and pinning have no responder here, so they leave the world's data as it
  // was.
  void install() {
    using Args = std::vector<std::optional<std::string>>;
    auto text = [](std::string s) {
      glue_fake::Answer a;
      a.text = std::move(s);
      return a;
    };
    glue_fake::respond("glue_list_conversations", [this, text](const Args&) { return text(jsonList(conversations)); });
    // A linear search by id; an unknown id gets a default answer with no text set here, which is
    // how a test makes a conversation unreadable.
    glue_fake::respond("glue_get_conversation", [this, text](const Args& a) {
      for (const auto& c : conversations)
        if (c.id == a[0]) return text(c.toJson().value());
      return glue_fake::Answer{};
    });
    glue_fake::respond("glue_get_conversation_participants",
                       [this, text](const Args& a) { return text(jsonList(participants[*a[0]])); });
    // Just the conversation id is used. The other arguments, such as the limit of 500, are ignored
    // and the whole list comes back.
    glue_fake::respond("glue_get_messages", [this, text](const Args& a) { return text(jsonList(items[*a[0]])); });
    glue_fake::respond("glue_get_attachments", [this, text](const Args& a) { return text(jsonList(attachments[*a[0]])); });
    glue_fake::respond("glue_get_workspaces", [this, text](const Args& a) { return text(jsonList(workspaces[*a[0]])); });
    glue_fake::respond("glue_party_get_reaction_summaries", [this, text](const Args& a) {
      nlohmann::json out = nlohmann::json::array();
      // One entry per requested id, in the order asked. For ["m1","m2"] with a bucket for m2
      // alone, m1 still gets an entry, with empty reactions.
      for (const auto& id : nlohmann::json::parse(*a[1])) {
        auto found = buckets.find(id.get<std::string>());
        out.push_back({{"messageId", id}, {"reactions", nlohmann::json::parse(found == buckets.end() ? "[]" : found->second)}});
      }
      return text(out.dump());
    });
    // Seats are made and removed in the world, so a re-read sees them.
    glue_fake::respond("glue_create_conversation_participant", [this, text](const Args& a) {
      auto& list = participants[*a[0]];
      // The id is numbered by the list size before the append: with only "me" seated, the new seat
      // is "new1". The join time is later than the default one, so the seat also comes last by
      // time.
      ConversationParticipant p = seat(*a[0], "new" + std::to_string(list.size()), *a[2], a[1], "2027-01-01T00:00:00+00:00");
      p.display_name = a[3];
      list.push_back(p);
      return text(p.toJson().value());
    });
    glue_fake::respond("glue_remove_conversation_participant", [this](const Args& a) {
      // Both id and role must match, so a participant seated in two roles loses just the one
      // named.
      std::erase_if(participants[*a[0]], [&](const ConversationParticipant& p) { return p.participant_id == a[1] && p.role == a[2]; });
      return glue_fake::Answer{};
    });
    glue_fake::respond("glue_list_formats", [this, text](const Args&) { return text(jsonList(formats)); });
    glue_fake::respond("glue_get_format_roles", [this, text](const Args& a) { return text(jsonList(roles[*a[0]])); });
  }
};

inline Format format(std::string id) {
  Format f;
  f.id = id;
  f.name = id;
  return f;
}

inline FormatRole formatRole(std::string formatId, std::string role, std::optional<int64_t> maxCount) {
  FormatRole r;
  // Built before the moves below, which leave formatId and role unspecified. Format "forum" with
  // role "judge" gives "forum-judge".
  r.id = formatId + "-" + role;
  r.formatId = std::move(formatId);
  r.role = std::move(role);
  r.maxCount = maxCount;
  return r;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    // The sink points at this fixture, so TearDown has to replace it before the fixture is
    // destroyed.
    setLogSink([this](const std::string& line) { lines.push_back(line); });
    world.install();
  }
  void TearDown() override {
    setLogSink({});
    EXPECT_EQ(glue_fake::live_strings(), 0u);
    EXPECT_EQ(glue_fake::bad_releases(), 0u);
  }

  // The callbacks read the fixture's fields when called, so a test can change the roster or the
  // stored format after the store exists.
  PartyEnvironment environment() {
    return PartyEnvironment{[this] { return agents; }, [this] { return storedFormat; },
                            [this](const QString& id) {
                              storedFormat = id;
                              // Counts each write, including one that stores the same value again,
                              // which comparing storedFormat alone would miss.
                              ++formatWrites;
                            }};
  }
  // The reset comes before construction, so the calls creation makes are recorded too. A test that
  // wants just an operation's calls takes a count first or resets again afterwards.
  std::unique_ptr<PartyState> makeStore() {
    glue_fake::reset();  // only the store's own calls are recorded from here
    world.install();
    return std::make_unique<PartyState>(environment());
  }
  static size_t callsOf(const char* function) { return glue_fake::calls_of(function).size(); }
  static std::vector<std::string> argsOf(const char* function, size_t arg) {
    std::vector<std::string> out;
    // A call with too few arguments makes at() throw, so a wrong index is not mistaken for a NULL
    // argument.
    for (const auto& c : glue_fake::calls_of(function)) out.push_back(c.args.at(arg).value_or("<null>"));
    return out;
  }
  // Each call of the function as its arguments joined with "|" (NULL as "<null>").
  static std::vector<std::string> callArgs(const char* function) {
    std::vector<std::string> out;
    for (const auto& c : glue_fake::calls_of(function)) {
      std::string line;
      for (const auto& a : c.args) line += (line.empty() ? "" : "|") + a.value_or("<null>");
      out.push_back(line);
    }
    return out;
  }
  // Empties the list as it returns it, so the next call gives only the lines printed since this
  // one.
  std::vector<std::string> takeLines() { return std::exchange(lines, {}); }

 public:  // the tables' set-up functions change the world and the roster
  World world;
  QList<AgentConfig> agents;
  QString storedFormat = QStringLiteral("forum");
  int formatWrites = 0;
  std::vector<std::string> lines;
};

// Seat names by role, in order, as "participant id=name".
inline std::map<std::string, std::vector<std::string>> seatNames(const PartyState& store) {
  // A role gets a key when its first seat is added, so roles without seats do not appear in the
  // result.
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [role, seats] : store.agentsByRole())
    for (const PartySeat& s : seats) out[role.toStdString()].push_back((s.participantId() + "=" + s.displayName()).toStdString());
  return out;
}

inline std::vector<std::string> sessionIds(const std::vector<PartySession>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.id().toStdString());
  return out;
}

}  // namespace party_store_test
