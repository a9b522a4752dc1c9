#pragma once
// The tree's two JSON types, nlohmann::json and nlohmann::ordered_json, are compiled once, in
// kivo_json_instances.cpp: a unit that includes this header (the shared precompiled headers do)
// calls their members there instead of compiling its own copy of each member it uses, which at the
// test command's level was a sixth of a library unit's compile time.
#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

// The same for the classes behind parse() and dump(), which are not members of the JSON types: the
// lexer and parser for the two inputs the tree parses (a character range and a std::string), the
// builders of the parsed value, the serializer. Without these, every unit that parses or dumps
// compiled its own copy of the whole parser.
#define KIVO_JSON_DETAIL_INSTANCES(EXTERN, J)                                                      \
  EXTERN template class nlohmann::detail::lexer<J, nlohmann::detail::iterator_input_adapter<const char*>>; \
  EXTERN template class nlohmann::detail::lexer<                                                   \
      J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                   \
  EXTERN template class nlohmann::detail::parser<J, nlohmann::detail::iterator_input_adapter<const char*>>; \
  EXTERN template class nlohmann::detail::parser<                                                  \
      J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                   \
  EXTERN template class nlohmann::detail::json_sax_dom_parser<J>;                                  \
  EXTERN template class nlohmann::detail::json_sax_dom_callback_parser<J>;                         \
  EXTERN template class nlohmann::detail::serializer<J>;                                           \
  EXTERN template class nlohmann::detail::json_ref<J>;

KIVO_JSON_DETAIL_INSTANCES(extern, nlohmann::json)
KIVO_JSON_DETAIL_INSTANCES(extern, nlohmann::ordered_json)

// And for their string type. libstdc++ declares std::string's instances extern only up to C++17
// (its own library has no C++20 members), so in C++23 every unit compiled its own copy of each
// std::string member it calls; kivo_json_instances.cpp compiles all of them, the newer ones too.
extern template class std::basic_string<char>;
