#pragma once
// The MCP tool `kivo_store_content`: an agent stores a local file or a web resource in the
// content store, optionally turning an HTML page into cleaned-up text first, and gets back the
// content reference. Only the files and addresses that FetchSettings opens can be reached.
#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/content/fetch.hpp"
#include "core/mcp_server/protocol.hpp"

namespace kivo::content {

inline constexpr std::string_view kStoreContentToolName = "kivo_store_content";

// The content tools' definitions (this one tool), for the workspace surface's list.
std::vector<mcp_server::ToolDefinition> tools();

// Runs one call. Never fails at the protocol level: a failure is an error result. Blocking (file
// reads, the download, the write): run it on a worker thread.
mcp_server::ToolCallResult handle_store_content(const mcp_server::Json& arguments, const std::filesystem::path& data_root,
                                                const FetchSettings& settings, std::stop_token stop = {});

}  // namespace kivo::content
