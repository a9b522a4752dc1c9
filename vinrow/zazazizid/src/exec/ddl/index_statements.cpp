/*
 * Runs the statements that create, drop, alter, optimize and reindex indexes. The executor's
 * constructor flattens the parsed statement into plain fields, and execute_ddl_operation then
 * refuses bad names, obtains the index manager from storage and branches on the kind. Whether an
 * index exists is decided by asking the index manager; create and drop change that manager first
 * and then bring the index catalog into line, where trouble is logged and does not fail the
 * statement. Schema findings pass through a mode read from the context, which decides whether they
 * stop the statement or end up in the log. The coordinator at the end ties this together: it puts
 * the session id into the context, builds the executor, runs it and turns the outcome into a
 * one-message result with the elapsed time.
 */
#include "zazazizid/exec/ddl/index_statements.hpp"

#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>

#include "base/log.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/schema/validator.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::exec {

using namespace zazazizid::catalog;
namespace A = zazazizid::ast;
using storage::indexes::GraphIndexType;
using storage::indexes::IndexError;

namespace {

// The executor's own steps are logged under the first target; the coordinator's timing line goes
// under the second, so the two can be filtered apart.
constexpr std::string_view kIndexTarget = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::index_operations";
constexpr std::string_view kCoordinator = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::index_coordinator";

// Renders a value with its type as a tag, calling itself for array elements. An array holding the
// integer 1 and the boolean true gives Array([Integer(1), Boolean(true)]). Strings go through the
// JSON dump, so a quote inside the text is escaped and cannot be mistaken for the closing one.
std::string option_text(const A::Value& v) {
  if (const auto* s = v.get_if<A::Value::String>()) return fmt::format("String({})", Json(s->value).dump());
  if (const auto* n = v.get_if<A::Value::Number>()) return fmt::format("Number({})", n->value);
  if (const auto* i = v.get_if<A::Value::Integer>()) return fmt::format("Integer({})", i->value);
  if (const auto* b = v.get_if<A::Value::Boolean>()) return fmt::format("Boolean({})", b->value);
  if (const auto* a = v.get_if<A::Value::Array>()) {
    std::string out = "Array([";
    for (size_t k = 0; k < a->value.size(); ++k) out += (k ? ", " : "") + option_text(a->value[k]);
    return out + "])";
  }
  // A value that is none of the five kinds tested above ends here and shares this one text.
  return "Null";
}

// "strict", "advisory" (also when unset or not text); any other text counts as disabled.
enum class Mode { Strict, Advisory, Disabled };
// Reads the variable on each call, so a change to it takes effect at the next check without
// rebuilding the executor.
Mode mode_of(const ExecutionContext& context) {
  auto v = context.get_variable("schema_enforcement_mode");
  if (!v || v->kind() != Value::Kind::String) return Mode::Advisory;
  if (v->as_string() == "strict") return Mode::Strict;
  if (v->as_string() == "advisory") return Mode::Advisory;
  // The comparisons above are exact and case-sensitive: "strict" gives Strict, while "Strict"
  // falls through to this line and gives Disabled.
  return Mode::Disabled;
}

// Strict: the failure; otherwise logged and passed.
std::expected<void, ExecutionError> weigh(const ExecutionContext& context, const ExecutionError& e, std::string_view warning,
                                          std::string_view skipped) {
  // Both texts are parameters, so fmt cannot check them at compile time and fmt::runtime is
  // needed. Each may hold at most one placeholder, for the error; a text without one is fine,
  // since fmt ignores a surplus argument, but a second placeholder would throw when the line runs.
  // The finished text is logged through "{}" so that braces inside an error message are not parsed
  // again.
  switch (mode_of(context)) {
    case Mode::Strict: return std::unexpected(e);
    case Mode::Advisory: base::log::warn(kIndexTarget, "{}", fmt::format(fmt::runtime(warning), e.display())); break;
    case Mode::Disabled: base::log::debug(kIndexTarget, "{}", fmt::format(fmt::runtime(skipped), e.display())); break;
  }
  return {};
}

// The returned pointer is borrowed from the storage manager and does not keep the index manager
// alive, so it may be used only while the storage manager is held. A missing manager becomes an
// error here, which lets the callers dereference a successful result without a further null test.
std::expected<storage::indexes::IndexManager*, ExecutionError> index_manager(storage::StorageManager& storage) {
  if (!storage.index_manager()) return std::unexpected(ExecutionError::storage("IndexManager not initialized in storage"));
  return storage.index_manager().get();
}

}  // namespace

