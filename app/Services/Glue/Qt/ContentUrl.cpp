/*
 * Bridges QUrl and the core's path-based content calls: URLs become local paths on the way in and
 * file URLs on the way out, with failures as nullopt.
 */
#include "Services/Glue/Qt/ContentUrl.h"

#include "Services/Glue/Core/Content.h"

namespace kivo::GlueService {

std::optional<std::string> storeContent(const QUrl& fileUrl) {
  if (!fileUrl.isLocalFile()) return std::nullopt;
  return storeContent(std::filesystem::path(fileUrl.toLocalFile().toStdString()));
}

std::optional<QUrl> getContentUrl(const std::string& ref) {
  auto path = getContentPath(ref);
  if (!path) return std::nullopt;
  return QUrl::fromLocalFile(QString::fromStdString(path->string()));
}

}  // namespace kivo::GlueService
