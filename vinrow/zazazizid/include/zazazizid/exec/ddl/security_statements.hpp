#pragma once
// CREATE/DROP USER, CREATE/DROP ROLE, GRANT/REVOKE ROLE over the "security" catalog. Each persists
// that catalog after a change and fails when the persist fails. The roles "user" and "admin" are
// protected here beyond what the catalog itself refuses.
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/exec/ddl/statement_base.hpp"

namespace zazazizid::exec {

// Empty when the text may name a user or role ("user" / "role" as `what`), else the refusal.
std::string check_principal_name(std::string_view name, std::string_view what);
// The stored text of one permission: "{action}:{resource_type}" then ":{resource_name}" when named.
std::string permission_text(const ast::PermissionSpec& p);

class SecurityStatementExecutor final : public DDLStatementExecutor {
 public:
  enum class Kind { CreateUser, DropUser, CreateRole, DropRole, GrantRole, RevokeRole };
  static std::unique_ptr<SecurityStatementExecutor> from(const ast::CatalogStatement& statement);

  txn::OperationType operation_type() const override;
  std::string operation_description(const ExecutionContext&) const override;
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  DdlResult create_user(catalog::CatalogManager& catalogs) const;
  DdlResult drop_user(catalog::CatalogManager& catalogs) const;
  DdlResult create_role(catalog::CatalogManager& catalogs) const;
  DdlResult drop_role(catalog::CatalogManager& catalogs) const;
  DdlResult grant_or_revoke(catalog::CatalogManager& catalogs, bool grant) const;

  Kind kind_ = Kind::CreateUser;
  std::string name_;  // user name, or role name for role statements and grants
  std::string user_;  // grants: the user
  std::optional<std::string> password_;
  std::optional<std::string> description_;
  std::vector<std::string> roles_;  // CREATE USER's roles, CREATE ROLE's permission texts
  bool if_flag_ = false;            // IF NOT EXISTS / IF EXISTS
};

}  // namespace zazazizid::exec
