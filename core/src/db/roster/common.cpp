#include "base/ids.hpp"
#include "base/time.hpp"
#include "query.hpp"

namespace kivo::db::roster::detail {

std::string now() { return base::rfc3339_now(); }
std::string new_id() { return base::uuid_v4(); }

}  // namespace kivo::db::roster::detail
