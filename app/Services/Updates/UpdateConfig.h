#pragma once
// The build's settings for software updates, from the application's information dictionary
// (":/kivo/AppInfo.json"): the appcast feed, the public key update archives are signed with, the
// releases backend's host and anonymous key, and the running version.
#include <QByteArray>
#include <QString>

namespace kivo {

struct UpdateConfig {
  QString feedURL;            // "SUFeedURL"; empty: no feed
  QByteArray publicKey;       // "SUPublicEDKey", base64 of the raw 32-byte Ed25519 key
  QString releasesHost;       // "KivoReleasesHost", e.g. "https://example.supabase.co"
  QString anonKey;            // "SupabaseAnonKey"
  QString shortVersion;       // "CFBundleShortVersionString"; "Unknown" when missing or not text
  QString bundleVersion;      // "CFBundleVersion"; empty when missing or not text

  // Missing entries, entries that are not text and a dictionary that is not JSON give the defaults.
  static UpdateConfig fromInfo(const QByteArray& infoJson);
  // The running application's (read once); tests replace it.
  static const UpdateConfig& current();
  static void setCurrent(const UpdateConfig& config);
};

}  // namespace kivo
