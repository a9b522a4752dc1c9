/*
 * Serves the canvas a life graph built from JSON in place of the core's. The C functions at the
 * end fill one process-wide Fixture and install a provider; each time the canvas asks for the
 * graph, the provider returns a handle that locks the fixture until it is destroyed, and reads go
 * through that handle's source. The setters take the same lock, so a change waits until no handle
 * is open, and a thread that holds a handle must not call them.
 */
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "glue/lifemap_graph.hpp"
#include "glue_testing.h"
#include "skiv/lifemap/layout/types.hpp"

namespace {

using namespace skiv::lifemap;

struct Fixture {
  std::mutex lock;  // the graph's lock
  types::LifeMapData data;
  types::PageRankScores scores;
  std::optional<std::string> failure;
  // Checked before failure on each read, so when both are set the read throws and the error is not
  // returned.
  std::optional<std::string> thrown;
  bool throw_non_standard = false;

  void maybe_throw() const {
    if (!thrown) return;
    // An int does not derive from std::exception, so it gets past a handler for that type and
    // shows whether the reader also has a catch-all.
    if (throw_non_standard) throw 7;
    throw std::runtime_error(*thrown);
  }
};

class FixtureSource final : public GraphSource {
 public:
  explicit FixtureSource(Fixture& f) : f_(f) {}
  std::expected<types::LifeMapData, std::string> lifemap_data() override {
    f_.maybe_throw();
    if (f_.failure) return std::unexpected(*f_.failure);
    return f_.data;
  }
  std::expected<types::PageRankScores, std::string> pagerank2(const std::optional<std::string>&) override {
    f_.maybe_throw();
    if (f_.failure) return std::unexpected(*f_.failure);
    return f_.scores;
  }

 private:
  Fixture& f_;
};

class FixtureHandle final : public glue::lifemap::GraphHandle {
 public:
  explicit FixtureHandle(Fixture& f) : guard_(f.lock), source_(f) {}
  GraphSource& source() override { return source_; }

 private:
  // Must stay declared before source_: the lock is then taken before the source exists and
  // released after it is gone.
  std::lock_guard<std::mutex> guard_;
  FixtureSource source_;
};

Fixture& fixture() {
  // Allocated once and not deleted, so a thread still reading at process exit does not meet a
  // destroyed fixture.
  static auto* f = new Fixture;
  return *f;
}

std::uint8_t node_kind(const std::string& name) {
  for (std::uint8_t k = 0; k < 7; ++k)
    if (name == types::node_kind_name(k)) return k;
  // An unknown name falls back to a concept and raises no error, so a misspelt kind in a test
  // graph goes unreported.
  return types::kConcept;
}

std::uint8_t edge_kind(const std::string& name) {
  static const char* names[] = {"HAS", "ABOUT", "NEEDS", "MAKES", "FOR", "IMPACTS", "DYNAMIC"};
  for (std::uint8_t k = 0; k < 7; ++k)
    if (name == names[k]) return k;
  return layout::kHas;
}

}  // namespace

extern "C" {

bool glue_testing_set_lifemap_graph(const char* json) {
  if (!json) {
    glue::lifemap::set_graph_provider(nullptr);
    return true;
  }
  // Parsing fills locals first. A missing id or a wrong type throws halfway, and the fixture then
  // still holds its previous graph.
  types::LifeMapData data;
  types::PageRankScores scores;
  try {
    const auto j = nlohmann::json::parse(json);
    const auto nodes = j.value("nodes", nlohmann::json::array());
    const auto edges = j.value("edges", nlohmann::json::array());
    const auto ranks = j.value("pagerank", nlohmann::json::object());
    for (const auto& n : nodes) {
      types::GraphNode node;
      node.id = n.at("id").get<std::string>();
      node.kind = node_kind(n.value("kind", "concept"));
      node.name = n.value("name", "");
      if (n.contains("color")) node.color = n["color"].get<std::string>();
      if (n.contains("phase")) node.phase = n["phase"].get<std::int64_t>();
      data.nodes.push_back(std::move(node));
    }
    for (const auto& e : edges) {
      types::GraphEdge edge;
      edge.kind = edge_kind(e.value("kind", "HAS"));
      edge.from_id = e.at("from_id").get<std::string>();
      edge.to_id = e.at("to_id").get<std::string>();
      if (e.contains("met")) edge.met = e["met"].get<bool>();
      if (e.contains("weight")) edge.weight = e["weight"].get<double>();
      data.edges.push_back(std::move(edge));
    }
    for (const auto& [id, s] : ranks.items()) scores[id] = s.get<double>();
  } catch (const std::exception&) {
    return false;
  }
  auto& f = fixture();
  {
    // The lock covers just the swap and is released before the provider is installed, because each
    // handle the provider makes takes the same lock.
    std::lock_guard lock(f.lock);
    f.data = std::move(data);
    f.scores = std::move(scores);
  }
  glue::lifemap::set_graph_provider(
      []() -> std::expected<std::unique_ptr<glue::lifemap::GraphHandle>, std::string> {
        return std::make_unique<FixtureHandle>(fixture());
      });
  return true;
}

void glue_testing_fail_lifemap_reads(const char* error) {
  auto& f = fixture();
  std::lock_guard lock(f.lock);
  if (error) f.failure = error;
  else f.failure.reset();
}

void glue_testing_throw_in_lifemap_reads(const char* what, bool non_standard) {
  auto& f = fixture();
  std::lock_guard lock(f.lock);
  if (what) f.thrown = what;
  else f.thrown.reset();
  f.throw_non_standard = non_standard;
}
}
