#pragma once
// Default avatars for agents that have none: a PNG named after the agent's id is fetched from the
// avatar storage of the maker's backend, put into the core's content store, and recorded as the
// agent's avatar with the source "cdn". A pass holds no state: an agent whose picture was stored is
// skipped by the next pass (it has an avatar now), one whose picture is missing is tried again.
// Nothing starts a pass on its own; whoever wants default avatars calls provisionDefaults().
#include <QFuture>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/Roster.h"

namespace kivo::AvatarProvisioner {

// What a pass uses; the defaults are the build's avatar host and the core.
struct Options {
  // Scheme (http or https) and host of the avatar storage, with an optional port.
  QUrl baseUrl;
  // A body larger than this is refused; a transfer that stalls this long is abandoned.
  qint64 maxBytes = 4LL << 20;
  int timeoutMs = 30'000;
  // The agents (empty on failure), the content store (the reference, or none), and the avatar update.
  std::function<std::vector<GlueService::Agent>()> allAgents;
  std::function<std::optional<std::string>(const std::filesystem::path&)> storeContent;
  std::function<void(const std::string& agentId, const std::string& avatarRef)> updateAvatar;
};

// The build's avatar host (KIVO_AVATAR_BASE_URL) and the core's calls.
Options defaults();

// The picture's address: the base, "/storage/v1/object/public/avatars/", the id percent-encoded as
// one path segment (so "/", "..", "?" and "#" never name another object), ".png". Invalid for an
// empty id or a base that is not an http(s) address with a host.
QUrl avatarUrl(const QUrl& base, const QString& agentId);

// One agent: its picture fetched into a private temporary file (removed on every path), stored, and
// recorded; the new reference, or none (404, a failure, an address that cannot be formed). Blocks the
// calling thread, which must not be the GUI thread.
std::optional<QString> provisionFromCDN(const QString& agentId, const Options& options);

// A whole pass over the agents without an avatar, one after the other, on a worker thread; the
// future ends with the pass. Log lines go to standard output.
QFuture<void> provisionDefaultsAsync(Options options);
// Starts a pass with the defaults and returns at once.
void provisionDefaults();

}  // namespace kivo::AvatarProvisioner
