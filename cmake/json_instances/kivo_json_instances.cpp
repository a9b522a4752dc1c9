#include "kivo_json_instances.hpp"

template class std::basic_string<char>;
template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
KIVO_JSON_DETAIL_INSTANCES(, nlohmann::json)
KIVO_JSON_DETAIL_INSTANCES(, nlohmann::ordered_json)
