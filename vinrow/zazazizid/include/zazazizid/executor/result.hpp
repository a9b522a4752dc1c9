#pragma once
// The outcome of one statement: its rows, column names, timing, affected count and warnings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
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
  // All values by position; the i-th name names the i-th value (as far as both lists go).
  static Row from_positional(std::vector<Value> values, const std::vector<std::string>& names);
  // Records which node or edge `value` is under `name`; other kinds change nothing.
  void with_entity(const std::string& name, const Value& value);
  const EntityId* get_primary_entity() const;
  // Named and appended as a further column.
  void add_value(std::string name, Value value);
  void set_value(std::string name, Value value) { values.insert_or_assign(std::move(name), std::move(value)); }
  const Value* get_value(std::string_view name) const;
  void set_highlight_snippet(std::string s) { highlight_snippet = std::move(s); }

  // Positional values decide when both rows have them, else the named values; a Null equals a
  // Null, so every row equals itself. Entities, score and snippet never take part.
  friend bool operator==(const Row& a, const Row& b);
  // Consistent with ==: positional rows hash their values in order, others their entries by name.
  uint64_t hash() const;
};

struct RowHash {
  size_t operator()(const Row& r) const noexcept { return static_cast<size_t>(r.hash()); }
};

struct QueryResult {
  std::vector<Row> rows;
  std::vector<std::string> variables;
  uint64_t execution_time_ms = 0;
  uint64_t rows_affected = 0;
  std::shared_ptr<const SessionResult> session_result;
  std::vector<std::string> warnings;

  void add_warning(std::string w) { warnings.push_back(std::move(w)); }
  // The user-facing sentence for a session result; absent without one.
  std::optional<std::string> get_session_message() const;
  // Each row's positional value at `position`, skipping rows that are shorter.
  std::vector<const Value*> get_values_at_position(size_t position) const;
  QueryResult with_unified_variables(std::vector<std::string> vars) && {
    variables = std::move(vars);
    return std::move(*this);
  }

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
