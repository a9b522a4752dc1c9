#pragma once
// The content store's calls for callers holding URLs: a file URL in, a file URL out.
#include <QUrl>
#include <optional>
#include <string>

namespace kivo::GlueService {

// Stores the file at the URL's local path, as storeContent with that path; none for a URL that
// is not a local file.
std::optional<std::string> storeContent(const QUrl& fileUrl);
// The stored file of a reference as a file URL whose path is exactly the core's path.
std::optional<QUrl> getContentUrl(const std::string& ref);

}  // namespace kivo::GlueService
