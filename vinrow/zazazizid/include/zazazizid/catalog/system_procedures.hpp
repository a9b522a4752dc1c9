#pragma once
// The ten built-in "gql." procedures run by CALL: catalog listings, authentication, the calling
// session's settings, the query caches and the built-in function names. None changes a catalog.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/ast/system_procedures.hpp"
#include "zazazizid/executor/cache_port.hpp"
#include "zazazizid/executor/context.hpp"
#include "zazazizid/executor/error.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid::storage {
class StorageManager;
}

namespace zazazizid::catalog {

class SharedCatalogManager;
using ast::is_system_procedure;

// The upper-case names of the built-in functions, in the registry's order; the function
// registry supplies them.
using FunctionNames = std::function<std::vector<std::string>()>;

class SystemProcedures {
 public:
  SystemProcedures(std::shared_ptr<SharedCatalogManager> catalogs, std::shared_ptr<storage::StorageManager> storage,
                   std::shared_ptr<executor::CacheManager> caches, std::shared_ptr<executor::SessionProvider> sessions,
                   FunctionNames function_names = {})
      : catalogs_(std::move(catalogs)), storage_(std::move(storage)), caches_(std::move(caches)), sessions_(std::move(sessions)),
        function_names_(std::move(function_names)) {}

  // The caller must not hold the catalog manager's lock: the catalog procedures take it.
  std::expected<executor::QueryResult, executor::ExecutionError> execute_procedure(std::string_view name, std::vector<Value> arguments,
                                                                                   std::optional<std::string> session_id);

 private:
  using Result = std::expected<executor::QueryResult, executor::ExecutionError>;
  Result listing(std::string_view name);
  Result authenticate_user(const std::vector<Value>& arguments);
  Result show_session(const std::optional<std::string>& session_id);
  Result cache_stats();
  Result clear_cache(const std::vector<Value>& arguments);
  Result list_functions();

  std::shared_ptr<SharedCatalogManager> catalogs_;
  std::shared_ptr<storage::StorageManager> storage_;
  std::shared_ptr<executor::CacheManager> caches_;
  std::shared_ptr<executor::SessionProvider> sessions_;
  FunctionNames function_names_;
};

}  // namespace zazazizid::catalog
