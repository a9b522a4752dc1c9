// The content store and the built-in party prompts.
#include "common/call.hpp"
#include "core/content/storage.hpp"
#include "core/halvory/halvory.hpp"
#include "core/party/format.hpp"

namespace content = kivo::content;

extern "C" {

// Answers the uri of the stored content, not a file path; glue_content_get_path is the call that
// turns a reference into a path.
char* glue_content_store_from_path(const char* path) {
  return glue::call("glue_content_store_from_path", (char*)nullptr, [&]() -> char* {
    auto file = glue::required_text(path, "path");
    if (!file) return glue::fail((char*)nullptr, file.error());
    auto core = glue::core();
    if (!core) return glue::fail((char*)nullptr, "Failed to access data dir: " + core.error().to_string());
    auto stored = content::store_from_path((*core)->data_dir(), std::filesystem::path(std::string(*file)));
    if (!stored) return glue::fail((char*)nullptr, "Store error: " + stored.error().to_string());
    return glue::c_string(stored->uri);
  });
}

char* glue_content_get_path(const char* reference) {
  return glue::call("glue_content_get_path", (char*)nullptr, [&]() -> char* {
    auto ref = glue::required_text(reference, "reference");
    if (!ref) return glue::fail((char*)nullptr, ref.error());
    auto core = glue::core();
    if (!core) return glue::fail((char*)nullptr, "Failed to access data dir: " + core.error().to_string());
    auto path = content::storage::get_path((*core)->data_dir(), *ref);
    if (!path) return glue::fail((char*)nullptr, "Content error: " + path.error().to_string());
    // A file system path may hold bytes that are not UTF-8, while callers are handed UTF-8 text,
    // so the path is checked and refused rather than passed on broken.
    auto text = glue::optional_text(path->c_str());
    if (!text) return glue::fail((char*)nullptr, "Path contains invalid UTF-8");
    return glue::c_string(*text);
  });
}

// Folds every failure into false: an unusable reference and an unavailable core look the same as
// content that is not there, and no reason is reported from here.
bool glue_content_exists(const char* reference) {
  return glue::call("glue_content_exists", false, [&]() -> bool {
    auto ref = glue::optional_text(reference);
    auto core = glue::core();
    if (!ref || !core) return false;
    return content::storage::exists((*core)->data_dir(), *ref);
  });
}

// Reads a built-in constant and touches neither the core nor the database, so the body has no
// failure path of its own. The moderator prompt below works the same way.
char* glue_get_default_party_prompt(void) {
  return glue::call("glue_get_default_party_prompt", (char*)nullptr, [] { return glue::c_string(kivo::party::kParticipantPromptTemplate); });
}

char* glue_get_default_moderator_prompt(void) {
  return glue::call("glue_get_default_moderator_prompt", (char*)nullptr, [] { return glue::c_string(kivo::party::kModeratorPromptTemplate); });
}

}  // extern "C"
