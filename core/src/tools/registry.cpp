// The one list of tool groups, and the content tool's handler entry.
#include "core/content/tool.hpp"
#include "activation.hpp"
#include "analysis.hpp"
#include "crud.hpp"
#include "edges.hpp"
#include "groups.hpp"
#include "move_tools.hpp"

namespace kivo::tools {

namespace {

ToolCallResult store_content(const ToolCall& call) {
  return content::handle_store_content(call.arguments, call.context.data_dir, call.context.fetch, call.stop);
}

constexpr ToolEntry kContentHandlers[] = {{content::kStoreContentToolName, store_content}};

std::span<const ToolEntry> content_handlers() { return kContentHandlers; }

// Each group's definitions and handlers, one line per group (its header included above). The
// analysis, activation/blockers and move groups join here with their own source files.
constexpr ToolGroup kGroups[] = {
    {crud::tools, crud::handlers},
    {edges::tools, edges::handlers},
    {content::tools, content_handlers},
    {analysis::tools, analysis::handlers},
    {activation::tools, activation::handlers},
    {move_tools::tools, move_tools::handlers},
};

}  // namespace

std::span<const ToolGroup> tool_groups() { return kGroups; }

}  // namespace kivo::tools
