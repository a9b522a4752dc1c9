// Graph::search: every typed node and every entry is scored in memory, from its two searched texts
// alone (read from a folded copy of them shared by the searches of one published graph), and
// ranked.
#include "vinrow/search.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <limits>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "graph_scan.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/nodes.hpp"

namespace vinrow {

namespace search {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool folded_equal(char text, char query) { return fold(text) == query; }

// The score of one text, compared with its ASCII letters folded (no copy is made).
std::optional<double> score_text(std::string_view raw, std::string_view query) {
  const std::string_view text = base::trim_unicode(raw);
  if (text.empty()) return std::nullopt;
  if (text.size() >= query.size() && std::equal(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(query.size()), query.begin(), folded_equal))
    return text.size() == query.size() ? 3.0 : 2.0;
  if (std::search(text.begin(), text.end(), query.begin(), query.end(), folded_equal) != text.end()) return 1.0;
  return std::nullopt;
}

}  // namespace

std::optional<double> best_score(std::span<const std::string_view> texts, std::string_view query) {
  if (query.empty()) return std::nullopt;
  std::optional<double> best;
  for (std::string_view text : texts)
    if (auto score = score_text(text, query); score && (!best || *score > *best)) best = score;
  return best;
}

}  // namespace search

namespace {

constexpr int32_t kDefaultLimit = 20;

// The labels whose nodes can be typed nodes or entries.
constexpr std::string_view kSearchedLabels[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT", "ENTRY"};

// The searched texts of one published graph, trimmed and with ASCII letters folded, side by side in
// one buffer: a search then reads only these bytes, and records only for the nodes that match.
// Made once per published version and shared by every search of it.
struct SearchCopy {
  struct Item {
    zazazizid::NodeRef node;
    bool typed, entry;
    // name, description (typed nodes); title, content (entries): offset and length in `texts`.
    uint32_t at[4], len[4];
  };
  std::weak_ptr<const zazazizid::GraphCache> of;
  std::optional<uint64_t> version;
  std::string texts;
  std::vector<Item> items;

  std::string_view text(const Item& item, size_t i) const { return std::string_view(texts).substr(item.at[i], item.len[i]); }
};

std::shared_ptr<const SearchCopy> make_search_copy(const std::shared_ptr<const zazazizid::GraphCache>& g) {
  auto copy = std::make_shared<SearchCopy>();
  copy->of = g;
  copy->version = g->version();
  for (const zazazizid::NodeRef& n : scan::labelled(*g, kSearchedLabels)) {
    SearchCopy::Item item{n, scan::first_label_is_graph_kind(n), n.has_label("ENTRY"), {}, {}};
    if (!item.typed && !item.entry) continue;
    size_t i = 0;
    for (std::string_view key : {"name", "description", "title", "content"}) {
      const bool wanted = i < 2 ? item.typed : item.entry;
      const auto v = wanted ? scan::text_property(n, key) : std::nullopt;
      const std::string_view text = v ? base::trim_unicode(*v) : std::string_view();
      item.at[i] = static_cast<uint32_t>(copy->texts.size());
      item.len[i] = static_cast<uint32_t>(text.size());
      for (char c : text) copy->texts.push_back(search::fold(c));
      ++i;
    }
    copy->items.push_back(item);
  }
  return copy;
}

// The copy of the published graph `g`: the one kept while it still stands for that graph and
// version (a graph object is published again, changed, under a later version), else a new one.
std::shared_ptr<const SearchCopy> search_copy(const std::shared_ptr<const zazazizid::GraphCache>& g) {
  static std::mutex mu;
  static std::shared_ptr<const SearchCopy> kept;
  std::lock_guard l(mu);
  if (kept && kept->of.lock() == g && kept->version == g->version() && g->version()) return kept;
  auto made = make_search_copy(g);
  if (g->version()) kept = made;
  return made;
}

// The score of a folded, trimmed text: as score_text gives for the text it was made from.
std::optional<double> score_folded(std::string_view text, std::string_view query) {
  if (text.empty()) return std::nullopt;
  if (text.starts_with(query)) return text.size() == query.size() ? 3.0 : 2.0;
  if (text.find(query) != std::string_view::npos) return 1.0;
  return std::nullopt;
}

std::optional<double> best_of(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

Result<std::vector<SearchHit>> Graph::search(std::string_view query, std::optional<std::string_view> mode,
                                             std::optional<int32_t> limit) const {
  const auto trimmed = base::trim_unicode(query);
  if (trimmed.empty()) return std::unexpected(VinrowError::invalid_argument("Query must be a non-empty string"));
  const std::string m = mode ? base::ascii_lower(base::trim_unicode(*mode)) : std::string("text");
  if (m == "semantic" || m == "hybrid")
    return std::unexpected(VinrowError::invalid_operation("Semantic search not yet available"));
  if (m != "text")
    return std::unexpected(VinrowError::invalid_argument(fmt::format("Invalid mode '{}'. Expected: text, semantic, hybrid", m)));
  const size_t max_hits = static_cast<size_t>(std::max(limit.value_or(kDefaultLimit), 0));
  if (max_hits == 0) return std::vector<SearchHit>{};
  const std::string needle = base::ascii_lower(trimmed);

  // One pass over the searched texts serves both kinds of item: typed nodes are the nodes whose
  // first label is a graph kind, entries every node labelled ENTRY. Only the best `max_hits`
  // matches are kept as the pass goes and only they become records. The query text never reaches
  // the database.
  auto published = scan::published(*this);
  if (!published) return std::unexpected(published.error());
  const auto copy = search_copy(*published);
  // Ranked by score descending, then kind name, then id, both byte by byte; equal keys keep their
  // order (typed nodes in reading order, then entries). A match's kind and id are known from the
  // stored node (the first label's kind, or entry; the id text), so matches are ranked first and
  // records read only for those kept, in rank order; a node that reads as no record gives way to
  // the next.
  struct Match {
    double score;
    std::string_view kind;
    std::string id;
    size_t seq;
    const SearchCopy::Item* item;
    bool entry;
  };
  const auto before = [](const Match& x, const Match& y) {
    if (x.score != y.score) return x.score > y.score;
    if (x.kind != y.kind) return x.kind < y.kind;
    if (const int c = x.id.compare(y.id); c != 0) return c < 0;
    return x.seq < y.seq;
  };
  // The best `bound` matches in rank order. Only that many are held as the pass goes (a heap whose
  // front is the worst kept), so a query that matches most of a large graph holds a limit's worth
  // of matches, not one per node, however many searches run at once.
  const size_t entries_from = copy->items.size();
  const auto best_matches = [&](size_t bound) {
    std::vector<Match> kept;
    kept.reserve(std::min<size_t>(bound, 1024));
    for (size_t i = 0; i < copy->items.size(); ++i) {
      const auto& item = copy->items[i];
      for (bool entry : {false, true}) {
        if (!(entry ? item.entry : item.typed)) continue;
        const size_t t = entry ? 2 : 0;
        auto score = best_of(score_folded(copy->text(item, t), needle), score_folded(copy->text(item, t + 1), needle));
        if (!score) continue;
        auto id = scan::text_property(item.node, "id");
        if (!id) continue;  // no record without an id text
        const auto kind = entry ? std::optional<NodeType>(NodeType::Entry) : NodeType::from_str(item.node.label(0));
        if (!kind) continue;
        Match m{*score, kind->as_str(), std::move(*id), entry ? entries_from + i : i, &item, entry};
        if (kept.size() < bound) {
          kept.push_back(std::move(m));
          std::push_heap(kept.begin(), kept.end(), before);
        } else if (before(m, kept.front())) {
          std::pop_heap(kept.begin(), kept.end(), before);
          kept.back() = std::move(m);
          std::push_heap(kept.begin(), kept.end(), before);
        }
      }
    }
    std::sort_heap(kept.begin(), kept.end(), before);
    return kept;
  };
  const auto read = [&](const std::vector<Match>& matches) {
    std::vector<SearchHit> out;
    for (const Match& m : matches) {
      if (out.size() == max_hits) break;
      const zazazizid::Node stored = scan::readable(m.item->node);
      if (m.entry) {
        if (auto entry = entry_from_node(stored)) out.push_back(SearchHit{TypedNode(std::move(*entry)), m.score});
      } else if (auto node = node_from_storage(stored)) {
        out.push_back(SearchHit{std::move(*node), m.score});
      }
    }
    return out;
  };
  const auto matches = best_matches(max_hits);
  auto out = read(matches);
  // A kept match that read as no record leaves room that a later match fills: rank them all then.
  if (out.size() < max_hits && matches.size() == max_hits) out = read(best_matches(std::numeric_limits<size_t>::max()));
  return out;
}

}  // namespace vinrow
