#pragma once
// Text search over the typed nodes and entries of the life graph: each item's texts are compared
// with the query (ASCII letters case-folded), and the items ranked by their best match.
#include <optional>
#include <span>
#include <string_view>

#include "vinrow/records.hpp"

namespace vinrow {

// One search result; an entry hit holds the entry as the entry variant.
struct SearchHit {
  TypedNode node;
  double score = 0.0;  // 3.0 equal, 2.0 starts with the query, 1.0 contains it
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

namespace search {

// The best score of `texts` against `query` (already trimmed and ASCII lower-cased). Each text is
// trimmed (skipped when nothing is left) and its ASCII letters lower-cased, then scores 3.0 when it
// equals the query, 2.0 when it starts with it, 1.0 when it contains it. None when no text scores,
// for an empty list and for an empty query.
std::optional<double> best_score(std::span<const std::string_view> texts, std::string_view query);

}  // namespace search
}  // namespace vinrow
