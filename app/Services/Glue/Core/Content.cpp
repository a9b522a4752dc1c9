/*
 * Wraps the core's content store and its built-in prompt templates. Each returned text is held in
 * a CoreString and copied out as a C++ string or path before the holder goes away. In the store
 * lookups a null result becomes none.
 */
#include "Services/Glue/Core/Content.h"

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

std::optional<std::string> storeContent(const std::filesystem::path& path) {
  CoreString ref(glue_content_store_from_path(path.c_str()));
  if (!ref) return std::nullopt;
  return ref.str();
}

std::optional<std::filesystem::path> getContentPath(const std::string& ref) {
  if (ref.empty()) return std::nullopt;
  CoreString path(glue_content_get_path(ref.c_str()));
  if (!path) return std::nullopt;
  return std::filesystem::path(path.str());
}

bool contentExists(const std::string& ref) { return !ref.empty() && glue_content_exists(ref.c_str()); }

namespace {
// Takes the C function itself, as both templates are fetched without arguments.
std::string promptOf(char* (*call)()) {
  CoreString text(call());
  return text.str();
}
}  // namespace

std::string getDefaultPartyPrompt() { return promptOf(glue_get_default_party_prompt); }
std::string getDefaultModeratorPrompt() { return promptOf(glue_get_default_moderator_prompt); }

}  // namespace kivo::GlueService
