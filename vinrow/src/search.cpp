// Graph::search: every typed node and every entry is read, scored in memory and ranked.
#include "vinrow/search.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <numeric>

#include "base/text.hpp"
#include "vinrow/graph.hpp"
#include "graph_scan.hpp"
#include "vinrow/nodes.hpp"

namespace vinrow {

namespace search {

std::optional<double> best_score(std::span<const std::string_view> texts, std::string_view query) {
  if (query.empty()) return std::nullopt;
  std::optional<double> best;
  for (std::string_view raw : texts) {
    const auto trimmed = base::trim_unicode(raw);
    if (trimmed.empty()) continue;
    const std::string text = base::ascii_lower(trimmed);
    double score = 0.0;
    if (text == query) score = 3.0;
    else if (text.starts_with(query)) score = 2.0;
    else if (text.find(query) != std::string::npos) score = 1.0;
    else continue;
    if (!best || score > *best) best = score;
  }
  return best;
}

}  // namespace search

namespace {

constexpr int32_t kDefaultLimit = 20;

std::optional<double> score_node(const TypedNode& node, std::string_view query) {
  return std::visit(
      [&](const auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Entry>) {
          if (r.title) {
            const std::string_view texts[] = {*r.title, r.content};
            return search::best_score(texts, query);
          }
          const std::string_view texts[] = {r.content};
          return search::best_score(texts, query);
        } else {
          if (r.description) {
            const std::string_view texts[] = {r.name, *r.description};
            return search::best_score(texts, query);
          }
          const std::string_view texts[] = {r.name};
          return search::best_score(texts, query);
        }
      },
      node.variant());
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

  // One scan of every node serves both kinds of item: typed nodes are the nodes whose first label
  // is a graph kind, entries every node labelled ENTRY. The query text never reaches the database.
  auto scanned = scan::all_nodes(*this);
  if (!scanned) return std::unexpected(scanned.error());
  std::vector<SearchHit> hits, entry_hits;
  for (const auto& row : scanned->rows) {
    const zazazizid::Node* n = scan::node_in(row, "n");
    if (!n) continue;
    if (scan::first_label_is_graph_kind(*n)) {
      if (auto node = node_from_storage(*n))
        if (auto score = score_node(*node, needle)) hits.push_back(SearchHit{std::move(*node), *score});
    }
    if (n->has_label("ENTRY")) {
      if (auto entry = entry_from_node(*n)) {
        TypedNode node(std::move(*entry));
        if (auto score = score_node(node, needle)) entry_hits.push_back(SearchHit{std::move(node), *score});
      }
    }
  }
  hits.insert(hits.end(), std::make_move_iterator(entry_hits.begin()), std::make_move_iterator(entry_hits.end()));

  // Score descending, then kind name, then id, both byte by byte; equal keys keep their order.
  std::vector<size_t> order(hits.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const auto before = [&](size_t a, size_t b) {
    const SearchHit& x = hits[a];
    const SearchHit& y = hits[b];
    if (x.score != y.score) return x.score > y.score;
    const auto kx = x.node.kind().as_str(), ky = y.node.kind().as_str();
    if (kx != ky) return kx < ky;
    if (const int c = x.node.id().compare(y.node.id()); c != 0) return c < 0;
    return a < b;
  };
  const size_t keep = std::min(max_hits, hits.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);
  std::vector<SearchHit> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(hits[order[i]]));
  return out;
}

}  // namespace vinrow
