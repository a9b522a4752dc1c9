/*
 * Runs one parsed DDL statement against the catalogs and turns the outcome into a single status
 * message. Procedure statements are carried out here through the catalog manager; the others go to
 * an executor object built from the statement, after an admin check for user, role and grant
 * statements. A common tail then either reports the error or saves the catalog tied to the
 * statement and adds the elapsed time. Callers that hold the shared manager enter through
 * execute_locked, which keeps the write guard for the whole run.
 */
#include "zazazizid/exec/ddl/coordinator.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "zazazizid/ast/ast.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/exec/ddl/graph_statements.hpp"
#include "zazazizid/exec/ddl/schema_statements.hpp"
#include "zazazizid/exec/ddl/security_statements.hpp"
#include "zazazizid/schema/executor.hpp"

namespace zazazizid::exec {

using namespace zazazizid::catalog;
namespace A = zazazizid::ast;

namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::coordinator";

// These values are compared with statement.index(), so their order must follow the alternatives of
// the statement variant: kCreateSchema is 0, kCreateUser 9, kRevokeRole 14 and kDropProcedure 16.
// A value added in the middle shifts all later ones, and the range tests in saved_catalog need the
// security and graph type entries to stay adjacent.
enum Variant : size_t {
  kCreateSchema, kDropSchema, kCreateGraph, kDropGraph, kTruncateGraph, kClearGraph, kCreateGraphType, kDropGraphType,
  kAlterGraphType, kCreateUser, kDropUser, kCreateRole, kDropRole, kGrantRole, kRevokeRole, kCreateProcedure, kDropProcedure,
};

// The catalog the success tail saves, by statement variant.
std::string_view saved_catalog(size_t v) {
  // Covers indexes 9 to 14, the user, role and grant statements.
  if (v >= kCreateUser && v <= kRevokeRole) return "security";
  if (v == kCreateSchema || v == kDropSchema) return "schema";
  if (v == kCreateGraph || v == kDropGraph || (v >= kCreateGraphType && v <= kAlterGraphType)) return "graph_metadata";
  // An empty name tells the tail to save nothing. TRUNCATE and CLEAR end up here because
  // EmptyGraphExecutor saves graph_metadata itself.
  return {};
}

// The log description of a user, role or grant statement; empty for other statements.
std::string security_description(const A::CatalogStatement& s) {
  // The text has two uses: a non-empty result marks the statement as one that needs the admin
  // role, and the same text appears in the denial message. A new kind of security statement must
  // get a line here, or the coordinator runs it without the role check.
  if (const auto* x = s.get_if<A::CreateUserStatement>()) return fmt::format("CREATE USER '{}'", x->username);
  if (const auto* x = s.get_if<A::DropUserStatement>()) return fmt::format("DROP USER '{}'", x->username);
  if (const auto* x = s.get_if<A::CreateRoleStatement>()) return fmt::format("CREATE ROLE '{}'", x->role_name);
  if (const auto* x = s.get_if<A::DropRoleStatement>()) return fmt::format("DROP ROLE '{}'", x->role_name);
  if (const auto* x = s.get_if<A::GrantRoleStatement>()) return fmt::format("GRANT ROLE '{}' TO '{}'", x->role_name, x->username);
  if (const auto* x = s.get_if<A::RevokeRoleStatement>()) return fmt::format("REVOKE ROLE '{}' FROM '{}'", x->role_name, x->username);
  return {};
}

// The dot is part of the prefix, so "gql.list" is reserved while "gql" and "gqlx.list" are not.
bool reserved_procedure(std::string_view name) { return name.size() >= 4 && name.substr(0, 4) == "gql."; }

DdlResult create_procedure(const A::CreateProcedureStatement& s, CatalogManager& catalogs) {
  // Refused before any catalog call, so a reserved name changes nothing.
  if (reserved_procedure(s.procedure_name))
    return std::unexpected(ExecutionError::runtime(fmt::format(
        "Cannot create procedure '{}': The 'gql.*' namespace is reserved for system procedures. Use a schema-based namespace instead "
        "(e.g., 'myschema.my_procedure')",
        s.procedure_name)));
  Json params = Json::object();
  Json parameters = Json::array();
  // The array keeps the declared order of the parameters. A location without a JSON form is stored
  // as null, so the "location" key is present in each entry.
  for (const auto& p : s.parameters) {
    auto loc = A::to_json_value(p.location);
    parameters.push_back(Json{{"name", p.name}, {"location", loc ? Json(*loc) : Json(nullptr)}});
  }
  auto body = A::to_json_value(s.procedure_body);
  params["parameters"] = std::move(parameters);
  params["procedure_body"] = body ? Json(*body) : Json(nullptr);
  // Both flags are passed on for the catalog to act on; this function does not branch on them.
  params["or_replace"] = s.or_replace;
  params["if_not_exists"] = s.if_not_exists;
  auto r = catalogs.execute("procedure", CreateOp{EntityType::Procedure, s.procedure_name, std::move(params)});
  // Failure arrives on two levels: the call itself can fail, or it can succeed and carry an
  // ErrorResponse. Both become catalog errors with the same prefix.
  if (!r) return std::unexpected(ExecutionError::catalog("Failed to create procedure: " + r.error().display()));
  if (std::holds_alternative<SuccessResponse>(*r)) return DdlOutcome{fmt::format("Procedure '{}' created successfully", s.procedure_name), 0};
  if (const auto* e = std::get_if<ErrorResponse>(&*r)) return std::unexpected(ExecutionError::catalog("Failed to create procedure: " + e->message));
  // Any other kind of response, such as a QueryResponse, counts as a failure, since nothing
  // confirms that the procedure was stored.
  return std::unexpected(ExecutionError::catalog("Unexpected response from catalog"));
}

DdlResult drop_procedure(const A::DropProcedureStatement& s, CatalogManager& catalogs) {
  if (reserved_procedure(s.procedure_name))
    return std::unexpected(ExecutionError::runtime(fmt::format(
        "Cannot drop procedure '{}': The 'gql.*' namespace is reserved for system procedures and cannot be modified", s.procedure_name)));
  auto r = catalogs.execute("procedure", DropOp{EntityType::Procedure, s.procedure_name, false});
  if (!r) return std::unexpected(ExecutionError::catalog("Failed to drop procedure: " + r.error().display()));
  if (std::holds_alternative<SuccessResponse>(*r)) return DdlOutcome{fmt::format("Procedure '{}' dropped successfully", s.procedure_name), 0};
  if (const auto* e = std::get_if<ErrorResponse>(&*r)) {
    // IF EXISTS is settled here by the wording of the refusal: a message containing "not found"
    // becomes a success with 0 rows, and any other refusal still fails. A change to the catalog's
    // wording would break this match.
    if (s.if_exists && e->message.find("not found") != std::string::npos)
      return DdlOutcome{fmt::format("Procedure '{}' does not exist (IF EXISTS)", s.procedure_name), 0};
    return std::unexpected(ExecutionError::catalog("Failed to drop procedure: " + e->message));
  }
  return std::unexpected(ExecutionError::catalog("Unexpected response from catalog"));
}

}  // namespace

