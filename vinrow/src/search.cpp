// Graph::search: every typed node and every entry is scored in memory, from its two searched texts
// alone, and ranked.
#include "vinrow/search.hpp"

#include <algorithm>
#include <fmt/core.h>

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

// The score of the texts a typed node or an entry is searched on, taken from the stored node before
// it is read, so that only matching nodes are read: the readers keep these texts as stored. A
// property that is absent or not a text scores nothing, as an empty text.
std::optional<double> score_stored(const zazazizid::NodeRef& node, std::string_view first, std::string_view second,
                                   std::string_view query) {
  const auto a = scan::text_property(node, first), b = scan::text_property(node, second);
  const std::string_view texts[] = {a ? std::string_view(*a) : std::string_view(), b ? std::string_view(*b) : std::string_view()};
  return search::best_score(texts, query);
}

// The labels whose nodes can be typed nodes or entries.
constexpr std::string_view kSearchedLabels[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT", "ENTRY"};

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

  // One pass over the labels' node lists serves both kinds of item: typed nodes are the nodes whose
  // first label is a graph kind, entries every node labelled ENTRY. Only matching nodes become
  // records, and only the best `max_hits` of them are kept as the pass goes, so a query that
  // matches most of a large graph holds a limit's worth of records, not one per node (many
  // searches at once would otherwise each hold the whole graph again). The query text never
  // reaches the database.
  auto published = scan::published(*this);
  if (!published) return std::unexpected(published.error());
  // Score descending, then kind name, then id, both byte by byte; equal keys keep the order of a
  // list of every typed-node hit followed by every entry hit, each in reading order.
  struct Candidate {
    SearchHit hit;
    bool entry;
    size_t seq;
  };
  const auto before = [](const Candidate& x, const Candidate& y) {
    if (x.hit.score != y.hit.score) return x.hit.score > y.hit.score;
    const auto kx = x.hit.node.kind().as_str(), ky = y.hit.node.kind().as_str();
    if (kx != ky) return kx < ky;
    if (const int c = x.hit.node.id().compare(y.hit.node.id()); c != 0) return c < 0;
    if (x.entry != y.entry) return !x.entry;
    return x.seq < y.seq;
  };
  // A heap whose front is the worst kept candidate.
  std::vector<Candidate> kept;
  kept.reserve(std::min<size_t>(max_hits, 1024));
  size_t seq = 0;
  const auto offer = [&](Candidate c) {
    if (kept.size() < max_hits) {
      kept.push_back(std::move(c));
      std::push_heap(kept.begin(), kept.end(), before);
    } else if (before(c, kept.front())) {
      std::pop_heap(kept.begin(), kept.end(), before);
      kept.back() = std::move(c);
      std::push_heap(kept.begin(), kept.end(), before);
    }
  };
  for (const zazazizid::NodeRef& n : scan::labelled(**published, kSearchedLabels)) {
    ++seq;
    if (scan::first_label_is_graph_kind(n)) {
      if (auto score = score_stored(n, "name", "description", needle))
        if (auto node = node_from_storage(scan::readable(n))) offer(Candidate{SearchHit{std::move(*node), *score}, false, seq});
    }
    if (n.has_label("ENTRY")) {
      if (auto score = score_stored(n, "title", "content", needle))
        if (auto entry = entry_from_node(scan::readable(n))) offer(Candidate{SearchHit{TypedNode(std::move(*entry)), *score}, true, seq});
    }
  }
  std::sort_heap(kept.begin(), kept.end(), before);
  std::vector<SearchHit> out;
  out.reserve(kept.size());
  for (auto& c : kept) out.push_back(std::move(c.hit));
  return out;
}

}  // namespace vinrow
