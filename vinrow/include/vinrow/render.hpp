#pragma once
// One-line text renderings of life graph nodes, edges and relationships, as the workspace tools
// show them to agents. Pure functions over the records.
#include <string>
#include <string_view>

#include "vinrow/records.hpp"

namespace vinrow::render {

// "[needs]"; with `details` the label's fields follow: "[needs] (met=false)",
// "[dynamic] (weight=0.5, description=...)".
std::string edge_token(const TypedEdge& edge, bool details);

// `lead`, the edge token, a blank, `trail`.
std::string render_edge(std::string_view lead, const TypedEdge& edge, std::string_view trail, bool details);

// `prefix`, then "Title (id)" (the id alone when the title is blank), then the chosen details
// after " — " joined by " | ": the long text's preview, the kind's fields, the time stamps.
std::string render_node(std::string_view prefix, const TypedNode& node, bool with_description, bool with_fields,
                        bool with_timestamps);

// "Run (a1) —[needs] (met=false)→ Buy shoes (a2)"; the edge's details follow `with_fields`.
std::string render_relationship(std::string_view prefix, const TypedNode& source, const TypedEdge& edge,
                                const TypedNode& target, bool with_description, bool with_fields, bool with_timestamps);

}  // namespace vinrow::render
