/*
 * Gives trimming and blank tests one shared Unicode rule, and reads an MCP server from five
 * consecutive columns, whose order must match the query; finish() reports a failed read.
 */
#include "store_util.hpp"

#include "base/text.hpp"

namespace kivo::db::detail {

std::string_view trim(std::string_view s) { return base::trim_unicode(s); }

bool is_blank(std::string_view s) { return base::trim_unicode(s).empty(); }

SqlResult<McpServer> mcp_server_from_row(const Statement& s, int first) {
  RowReader r(s, first);
  McpServer m;
  m.id = r.text();
  m.name = r.text();
  m.server_type = r.text();
  m.config_json = r.opt_text();
  m.created_at = r.text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return m;
}

}  // namespace kivo::db::detail
