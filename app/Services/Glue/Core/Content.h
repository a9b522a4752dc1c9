#pragma once
// The content store: files named by their content ("kivo://content/<sha256>.<ext>"), and the
// built-in party prompt templates. All silent: failures print nothing; the core's reason stays
// readable with getLastError().
#include <filesystem>
#include <optional>
#include <string>

namespace kivo::GlueService {

// Stores a regular file's bytes; its reference (the same for the same bytes).
std::optional<std::string> storeContent(const std::filesystem::path& path);
// The stored file of a reference; none for the empty text (no call), a malformed reference or a
// missing file.
std::optional<std::filesystem::path> getContentPath(const std::string& ref);
// Whether the reference names a stored file; false for the empty text without a call.
bool contentExists(const std::string& ref);
// The templates with the placeholders {{participants}} and {{agent_name}}; empty on failure.
std::string getDefaultPartyPrompt();
std::string getDefaultModeratorPrompt();

}  // namespace kivo::GlueService
