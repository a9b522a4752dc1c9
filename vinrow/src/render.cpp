/*
 * Renders nodes, edges and whole relationships as single strings for reading. Each renderer
 * collects its optional details in a list first and adds the surrounding punctuation only if the
 * list is not empty, so missing data leaves no stray brackets or separators. render_relationship
 * composes render_node and edge_token, so a change to either shows up there too.
 */
#include "vinrow/render.hpp"

#include <vector>

#include "base/text.hpp"
#include "vinrow/text_preview.hpp"
#include "zazazizid/storage/value.hpp"

namespace vinrow::render {

namespace {

// Long texts in a line are cut to this many characters by the three-slice preview.
constexpr size_t kPreviewChars = 90;

void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view sep) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
}

// The weight in its shortest round-trip decimal form, never in exponent form, whole numbers
// without a fraction (1, 0.5, 0.25).
std::string weight_text(double w) { return zazazizid::format_number(w); }

// The node's long text: its description, or an entry's content.
const std::string* long_text(const TypedNode& node) {
  // Entries are handled first because their long text is `content`, not `description`. The
  // returned pointer refers into the node, and is null when the description is absent.
  if (const auto* e = node.get_if<Entry>()) return &e->content;
  return std::visit(
      [](const auto& r) -> const std::string* {
        if constexpr (requires { r.description; }) return r.description ? &*r.description : nullptr;
        else return nullptr;
      },
      node.variant());
}

// Blank values are dropped along with their key: "  Ann " under "author=" gives "author=Ann",
// while "   " adds nothing.
void add_trimmed(std::vector<std::string>& items, std::string_view key, std::string_view value) {
  const auto t = base::trim_unicode(value);
  if (!t.empty()) items.push_back(std::string(key) + std::string(t));
}

}  // namespace

std::string edge_token(const TypedEdge& edge, bool details) {
  std::string out = "[";
  out += edge.label().as_str();
  out += ']';
  if (!details) return out;
  std::vector<std::string> items;
  // The variant holds one alternative, so at most one of these three tests succeeds. Edge types
  // matching none of them stay a bare "[has]" even with details on; an impacts edge of weight 0.5
  // gives "[impacts] (weight=0.5)".
  if (const auto* n = edge.get_if<NeedsEdge>()) items.push_back(n->met ? "met=true" : "met=false");
  if (const auto* i = edge.get_if<ImpactsEdge>()) items.push_back("weight=" + weight_text(i->weight));
  if (const auto* d = edge.get_if<DynamicEdge>()) {
    items.push_back("weight=" + weight_text(d->weight));
    if (d->description) {
      const auto t = base::trim_unicode(*d->description);
      if (!t.empty()) items.push_back("description=" + text::truncate_three_slice_preview(t, kPreviewChars));
    }
  }
  if (!items.empty()) {
    out += " (";
    append_joined(out, items, ", ");
    out += ')';
  }
  return out;
}

// Only the space after the token is supplied here; `lead` must bring its own: "A " and "B" give "A
// [has] B".
std::string render_edge(std::string_view lead, const TypedEdge& edge, std::string_view trail, bool details) {
  std::string out(lead);
  out += edge_token(edge, details);
  out += ' ';
  out += trail;
  return out;
}

std::string render_node(std::string_view prefix, const TypedNode& node, bool with_description, bool with_fields,
                        bool with_timestamps) {
  std::string out(prefix);
  const std::string& title = node.name();  // an entry's title, empty when it has none
  // A blank title falls back to the bare id, but a title with visible text is written untrimmed.
  if (!base::trim_unicode(title).empty()) {
    out += title;
    out += " (";
    out += node.id();
    out += ')';
  } else {
    out += node.id();
  }

  std::vector<std::string> items;
  if (with_description) {
    if (const std::string* text = long_text(node)) {
      const auto t = base::trim_unicode(*text);
      // Trimming comes first so outer whitespace does not use up the limit, which counts
      // characters, not bytes. A text of 91 characters becomes three slices of 30 joined by two "
      // ... ", 100 characters in all, so a preview can be longer than its source.
      if (!t.empty()) items.push_back(text::truncate_three_slice_preview(t, kPreviewChars));
    }
  }
  if (with_fields) {
    // The test is for presence, not value, so a phase of 0 is still shown.
    if (const auto* a = node.get_if<Action>(); a && a->phase) items.push_back("phase=" + std::to_string(*a->phase));
    if (const auto* ev = node.get_if<Event>(); ev && ev->occurs_at) add_trimmed(items, "occurs_at=", *ev->occurs_at);
    if (const auto* en = node.get_if<Entry>()) {
      items.push_back("entry_type=" + std::string(en->entry_type.as_str()));
      if (en->author) add_trimmed(items, "author=", *en->author);
    }
  }
  if (with_timestamps) {
    add_trimmed(items, "created_at=", node.created_at());
    add_trimmed(items, "updated_at=", node.updated_at());
  }
  if (!items.empty()) {
    out += " \u2014 ";
    append_joined(out, items, " | ");
  }
  return out;
}

// `with_fields` also switches on the edge's details. The prefix is written once, and both nodes
// get an empty one: "A (1) —[has]→ B (2)".
std::string render_relationship(std::string_view prefix, const TypedNode& source, const TypedEdge& edge,
                                const TypedNode& target, bool with_description, bool with_fields, bool with_timestamps) {
  std::string out(prefix);
  out += render_node("", source, with_description, with_fields, with_timestamps);
  out += " \u2014";
  out += edge_token(edge, with_fields);
  out += "\u2192 ";
  out += render_node("", target, with_description, with_fields, with_timestamps);
  return out;
}

}  // namespace vinrow::render
