#pragma once
// The outcome of one statement: its rows, column names, timing, affected count and warnings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zazazizid/storage/value.hpp"

namespace zazazizid::executor {

// Which graph element a row's variable was bound to.
struct EntityId {
  enum class Kind : uint8_t { Node, Edge };
  Kind kind = Kind::Node;
  std::string id;
  friend bool operator==(const EntityId&, const EntityId&) = default;
};

// What a session statement changed; defined with the session statements.
struct SessionResult;

struct Row {
  std::unordered_map<std::string, Value> values;
  std::vector<Value> positional_values;
  std::unordered_map<std::string, EntityId> source_entities;
  std::optional<double> text_score;
  std::optional<std::string> highlight_snippet;

  // Named values only: no positional values, entities, score or snippet.
  static Row from_values(std::unordered_map<std::string, Value> values) {
    Row r;
    r.values = std::move(values);
    return r;
  }
};

struct QueryResult {
  std::vector<Row> rows;
  std::vector<std::string> variables;
  uint64_t execution_time_ms = 0;
  uint64_t rows_affected = 0;
  std::shared_ptr<const SessionResult> session_result;
  std::vector<std::string> warnings;

  // One row holding `message` under `column`, by name and by position.
  static QueryResult single_message(std::string column, std::string message, uint64_t rows_affected, uint64_t elapsed_ms) {
    QueryResult q;
    Row row;
    row.values.emplace(column, Value::string(message));
    row.positional_values.push_back(Value::string(std::move(message)));
    q.rows.push_back(std::move(row));
    q.variables.push_back(std::move(column));
    q.execution_time_ms = elapsed_ms;
    q.rows_affected = rows_affected;
    return q;
  }
};

}  // namespace zazazizid::executor
