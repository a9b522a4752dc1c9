#pragma once
// The command-line client that ships beside the application, made reachable as `kivo` on the user's
// command path by a symbolic link. Never asks for rights: a protected system folder leads to the
// user's own ~/.local/bin. Only a link or a regular file is ever replaced, never a directory.
#include <QString>
#include <optional>

namespace kivo {

// The absolute, cleaned path a symbolic link at `link` points to (a relative destination resolved
// against the link's folder); none when there is no link there.
std::optional<QString> resolvedSymlinkDestination(const QString& link);

// Makes `link` a symbolic link to `source` (absolute). True when it is one afterwards. A correct
// link is left untouched; a link (dangling too) or a regular file is replaced by renaming a new link
// over it; anything else (a directory, ...) is kept and the answer is false. With
// `createParentDirectory` the link's folders are made first.
bool ensureCliSymlink(const QString& source, const QString& link, bool createParentDirectory);

// Where the link job looks and links.
struct CliLinkPlaces {
  QString executableDir;  // the client "kivo-cli" is expected here
  QString primary;        // "/usr/local/bin/kivo"; its folder is never created
  QString fallback;       // ~/.local/bin/kivo; its folders are created
};
CliLinkPlaces defaultCliLinkPlaces();
// Links the client at the primary place, else at the fallback; the one log line (without the tag).
QString installCliSymlinkIfNeeded(const CliLinkPlaces& places);

}  // namespace kivo
