#pragma once
// The data-driven case files: blocks of one query text followed by its expected lines ("=> ");
// lines starting with # are comments. A result's rows are written one line each, sorted, columns in
// result order, each as name=debug form.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "zazazizid/executor/query_executor.hpp"

namespace zazazizid::case_file {

struct Case {
  std::string query;
  std::string expected;
  int line = 0;
};

// The cases of `file` in the folder `dir` of the source tree (relative to its root).
inline std::vector<Case> read(const std::string& dir, const std::string& file) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/" + dir + "/" + file);
  std::vector<Case> cases;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line.starts_with("#")) continue;
    if (line.starts_with("=> ")) {
      if (!cases.empty()) cases.back().expected += line.substr(3) + "\n";
    } else {
      cases.push_back({line, "", n});
    }
  }
  return cases;
}

// The rows of `r`, one line each, sorted; a result without columns (a pipeline's count) shows its
// rows' named values.
inline std::string rows(const executor::QueryResult& r) {
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    std::string line;
    std::vector<std::string> cols = r.variables;
    if (cols.empty())
      for (const auto& [k, v] : row.values) cols.push_back(k);
    for (const auto& col : cols) {
      if (!line.empty()) line += " | ";
      const Value* v = row.get_value(col);
      line += col + "=" + (v ? v->debug() : std::string("<absent>"));
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace zazazizid::case_file