// Tries the statement types one by one and copies what the executor needs out of the statement.
// Whatever matches none of them is offered to SecurityStatementExecutor, and the coordinator
// reports a null result as an unsupported statement. Procedure statements are dispatched before
// this is called.
std::unique_ptr<DDLStatementExecutor> make_ddl_executor(const A::CatalogStatement& statement) {
  if (const auto* s = statement.get_if<A::CreateSchemaStatement>())
    return std::make_unique<CreateSchemaExecutor>(s->schema_path.segments, s->if_not_exists);
  if (const auto* s = statement.get_if<A::DropSchemaStatement>())
    return std::make_unique<DropSchemaExecutor>(s->schema_path.segments, s->if_exists, s->cascade);
  if (const auto* s = statement.get_if<A::AlterGraphTypeStatement>()) return std::make_unique<schema::AlterGraphTypeExecutor>(s->name);
  if (const auto* s = statement.get_if<A::CreateGraphStatement>()) return std::make_unique<CreateGraphExecutor>(*s);
  if (const auto* s = statement.get_if<A::DropGraphStatement>()) return std::make_unique<DropGraphExecutor>(*s);
  if (const auto* s = statement.get_if<A::ClearGraphStatement>()) {
    // The path stays unset for a CLEAR GRAPH without one, which makes EmptyGraphExecutor use the
    // graph of the execution context instead.
    std::optional<std::vector<std::string>> path;
    if (s->graph_path) path = s->graph_path->segments;
    return std::make_unique<EmptyGraphExecutor>(std::move(path), false);
  }
  if (const auto* s = statement.get_if<A::TruncateGraphStatement>()) return std::make_unique<EmptyGraphExecutor>(s->graph_path.segments, true);
  if (const auto* s = statement.get_if<A::CreateGraphTypeStatement>()) return std::make_unique<CreateGraphTypeStatementExecutor>(*s);
  if (statement.get_if<A::DropGraphTypeStatement>()) return std::make_unique<DropGraphTypeStatementExecutor>();
  return SecurityStatementExecutor::from(statement);
}

