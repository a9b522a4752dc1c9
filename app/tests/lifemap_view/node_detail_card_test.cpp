#include <gtest/gtest.h>

#include <QCoreApplication>
#include <map>

#include "LifeMap/NodeDetailCard.h"

namespace gs = kivo::GlueService;
using kivo::LinkedNode;

namespace {

gs::Node entity(const std::string& id, const std::string& name) {
  return gs::Node(gs::EntityNodePayload{.id = id, .name = name, .updated_at = "2024-05-01T10:00:00Z"});
}
gs::Edge edge(gs::Edge::Payload payload) { return gs::Edge(std::move(payload)); }
gs::Edge has(const std::string& id, const std::string& from, const std::string& to) {
  return gs::Edge(gs::HasEdgePayload{.id = id, .from_id = from, .to_id = to});
}

// A small graph the card reads from, counting each read by id.
struct FakeGraph {
  std::map<std::string, gs::Node> nodes;
  std::map<std::string, std::vector<gs::Edge>> edges;
  std::map<std::string, gs::GlueEntry> entries;
  std::map<std::string, int> nodeReads, entryReads;
  int edgeReads = 0;

  kivo::NodeCardReads reads() {
    return {[this](const std::string& id) -> std::optional<gs::Node> {
              ++nodeReads[id];
              auto it = nodes.find(id);
              return it == nodes.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const std::string& id) {
              ++edgeReads;
              return edges[id];
            },
            [this](const std::string& id) -> std::optional<gs::GlueEntry> {
              ++entryReads[id];
              auto it = entries.find(id);
              return it == entries.end() ? std::nullopt : std::optional(it->second);
            }};
  }
};

struct GroupView {
  QString label;
  QList<LinkedNode> targets;
  bool operator==(const GroupView&) const = default;
};
std::vector<GroupView> view(const kivo::NodeCardContent& content) {
  std::vector<GroupView> out;
  for (const auto& g : content.groups) {
    GroupView v{g.label, {}};
    for (const auto& r : g.rows) v.targets.append(r.target);
    out.push_back(v);
  }
  return out;
}
void PrintTo(const GroupView& g, std::ostream* os) {
  *os << g.label.toStdString() << ":";
  for (const auto& t : g.targets) *os << " " << t.name.toStdString() << "(" << t.kind.toStdString() << ")";
}

TEST(NodeDetailCard, GroupsRowsAndReads) {
  struct Case {
    const char* name;
    std::vector<gs::Edge> edges;
    std::vector<GroupView> groups;
    std::map<std::string, int> nodeReads;   // besides the card's own node
    std::map<std::string, int> entryReads;
  } cases[] = {
      {"no edges", {}, {}, {}, {}},
      {"labels in order",
       {edge(gs::ImpactsEdgePayload{.id = "e1", .from_id = "n", .to_id = "x"}), has("e2", "n", "x"),
        edge(gs::AboutEdgePayload{.id = "e3", .from_id = "x", .to_id = "n"})},
       {{"ABOUT", {{"x", "entity", "Ex"}}}, {"HAS", {{"x", "entity", "Ex"}}}, {"IMPACTS", {{"x", "entity", "Ex"}}}},
       {{"x", 1}},
       {}},
      {"names sorted case-insensitively, stable",
       {has("e1", "n", "b"), has("e2", "n", "A"), has("e3", "a2", "n")},
       {{"HAS", {{"A", "entity", "Alpha"}, {"a2", "entity", "alpha"}, {"b", "entity", "beta"}}}},
       {{"b", 1}, {"A", 1}, {"a2", 1}},
       {}},
      {"self edge", {has("e1", "n", "n")}, {{"HAS", {{"n", "action", "Node"}}}}, {{"n", 1}}, {}},
      {"entries and unknowns",
       {has("e1", "n", "t"), has("e2", "n", "blank"), has("e3", "n", "ghost"), has("e4", "t", "n")},
       {{"HAS", {{"blank", "entry", "blank"}, {"ghost", "unknown", "ghost"}, {"t", "entry", "Notes"}, {"t", "entry", "Notes"}}}},
       {{"t", 1}, {"blank", 1}, {"ghost", 1}},
       {{"t", 1}, {"blank", 1}, {"ghost", 1}}},
  };
  for (const auto& c : cases) {
    FakeGraph graph;
    graph.nodes.emplace("n", gs::ActionNodePayload{.id = "n", .name = "Node", .phase = 1});
    graph.nodes.emplace("x", entity("x", "Ex"));
    graph.nodes.emplace("b", entity("b", "beta"));
    graph.nodes.emplace("A", entity("A", "Alpha"));
    graph.nodes.emplace("a2", entity("a2", "alpha"));
    graph.entries.emplace("t", gs::GlueEntry{.id = "t", .title = "  Notes \n"});
    graph.entries.emplace("blank", gs::GlueEntry{.id = "blank", .title = " \t "});
    graph.edges["n"] = c.edges;
    const auto content = kivo::loadNodeCardContent(graph.reads(), "n");
    EXPECT_EQ(view(content), c.groups) << c.name;
    auto nodeReads = c.nodeReads;
    nodeReads["n"] += 1;
    EXPECT_EQ(graph.nodeReads, nodeReads) << c.name;
    EXPECT_EQ(graph.entryReads, c.entryReads) << c.name;
    EXPECT_EQ(graph.edgeReads, 1) << c.name;
  }
}

TEST(NodeDetailCard, Texts) {
  struct Phase {
    int64_t phase;
    const char* text;
  } phases[] = {{0, "Active (0)"}, {1, "Shipped (1)"}, {2, "Archived (2)"}, {5, "Phase 5"}, {-1, "Phase -1"}};
  for (const auto& p : phases) EXPECT_EQ(kivo::phaseDisplayText(p.phase), p.text);

  const QDateTime now = QDateTime::fromString("2024-05-01T13:00:00Z", Qt::ISODate);
  struct Updated {
    const char* stored;
    const char* shown;
  } updated[] = {
      {"2024-05-01T10:00:00.123Z", "2 hours ago"},
      {"2024-05-01T10:00:00Z", "3 hours ago"},
      {"2024-05-01T10:00:00+02:00", "5 hours ago"},
      {"2024-05-03T13:00:00Z", "in 2 days"},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00"},  // no zone: verbatim
      {"yesterday", "yesterday"},
  };
  for (const auto& u : updated) {
    FakeGraph graph;
    graph.nodes.emplace("n", gs::EntityNodePayload{.id = "n", .name = "N", .description = " \n words \n",
                                                   .updated_at = u.stored});
    kivo::NodeDetailCardModel card(graph.reads(), [now] { return now; });
    card.setNodeId("n");
    card.waitForLoads();
    QCoreApplication::processEvents();
    EXPECT_EQ(card.updatedText(), u.shown) << u.stored;
    EXPECT_EQ(card.displayDescription(), "words");
    EXPECT_TRUE(card.phaseText().isEmpty()) << "an entity has no phase";
  }
}

TEST(NodeDetailCard, FallbacksAndStaleResults) {
  FakeGraph graph;
  graph.nodes.emplace("a", gs::ActionNodePayload{.id = "a", .name = "Act", .description = "   ", .updated_at = "x"});
  graph.edges["gone"] = {has("e1", "gone", "a")};
  kivo::NodeDetailCardModel card(graph.reads(), [] { return QDateTime::currentDateTimeUtc(); });
  card.setFallbacks("event", "Fallback");
  EXPECT_EQ(card.displayName(), "Fallback");
  EXPECT_EQ(card.updatedText(), "Unknown");

  card.setNodeId("gone");
  card.setNodeId("a");  // the first result arrives for an id no longer shown
  card.waitForLoads();
  QCoreApplication::processEvents();
  EXPECT_EQ(card.displayName(), "Act");
  EXPECT_EQ(card.displayDescription(), "No description");
  EXPECT_FALSE(card.hasDescription());
  EXPECT_TRUE(card.phaseText().isEmpty()) << "an action without a phase";
  EXPECT_TRUE(card.content().groups.isEmpty()) << "the stale node's edges were dropped";

  card.setNodeId("gone");  // no node: fallbacks, and the edges still show
  card.waitForLoads();
  QCoreApplication::processEvents();
  EXPECT_EQ(card.displayName(), "Fallback");
  EXPECT_EQ(card.displayKind(), "event");
  EXPECT_EQ(card.updatedText(), "Unknown");
  ASSERT_EQ(card.content().groups.size(), 1);
  EXPECT_EQ(card.content().groups[0].rows[0].target, (LinkedNode{"a", "action", "Act"}));
}

}  // namespace
