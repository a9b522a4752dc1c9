/*
 * Creates and drops users and roles, and grants or revokes roles, through the security catalog. A
 * factory turns the parsed statement into an executor whose fields are shared by the kinds, and
 * execute_ddl_operation picks the method for the kind. The methods follow one pattern: refuse what
 * the rules forbid, send the change to the catalog, read IF clauses against the error text, and
 * save the catalog once a change was accepted. Statements that find nothing to change return
 * success with zero affected rows and skip the save.
 */
#include "zazazizid/exec/ddl/security_statements.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "base/text.hpp"
#include "zazazizid/catalog/manager.hpp"

namespace zazazizid::exec {

using namespace zazazizid::catalog;
namespace A = zazazizid::ast;

namespace {

bool contains_text(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Called after the catalog accepted a change. A failed save is returned as text, and the callers
// make the statement fail with it, although the catalog has taken the change by then.
std::expected<void, std::string> persist(CatalogManager& catalogs) {
  if (auto r = catalogs.registry().save_catalog("security"); !r) return std::unexpected(r.error().display());
  return {};
}

// Gives the refusals and failures of these statements one error class, runtime, so they differ by
// their text.
DdlResult fail(std::string text) { return std::unexpected(ExecutionError::runtime(std::move(text))); }

}  // namespace

// Returns an empty string when the name is accepted. The kind is inserted twice, so "user" gives
// "Invalid user name: user name cannot be empty". The cast to unsigned char keeps the bytes of
// non-ASCII letters, which are negative where char is signed, from being taken for control
// characters. Spaces and slashes pass.
std::string check_principal_name(std::string_view name, std::string_view what) {
  if (name.empty()) return fmt::format("Invalid {} name: {} name cannot be empty", what, what);
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fmt::format("Invalid {} name: {} name cannot contain control characters", what, what);
  return {};
}

// Joins the parts with colons: "read" on "graph" named "g" becomes "read:graph:g", and without a
// resource name "read:graph".
std::string permission_text(const A::PermissionSpec& p) {
  std::string out = p.action + ":" + p.resource_type;
  if (p.resource_name) out += ":" + *p.resource_name;
  return out;
}

// Returns null for a statement that is not one of the six security statements, so the caller has
// to test the result before using it.
std::unique_ptr<SecurityStatementExecutor> SecurityStatementExecutor::from(const A::CatalogStatement& s) {
  auto e = std::make_unique<SecurityStatementExecutor>();
  if (const auto* x = s.get_if<A::CreateUserStatement>()) {
    e->kind_ = Kind::CreateUser, e->name_ = x->username, e->password_ = x->password, e->roles_ = x->roles, e->if_flag_ = x->if_not_exists;
  } else if (const auto* x = s.get_if<A::DropUserStatement>()) {
    e->kind_ = Kind::DropUser, e->name_ = x->username, e->if_flag_ = x->if_exists;
  } else if (const auto* x = s.get_if<A::CreateRoleStatement>()) {
    e->kind_ = Kind::CreateRole, e->name_ = x->role_name, e->description_ = x->description, e->if_flag_ = x->if_not_exists;
    // roles_ serves two purposes: for a new user it holds role names, for a new role it holds
    // these permission texts. create_role() sends them to the catalog as "permissions".
    for (const auto& p : x->permissions) e->roles_.push_back(permission_text(p));
  } else if (const auto* x = s.get_if<A::DropRoleStatement>()) {
    e->kind_ = Kind::DropRole, e->name_ = x->role_name, e->if_flag_ = x->if_exists;
  } else if (const auto* x = s.get_if<A::GrantRoleStatement>()) {
    // For grant and revoke, name_ is the role and user_ the person receiving or losing it, whereas
    // in CREATE USER and DROP USER name_ is the user.
    e->kind_ = Kind::GrantRole, e->name_ = x->role_name, e->user_ = x->username;
  } else if (const auto* x = s.get_if<A::RevokeRoleStatement>()) {
    e->kind_ = Kind::RevokeRole, e->name_ = x->role_name, e->user_ = x->username;
  } else {
    return nullptr;
  }
  return e;
}

txn::OperationType SecurityStatementExecutor::operation_type() const {
  using T = txn::OperationType;
  // There is no default case, so compilers that check switches over enums can point out a kind
  // added later without a mapping. A value outside the enum falls to Other.
  switch (kind_) {
    case Kind::CreateUser: return T::CreateUser;
    case Kind::DropUser: return T::DropUser;
    case Kind::CreateRole: return T::CreateRole;
    case Kind::DropRole: return T::DropRole;
    case Kind::GrantRole: return T::GrantRole;
    case Kind::RevokeRole: return T::RevokeRole;
  }
  return T::Other;
}

// Built from the names alone; the password, the role list and the IF clauses do not appear in the
// description.
std::string SecurityStatementExecutor::operation_description(const ExecutionContext&) const {
  switch (kind_) {
    case Kind::CreateUser: return fmt::format("CREATE USER '{}'", name_);
    case Kind::DropUser: return fmt::format("DROP USER '{}'", name_);
    case Kind::CreateRole: return fmt::format("CREATE ROLE '{}'", name_);
    case Kind::DropRole: return fmt::format("DROP ROLE '{}'", name_);
    case Kind::GrantRole: return fmt::format("GRANT ROLE '{}' TO '{}'", name_, user_);
    case Kind::RevokeRole: return fmt::format("REVOKE ROLE '{}' FROM '{}'", name_, user_);
  }
  return {};
}

DdlResult SecurityStatementExecutor::execute_ddl_operation(ExecutionContext&, CatalogManager& catalogs, const std::shared_ptr<storage::StorageManager>&) {
  switch (kind_) {
    case Kind::CreateUser: return create_user(catalogs);
    case Kind::DropUser: return drop_user(catalogs);
    case Kind::CreateRole: return create_role(catalogs);
    case Kind::DropRole: return drop_role(catalogs);
    case Kind::GrantRole: return grant_or_revoke(catalogs, true);
    case Kind::RevokeRole: return grant_or_revoke(catalogs, false);
  }
  return fail("Unknown security statement");
}

DdlResult SecurityStatementExecutor::create_user(CatalogManager& catalogs) const {
  if (std::string refused = check_principal_name(name_, "user"); !refused.empty()) return fail(refused);
  Json params = Json::object();
  params["username"] = name_;
  // The key is left out when the statement has no password, so the catalog can tell an absent
  // password from an empty one.
  if (password_) params["password"] = *password_;
  // A new user gets the "user" role first, whether or not the statement names it, and the loop
  // skips it so that it is not listed twice. Roles {"editor", "user"} become ["user", "editor"].
  Json roles = Json::array({"user"});
  for (const auto& r : roles_)
    if (r != "user") roles.push_back(r);
  params["roles"] = std::move(roles);
  auto r = catalogs.execute("security", CreateOp{EntityType::User, name_, std::move(params)});
  if (!r) {
    const std::string text = r.error().display();
    // The existing user is recognised by the words "already exists" in the error text, so IF NOT
    // EXISTS depends on that wording. The existing account is left as it is: neither the password
    // nor the roles of this statement are applied by this path.
    if (if_flag_ && contains_text(text, "already exists")) return DdlOutcome{fmt::format("User '{}' already exists (if not exists)", name_), 0};
    return fail(fmt::format("Failed to create user '{}': {}", name_, text));
  }
  if (auto p = persist(catalogs); !p) return fail(fmt::format("Failed to persist user creation '{}' to storage: {}", name_, p.error()));
  return DdlOutcome{fmt::format(fmt::runtime(if_flag_ ? "User '{}' created successfully (if not exists)" : "User '{}' created successfully"), name_), 1};
}

DdlResult SecurityStatementExecutor::drop_user(CatalogManager& catalogs) const {
  auto r = catalogs.execute("security", DropOp{EntityType::User, name_, false});
  if (!r) {
    const std::string text = r.error().display();
    // With IF EXISTS, a "not found" error becomes a success with zero rows; other errors still
    // fail. Returning here also skips the save, as nothing was removed.
    if (if_flag_ && contains_text(text, "not found")) return DdlOutcome{fmt::format("User '{}' does not exist (if exists)", name_), 0};
    return fail(fmt::format("Failed to drop user '{}': {}", name_, text));
  }
  if (auto p = persist(catalogs); !p) return fail(fmt::format("Failed to persist user deletion '{}' to storage: {}", name_, p.error()));
  return DdlOutcome{fmt::format(fmt::runtime(if_flag_ ? "User '{}' dropped successfully (if exists)" : "User '{}' dropped successfully"), name_), 1};
}

DdlResult SecurityStatementExecutor::create_role(CatalogManager& catalogs) const {
  if (std::string refused = check_principal_name(name_, "role"); !refused.empty()) return fail(refused);
  Json params = Json::object();
  params["name"] = name_;
  if (description_) params["description"] = *description_;
  // An empty permission list is not sent at all, so the catalog sees a missing key and not an
  // empty array.
  if (!roles_.empty()) params["permissions"] = roles_;
  params["if_not_exists"] = if_flag_;
  auto r = catalogs.execute("security", CreateOp{EntityType::Role, name_, std::move(params)});
  if (!r) {
    const std::string text = r.error().display();
    // IF NOT EXISTS means an existing role is no failure.
    if (if_flag_ && contains_text(text, "already exists")) return DdlOutcome{fmt::format("Role '{}' already exists (if not exists)", name_), 0};
    return fail(fmt::format("Failed to create role '{}': {}", name_, text));
  }
  if (auto p = persist(catalogs); !p) return fail(fmt::format("Failed to persist role '{}' to storage: {}", name_, p.error()));
  return DdlOutcome{fmt::format(fmt::runtime(if_flag_ ? "Role '{}' created successfully (if not exists)" : "Role '{}' created successfully"), name_), 1};
}

DdlResult SecurityStatementExecutor::drop_role(CatalogManager& catalogs) const {
  // Tested before the catalog is asked, so the two system roles are refused with or without IF
  // EXISTS. The comparison is exact and case-sensitive.
  if (name_ == "user" || name_ == "admin")
    return fail(fmt::format("Cannot drop system role '{}'. System roles (admin, user) cannot be deleted.", name_));
  auto r = catalogs.execute("security", DropOp{EntityType::Role, name_, false});
  if (!r) {
    const std::string text = r.error().display();
    if (if_flag_ && contains_text(text, "not found")) return DdlOutcome{fmt::format("Role '{}' does not exist (if exists)", name_), 0};
    return fail(fmt::format("Failed to drop role '{}': {}", name_, text));
  }
  if (auto p = persist(catalogs); !p) return fail(fmt::format("Failed to persist role deletion '{}' to storage: {}", name_, p.error()));
  return DdlOutcome{fmt::format(fmt::runtime(if_flag_ ? "Role '{}' dropped successfully (if exists)" : "Role '{}' dropped successfully"), name_), 1};
}

// One method serves both directions because the lookups are the same; the flag selects the revoke
// rules, the meaning of "nothing to do", the update key and the messages.
DdlResult SecurityStatementExecutor::grant_or_revoke(CatalogManager& catalogs, bool grant) const {
  const std::string& role = name_;
  // These limits apply to revoking alone. "admin" can be taken from any user other than "admin"
  // itself, while "user" cannot be taken from anyone, which matches create_user() giving it to
  // each new user.
  if (!grant) {
    if (role == "admin" && user_ == "admin")
      return fail("Cannot revoke 'admin' role from 'admin' user. The admin user must retain admin privileges.");
    if (role == "user") return fail("Cannot revoke system role 'user' from any user. The 'user' role is required for all users.");
  }
  if (auto r = catalogs.execute("security", QueryOp{QueryType::GetRole, Json{{"name", role}}}); !r)
    return fail(fmt::format("Role '{}' does not exist", role));
  // The user's present roles are needed to tell a real change from a repeated one, so the user is
  // read before any update is sent.
  auto user = catalogs.execute("security", QueryOp{QueryType::GetUser, Json{{"name", user_}}});
  if (!user) return fail(fmt::format("User '{}' does not exist", user_));
  const auto* q = std::get_if<QueryResponse>(&*user);
  if (!q) return fail(fmt::format("Unexpected response when getting user '{}'", user_));
  // Stays false when the user has no role array. Entries are tested with is_string first, because
  // reading another JSON type as a string would throw. For roles ["user", "editor"], granting
  // "editor" finds it and changes nothing, and revoking "viewer" finds nothing and changes nothing
  // either.
  bool holds = false;
  if (const Json* roles = param_array(q->results, "roles"))
    holds = std::any_of(roles->begin(), roles->end(), [&](const Json& r) { return r.is_string() && r.get<std::string>() == role; });
  // Both early exits report zero rows and send no update, so repeating a grant or a revoke is
  // harmless and causes no save.
  if (grant && holds) return DdlOutcome{fmt::format("User '{}' already has role '{}'", user_, role), 0};
  if (!grant && !holds) return DdlOutcome{fmt::format("User '{}' does not have role '{}'", user_, role), 0};
  // The update names just the one role to add or remove, for example {"add_roles": ["editor"]}, so
  // the full role list read above is not written back.
  auto r = catalogs.execute("security", UpdateOp{EntityType::User, user_, Json{{grant ? "add_roles" : "remove_roles", Json::array({role})}}});
  if (!r)
    return fail(fmt::format(fmt::runtime(grant ? "Failed to grant role '{}' to user '{}': {}" : "Failed to revoke role '{}' from user '{}': {}"), role,
                            user_, r.error().display()));
  // The two format texts of a pair must take the same arguments in the same order, because one
  // argument list serves both; here that is the user and then the error.
  if (auto p = persist(catalogs); !p)
    return fail(fmt::format(fmt::runtime(grant ? "Failed to persist role grant for user '{}': {}" : "Failed to persist role revocation for user '{}': {}"),
                            user_, p.error()));
  return DdlOutcome{fmt::format(fmt::runtime(grant ? "Role '{}' granted to user '{}' successfully" : "Role '{}' revoked from user '{}' successfully"),
                                role, user_),
                    1};
}

}  // namespace zazazizid::exec