// Takes no lock itself, so the caller must already have exclusive use of the catalogs, as
// execute_locked arranges. Each branch below only fills in outcome; error logging, saving and
// timing happen once, after the branches.
std::expected<QueryResult, ExecutionError> DDLStatementCoordinator::execute_ddl_statement(const A::CatalogStatement& statement,
                                                                                          std::shared_ptr<storage::StorageManager> storage,
                                                                                          CatalogManager& catalogs,
                                                                                          std::shared_ptr<txn::UserSession> session,
                                                                                          ExecutionContext& context) {
  // A steady clock keeps the elapsed time from going negative when the system time is adjusted.
  const auto started = std::chrono::steady_clock::now();
  adopt_session_id(context, session.get());

  const size_t variant = statement.index();
  DdlResult outcome;
  if (variant == kCreateProcedure) {
    // The dereference relies on the enum matching the variant order: get_if returns null for any
    // other alternative.
    outcome = create_procedure(*statement.get_if<A::CreateProcedureStatement>(), catalogs);
  } else if (variant == kDropProcedure) {
    outcome = drop_procedure(*statement.get_if<A::DropProcedureStatement>(), catalogs);
  } else {
    // User, role and grant statements change who may do what: only an administrator runs them.
    const std::string security = security_description(statement);
    // A missing session counts as having no roles, so security statements are denied without one
    // while other statements can still run.
    const std::vector<std::string> roles = session ? session->roles() : std::vector<std::string>{};
    // The role check comes before the executor is built, so a denied statement never reaches the
    // catalogs.
    if (!security.empty() && std::find(roles.begin(), roles.end(), kAdminRole) == roles.end()) {
      outcome = std::unexpected(ExecutionError::runtime(fmt::format("Permission denied: {} requires the admin role", security)));
    } else if (auto executor = make_ddl_executor(statement)) {
      outcome = executor->execute(context, catalogs, storage);
    } else {
      outcome = std::unexpected(
          ExecutionError::runtime(fmt::format("{} statements are not supported by this database build", statement.variant_name())));
    }
  }

  if (!outcome) {
    const std::string text = outcome.error().display();
    // Errors that report a duplicate are returned like the rest but kept out of the error log. The
    // test is on the text, so "Graph 'g' already exists" is not logged while "Schema 's' not
    // found" is.
    if (text.find("Duplicate entry") == std::string::npos && text.find("already exists") == std::string::npos)
      base::log::error(kTarget, "DDL operation failed: {}", text);
    return std::unexpected(outcome.error());
  }

  // Reached for each successful outcome, including those with 0 rows such as an IF NOT EXISTS on
  // an existing graph.
  if (const std::string_view name = saved_catalog(variant); !name.empty()) {
    const std::string_view label = name == "security" ? "Security" : name == "schema" ? "Schema" : "Graph metadata";
    // The statement has already taken effect in the catalog, so a failed save is logged as a
    // warning and the user still gets a success.
    if (auto r = catalogs.registry().save_catalog(name); r)
      base::log::debug(kTarget, "{} catalog persisted successfully", label);
    else
      base::log::warn(kTarget, "Failed to persist {} catalog (non-fatal): {}", name, r.error().display());
  }
  // Must stay ahead of the return, which moves the message out of outcome.
  base::log::debug(kTarget, "DDL operation completed successfully: {}", outcome->message);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return QueryResult::single_message("status", std::move(outcome->message), outcome->rows_affected, static_cast<uint64_t>(elapsed));
}

std::expected<QueryResult, ExecutionError> DDLStatementCoordinator::execute_locked(const A::CatalogStatement& statement,
                                                                                   std::shared_ptr<storage::StorageManager> storage,
                                                                                   SharedCatalogManager& catalogs,
                                                                                   std::shared_ptr<txn::UserSession> session,
                                                                                   ExecutionContext& context) {
  // The guard lives until the function returns, so the statement and the catalog saves that follow
  // it run under one write access. If it cannot be obtained, the statement is not started.
  auto guard = catalogs.write();
  if (!guard) return std::unexpected(ExecutionError::runtime(guard.error()));
  return execute_ddl_statement(statement, std::move(storage), **guard, std::move(session), context);
}

}  // namespace zazazizid::exec