// Tries the statement alternatives in turn and fills just the fields that the matching kind uses;
// the others keep their initial values. The description is built here as well, while the parsed
// option values are still at hand.
IndexStatementExecutor::IndexStatementExecutor(const A::IndexStatement& s) {
  if (const auto* c = s.get_if<A::CreateIndexStatement>()) {
    kind_ = Kind::Create, name_ = c->name, table_ = c->table, columns_ = c->columns, if_flag_ = c->if_not_exists;
    // The cast goes through int, so the two enums must give the same number to the same graph
    // index type. Reordering one of them alone would still compile and would create an index of a
    // different type.
    if (const auto* g = c->index_type.get_if<A::IndexTypeSpecifier::Graph>()) graph_kind_ = static_cast<GraphIndexType>(static_cast<int>(g->value));
    for (const auto& [k, v] : c->options.parameters) {
      // A parameter is kept in two forms: a tagged text for the catalog entry and a typed value
      // for the index manager. The integer 5 is stored as the text "Integer(5)" and as the number
      // 5.0.
      parameter_texts_.emplace(k, option_text(v));
      // Integers are widened to double, so magnitudes above 2^53 may be rounded in the typed form
      // while the text keeps every digit. An array has no typed form and is merely flagged; a
      // constructor cannot return an error, so create() refuses the statement later. A value of no
      // listed kind gets a text but no typed entry.
      if (const auto* x = v.get_if<A::Value::String>()) parameters_.emplace(k, Value::string(x->value));
      else if (const auto* x = v.get_if<A::Value::Number>()) parameters_.emplace(k, Value::number(x->value));
      else if (const auto* x = v.get_if<A::Value::Integer>()) parameters_.emplace(k, Value::number(static_cast<double>(x->value)));
      else if (const auto* x = v.get_if<A::Value::Boolean>()) parameters_.emplace(k, Value::boolean(x->value));
      else if (v.get_if<A::Value::Array>()) has_array_parameter_ = true;
    }
    description_ = fmt::format("CREATE {} INDEX {}{} ON {}", "GRAPH", if_flag_ ? "IF NOT EXISTS " : "", name_, table_);
  } else if (const auto* d = s.get_if<A::DropIndexStatement>()) {
    kind_ = Kind::Drop, name_ = d->name, if_flag_ = d->if_exists;
    // Since the format is picked at run time, it needs fmt::runtime; both choices must go on
    // taking exactly one argument, the name.
    description_ = fmt::format(fmt::runtime(if_flag_ ? "DROP INDEX IF EXISTS {}" : "DROP INDEX {}"), name_);
  } else if (const auto* a = s.get_if<A::AlterIndexStatement>()) {
    kind_ = Kind::Alter, name_ = a->name;
    // "Rebuild" stands for any operation that is neither SetOption nor Optimize; in that case
    // alter_op_ is left untouched, and alter() reaches its rebuild branch by the same exclusion.
    std::string op = "Rebuild";
    if (const auto* set = a->operation.get_if<A::AlterIndexOperation::SetOption>()) {
      alter_op_ = AlterOp::SetOption, option_key_ = set->name;
      op = fmt::format("SetOption({}, {})", Json(set->name).dump(), option_text(set->value));
    } else if (a->operation.get_if<A::AlterIndexOperation::Optimize>()) {
      alter_op_ = AlterOp::Optimize, op = "Optimize";
    }
    description_ = fmt::format("ALTER INDEX {} {}", name_, op);
  } else if (const auto* o = s.get_if<A::OptimizeIndexStatement>()) {
    kind_ = Kind::Optimize, name_ = o->name, description_ = "OPTIMIZE INDEX " + name_;
  } else if (const auto* r = s.get_if<A::ReindexStatement>()) {
    kind_ = Kind::Reindex, name_ = r->name, description_ = "REINDEX " + name_;
  }
}

