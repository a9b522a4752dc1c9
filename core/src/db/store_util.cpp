#include "store_util.hpp"

#include "base/text.hpp"

namespace kivo::db::detail {

std::string_view trim(std::string_view s) { return base::trim_unicode(s); }

bool is_blank(std::string_view s) { return base::trim_unicode(s).empty(); }

}  // namespace kivo::db::detail
