#pragma once
// The content store: objects kept as files in <data root>/content, each named by the SHA-256 of its
// bytes and an extension, and referred to as "kivo://content/<hash>.<ext>" (or the bare file name).
// The directory is the store: no index, no table, no cache.
//
// A reference is accepted only in the form "<64 lower-case hex digits>.<1 to 10 of [a-z0-9]>",
// with or without the "kivo://content/" prefix; anything else is refused before the disk is
// touched, so outside input can never name a path outside the store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/content_error.hpp"

namespace kivo::content {

// What a write returns.
struct ContentRef {
  std::string hash;       // 64 lower-case hex digits
  std::string extension;  // as passed in
  std::string uri;        // "kivo://content/<hash>.<extension>"
  std::filesystem::path path;
  uint64_t size = 0;  // bytes passed in

  bool operator==(const ContentRef&) const = default;
};

inline constexpr std::string_view kContentUriPrefix = "kivo://content/";

// Whether `ext` may be a stored object's extension: 1 to 10 characters of [a-z0-9].
bool is_valid_extension(std::string_view ext);
// Whether `name` is a valid object file name "<64 lower-case hex>.<valid extension>".
bool is_valid_object_name(std::string_view name);
// The object file name of a reference (prefix stripped), or nothing when the reference is malformed.
std::optional<std::string_view> object_name_of(std::string_view reference);

// Reads the whole file at `path` and stores it under its extension, lower-cased; "bin" when the path
// has no extension, or one that cannot name an object (not UTF-8, not [a-z0-9]{1,10}). The file is
// streamed: hashed while it is copied, never held whole in memory.
ContentResult<ContentRef> store_from_path(const std::filesystem::path& root, const std::filesystem::path& file);

namespace storage {

std::filesystem::path content_dir(const std::filesystem::path& root);

// Lower-case hexadecimal SHA-256.
std::string compute_hash(std::string_view bytes);

// Stores an object once: an existing object file of the same name is left as it is. The write goes
// through a temporary file that is synced and then linked into place, so a crash never leaves a
// short object under a valid name. An extension outside [a-z0-9]{1,10} is refused.
ContentResult<ContentRef> store_bytes(const std::filesystem::path& root, std::string_view bytes, std::string_view extension);

// The extension of the path's last component, lower-cased; nothing when there is none or it is not
// valid UTF-8.
std::optional<std::string> extract_extension(const std::filesystem::path& path);

// The extension under which an attachment is stored: the file name's own, else from the MIME type,
// else "bin". Never fails and always gives a valid extension.
std::string attachment_extension(const std::optional<std::string>& file_name, const std::optional<std::string>& mime_type);

// "<hash>.<attachment_extension(file_name, mime_type)>".
std::string attachment_reference(std::string_view hash, const std::optional<std::string>& file_name,
                                 const std::optional<std::string>& mime_type);

// Stores attachment bytes and returns only the hash (the attachment's content_sha).
ContentResult<std::string> store_attachment_bytes(const std::filesystem::path& root, std::string_view bytes,
                                                  const std::optional<std::string>& file_name,
                                                  const std::optional<std::string>& mime_type);

// The path of a reference's object file; ContentNotFound (carrying the reference as passed) when
// nothing is there, InvalidReference when the reference is malformed.
ContentResult<std::filesystem::path> get_path(const std::filesystem::path& root, std::string_view reference);

// Whether an object exists for the reference; false for a malformed reference. Never fails.
bool exists(const std::filesystem::path& root, std::string_view reference);

ContentResult<std::string> read(const std::filesystem::path& root, std::string_view reference);
ContentResult<uint64_t> size(const std::filesystem::path& root, std::string_view reference);
ContentResult<void> remove(const std::filesystem::path& root, std::string_view reference);

// One reference per object file in the content directory, in directory order. Entries that are not
// object files (temporary files of a write in progress, anything else put there) are skipped. A
// content directory that cannot be listed gives Io.
ContentResult<std::vector<std::string>> list(const std::filesystem::path& root);

}  // namespace storage
}  // namespace kivo::content