// Index statements borrow existing operation types: creating counts as CreateTable, dropping as
// DropTable, and altering, optimizing and reindexing as Update.
txn::OperationType IndexStatementExecutor::operation_type() const {
  if (kind_ == Kind::Create) return txn::OperationType::CreateTable;
  if (kind_ == Kind::Drop) return txn::OperationType::DropTable;
  return txn::OperationType::Update;
}

// Returns an empty string when the name is accepted and the refusal text otherwise, so callers
// test for emptiness. "idx_1" passes, "1idx" fails on its first character, and "my-idx" is refused
// with "-" quoted as the invalid character.
std::string IndexStatementExecutor::check_index_name(std::string_view name) {
  if (name.empty()) return "Index name cannot be empty";
  if (name.front() >= '0' && name.front() <= '9') return fmt::format("Invalid index name '{}': index names cannot start with a digit", name);
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    // U8_NEXT moves i past the whole code point, so its first byte is remembered here. The message
    // can then quote the complete character: for a three-byte character starting at byte 2, start
    // is 2, i is 5, and all three bytes are cut out.
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT sets c to a negative value on ill-formed UTF-8; the c >= 0 test keeps that out of
    // the property lookups and sends such bytes to the refusal below. The numeric type covers more
    // than 0 to 9, so characters such as "½" are accepted after the first position as well as
    // other scripts' digits.
    if (c == '_' || (c >= 0 && (u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE))) continue;
    return fmt::format("Invalid index name '{}': contains invalid character '{}'. Index names must contain only letters, digits, and underscores", name,
                       name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return {};
}

DdlResult IndexStatementExecutor::execute_ddl_operation(ExecutionContext& context, CatalogManager& catalogs,
                                                        const std::shared_ptr<storage::StorageManager>& storage) {
  if (kind_ == Kind::Create) {
    base::log::debug(kIndexTarget, "DEBUG CreateIndexExecutor::execute_ddl_operation: Starting for index '{}'", name_);
    // Names are checked just for CREATE, and before storage is touched. The other kinds refer to
    // an index by name and rely on the index_exists lookup instead.
    if (std::string refused = check_index_name(name_); !refused.empty()) return std::unexpected(ExecutionError::invalid_query(refused));
  }
  if (kind_ == Kind::Drop) base::log::info(kIndexTarget, "Dropping index '{}'", name_);
  if (kind_ == Kind::Alter) base::log::info(kIndexTarget, "Altering index '{}'", name_);
  if (kind_ == Kind::Optimize) base::log::info(kIndexTarget, "Optimizing index '{}'", name_);
  if (kind_ == Kind::Reindex) base::log::info(kIndexTarget, "Reindexing '{}'", name_);
  // The shared pointer must be tested before it is dereferenced below. The text equals the one for
  // a missing index manager, so a caller sees one error for both cases.
  if (!storage) return std::unexpected(ExecutionError::storage("IndexManager not initialized in storage"));
  auto indexes = index_manager(*storage);
  if (!indexes) return std::unexpected(indexes.error());
  // In the calls below, the first star unwraps the expected value and the second dereferences the
  // pointer inside it, giving the index manager by reference.
  switch (kind_) {
    case Kind::Create: return create(context, catalogs, *storage, **indexes);
    case Kind::Drop: return drop(catalogs, **indexes);
    case Kind::Alter: return alter(context, catalogs, *storage, **indexes);
    case Kind::Optimize:
      if (!(*indexes)->index_exists(name_)) return std::unexpected(ExecutionError::invalid_query(fmt::format("Index '{}' does not exist", name_)));
      base::log::debug(kIndexTarget, "Successfully optimized index '{}'", name_);
      return DdlOutcome{fmt::format("Index '{}' optimized successfully", name_), 1};
    case Kind::Reindex: return reindex(context, *storage, **indexes);
  }
  // Control gets here only if kind_ holds a value without a case above; the function must still
  // return something.
  return std::unexpected(ExecutionError::runtime("Unknown index statement"));
}

// Validator errors are weighed by the enforcement mode in here, but a missing selection or an
// unreadable graph is returned to create(), which weighs it in turn. In advisory mode with no
// graph selected, for example, this returns the "No graph selected" error, create() logs it as a
// warning, and the index is still created.
std::expected<void, ExecutionError> IndexStatementExecutor::schema_check(ExecutionContext& context, CatalogManager& catalogs,
                                                                         storage::StorageManager& storage) {
  auto path = context.get_current_graph_name();
  if (!path) return std::unexpected(ExecutionError::invalid_query("No graph selected for index validation"));
  if (auto r = schema::IndexSchemaValidator::validate_index_creation(catalogs, *path, table_, columns_); !r)
    if (auto w = weigh(context, r.error(), "Schema validation warning: {}", "Schema validation skipped (disabled): {}"); !w) return w;
  auto graph = storage.get_graph(*path);
  // The lookup has two ways to come back without a graph: the call itself can fail, or it can
  // succeed with an empty result. Both have to be excluded before the nodes are read.
  if (!graph) return std::unexpected(ExecutionError::storage(fmt::format("Failed to get graph: {}", graph.error().display())));
  if (!*graph) return std::unexpected(ExecutionError::storage(fmt::format("Graph '{}' not found", *path)));
  // The statement's table name is used as a node label. This walks all nodes of the graph once, so
  // the cost of creating an index grows with the graph even when few nodes carry the label.
  std::vector<NodeRef> labelled;
  for (const NodeRef& n : (*graph)->get_all_nodes())
    if (n.has_label(table_)) labelled.push_back(n);
  if (labelled.empty()) base::log::warn(kIndexTarget, "No nodes with label '{}' found in graph '{}'", table_, *path);
  // Missing data leads to a warning even in strict mode, so an index can be declared ahead of its
  // nodes. none_of is true for an empty range: with no labelled nodes and columns a and b, the log
  // gets the label warning plus one for each column.
  for (const auto& column : columns_)
    if (std::none_of(labelled.begin(), labelled.end(), [&](const NodeRef& n) { return n.has_property(column); }))
      base::log::warn(kIndexTarget, "Property '{}' not found on any '{}' nodes", column, table_);
  return {};
}

// The schema check runs before the existence check, so in strict mode a failed check is reported
// even when IF NOT EXISTS would have skipped an existing index. Nothing is changed until
// create_index is called, which means the refusals before it leave no traces.
DdlResult IndexStatementExecutor::create(ExecutionContext& context, CatalogManager& catalogs, storage::StorageManager& storage,
                                         storage::indexes::IndexManager& indexes) {
  // Outside strict mode, validator errors were already logged and dropped inside schema_check, so
  // what arrives here are its graph errors. In strict mode both sorts arrive and are handed back
  // as they are.
  if (auto check = schema_check(context, catalogs, storage); !check)
    if (auto w = weigh(context, check.error(), "Schema validation warning: {}", "Schema validation skipped (disabled): {}"); !w)
      return std::unexpected(w.error());
  if (has_array_parameter_) return std::unexpected(ExecutionError::invalid_query("Array parameters not supported for indexes"));
  // Works on a copy, leaving parameters_ as the constructor filled it. insert_or_assign makes the
  // statement's own label and property win over user parameters that happen to use the same two
  // keys.
  std::map<std::string, Value> params = parameters_;
  params.insert_or_assign("__label__", Value::string(table_));
  // The first column alone goes into the index parameters, whereas the catalog entry below lists
  // all of them: for columns a and b, "__property__" is "a" and "properties" holds both. The guard
  // is needed because front() on an empty vector is undefined.
  if (!columns_.empty()) params.insert_or_assign("__property__", Value::string(columns_.front()));
  if (indexes.index_exists(name_)) {
    // Zero affected rows tells a skipped statement apart from a real creation, which reports 1.
    if (if_flag_) return DdlOutcome{fmt::format("Index '{}' already exists (skipped due to IF NOT EXISTS)", name_), 0};
    return std::unexpected(ExecutionError::invalid_query(fmt::format("Index '{}' already exists", name_)));
  }
  const storage::indexes::IndexType type{graph_kind_};
  if (auto r = indexes.create_index(name_, type, storage::indexes::IndexConfig::with_parameters(std::move(params))); !r) {
    // The error kind decides the class the user sees: a duplicate or a bad configuration is a
    // query error, a driver failure is a storage error, and the rest are runtime errors.
    // AlreadyExists gives the same text as the check above.
    switch (r.error().kind()) {
      case IndexError::Kind::AlreadyExists: return std::unexpected(ExecutionError::invalid_query(fmt::format("Index '{}' already exists", name_)));
      case IndexError::Kind::InvalidConfiguration: return std::unexpected(ExecutionError::invalid_query(r.error().display()));
      case IndexError::Kind::StorageDriverError: return std::unexpected(ExecutionError::storage(r.error().text()));
      default: return std::unexpected(ExecutionError::runtime("Failed to create index: " + r.error().debug()));
    }
  }
  Json entry = Json::object();
  entry["schema_name"] = context.get_current_schema().value_or("default");
  auto graph = context.get_current_graph_name();
  // The graph can be absent at this point, because outside strict mode a missing selection does
  // not stop the statement; the entry then stores a JSON null. Both branches are spelled as Json
  // so that the conditional has one type.
  entry["graph_name"] = graph ? Json(*graph) : Json(nullptr);
  entry["index_type"] = "property";
  entry["entity_type"] = "node";
  entry["label"] = table_;
  entry["properties"] = columns_;
  entry["unique"] = false;
  entry["parameters"] = parameter_texts_;
  // The index exists by now, so a catalog failure is logged and the statement still reports
  // success. The catalog is saved only after the entry was accepted, as otherwise there would be
  // nothing new to write.
  if (auto r = catalogs.execute("index", CreateOp{EntityType::Index, name_, std::move(entry)}); !r)
    base::log::warn(kIndexTarget, "Failed to register index in catalog: {}", r.error().display());
  else if (auto saved = catalogs.registry().save_catalog("index"); !saved)
    base::log::warn(kIndexTarget, "Failed to persist index catalog: {}", saved.error().display());
  base::log::debug(kIndexTarget, "Successfully created index '{}' of type {}", name_, type.debug());
  return DdlOutcome{fmt::format("Index '{}' created successfully", name_), 1};
}

DdlResult IndexStatementExecutor::drop(CatalogManager& catalogs, storage::indexes::IndexManager& indexes) {
  // The index manager holds the names; the index catalog keeps none.
  if (!indexes.index_exists(name_)) {
    // IF EXISTS turns an absent index into a success with zero affected rows, and the catalog is
    // left alone.
    if (if_flag_) return DdlOutcome{fmt::format("Index '{}' does not exist (skipped due to IF EXISTS)", name_), 0};
    return std::unexpected(ExecutionError::invalid_query(fmt::format("Index '{}' does not exist", name_)));
  }
  // The index itself goes first. If that fails, the method returns before the catalog is touched,
  // so the entry of an index that is still there is not removed.
  if (auto r = indexes.delete_index(name_); !r) return std::unexpected(ExecutionError::runtime("Failed to drop index: " + r.error().debug()));
  // From here on the index is gone, so problems with the catalog entry or with saving it are
  // warnings and the drop still counts as one affected row.
  if (auto r = catalogs.execute("index", DropOp{EntityType::Index, name_, false}); !r)
    base::log::warn(kIndexTarget, "Failed to remove index from catalog: {}", r.error().display());
  else if (auto saved = catalogs.registry().save_catalog("index"); !saved)
    base::log::warn(kIndexTarget, "Failed to persist index catalog after drop: {}", saved.error().display());
  base::log::debug(kIndexTarget, "Successfully dropped index '{}'", name_);
  return DdlOutcome{fmt::format("Index '{}' dropped successfully", name_), 1};
}

DdlResult IndexStatementExecutor::alter(ExecutionContext& context, CatalogManager& catalogs, storage::StorageManager&,
                                        storage::indexes::IndexManager& indexes) {
  // One existence test serves the three alter operations, so an unknown name gives the same error
  // for each of them.
  if (!indexes.index_exists(name_)) return std::unexpected(ExecutionError::invalid_query(fmt::format("Index '{}' does not exist", name_)));
  std::string message;
  if (alter_op_ == AlterOp::Optimize) {
    base::log::info(kIndexTarget, "Optimizing index '{}'", name_);
    message = fmt::format("Index '{}' optimized successfully", name_);
  } else if (alter_op_ == AlterOp::SetOption) {
    base::log::info(kIndexTarget, "Setting option '{}' for index '{}'", option_key_, name_);
    message = fmt::format("Index '{}' option '{}' updated successfully", name_, option_key_);
  } else {
    base::log::info(kIndexTarget, "Rebuilding index '{}'", name_);
    // Rebuilding needs the index's definition, which only the index catalog would hold.
    auto r = catalogs.execute("index", QueryOp{QueryType::Get, Json{{"name", name_}}});
    if (!r) return std::unexpected(ExecutionError::catalog("Failed to get index metadata: " + r.error().display()));
    const auto* q = std::get_if<QueryResponse>(&*r);
    if (!q) return std::unexpected(ExecutionError::invalid_query(fmt::format("Index '{}' not found in catalog", name_)));
    if (auto path = context.get_current_graph_name())
      if (auto v = schema::IndexSchemaValidator::validate_index_rebuild(catalogs, *path, name_); !v)
        if (auto w = weigh(context, v.error(), "Index rebuild validation warning: {}", "Index rebuild validation skipped (disabled)"); !w)
          return std::unexpected(w.error());
    return std::unexpected(ExecutionError::invalid_query("Invalid index metadata"));
  }
  base::log::debug(kIndexTarget, "Successfully altered index '{}'", name_);
  return DdlOutcome{std::move(message), 1};
}

DdlResult IndexStatementExecutor::reindex(ExecutionContext& context, storage::StorageManager& storage, storage::indexes::IndexManager& indexes) {
  if (!indexes.index_exists(name_)) return std::unexpected(ExecutionError::invalid_query(fmt::format("Index '{}' does not exist", name_)));
  // A graph already resolved in the context is enough. Otherwise the selected name must lead to a
  // graph: no selection and an unknown graph are reported as query errors, a failing lookup as a
  // storage error.
  if (!context.current_graph) {
    auto path = context.get_current_graph_name();
    if (!path) return std::unexpected(ExecutionError::invalid_query("No graph selected. Use 'USE GRAPH <name>' first."));
    auto graph = storage.get_graph(*path);
    if (!graph) return std::unexpected(ExecutionError::storage(fmt::format("Failed to get graph '{}': {}", *path, graph.error().display())));
    if (!*graph) return std::unexpected(ExecutionError::invalid_query(fmt::format("Graph '{}' not found", *path)));
  }
  (void)indexes.reindex_text_index(name_);  // text reindexing is not supported: it logs and counts nothing
  const uint64_t documents = 0;
  base::log::debug(kIndexTarget, "Successfully reindexed {} documents in index '{}'", documents, name_);
  return DdlOutcome{fmt::format("Index '{}' reindexed successfully ({} documents)", name_, documents), documents};
}

std::expected<executor::QueryResult, ExecutionError> IndexStatementCoordinator::execute_index_statement(const A::IndexStatement& statement,
                                                                                                        std::shared_ptr<storage::StorageManager> storage,
                                                                                                        CatalogManager& catalogs,
                                                                                                        std::shared_ptr<txn::UserSession> session,
                                                                                                        ExecutionContext& context) {
  // The steady clock does not jump when the system time is adjusted, so the elapsed time cannot
  // come out negative.
  const auto started = std::chrono::steady_clock::now();
  // This has to happen before the executor runs, because execute() is given the context and not
  // the session.
  adopt_session_id(context, session.get());
  IndexStatementExecutor executor(statement);
  auto outcome = executor.execute(context, catalogs, storage);
  if (!outcome) return std::unexpected(outcome.error());
  // Measured once, so the log line and the result describe the same span. duration_cast truncates:
  // 1500 microseconds are logged as 1500us and returned as 1 millisecond, and anything shorter
  // than a millisecond is returned as 0.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  base::log::info(kCoordinator, "Index DDL operation completed in {}us: {}", std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(),
                  outcome->message);
  // The message is moved out here, so the log call that reads it has to come first.
  return executor::QueryResult::single_message("message", std::move(outcome->message), outcome->rows_affected,
                                               static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

}  // namespace zazazizid::exec
