#pragma once
// The rules a downloaded release of the local engine passes before it is installed, one set for
// every installer of it (the application's, and the core's own download when the engine program
// is missing):
//   - a version older than the installed one is installed only when the user chose to go back;
//   - a build without a key to verify releases with installs nothing unless the user confirmed
//     that they trust where it comes from;
//   - with a key, the release must name its signature (standard base64 of 64 bytes), and the
//     archive's bytes must verify under the key (Ed25519 over the whole archive). The manifest's
//     digest proves nothing on its own: it comes with the archive's address in the same unsigned
//     answer.
// An installer with nobody to ask (the core) passes no consent, so both exceptions stay closed.
// The version recorded as installed is one the signature covers: the archive's own version file
// (which must agree with the manifest's label, itself unsigned). A verified archive that states no
// version is recorded as `kUnknownVersion`, which sets no floor and admits only verified releases.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base::release {

inline constexpr std::string_view kUnknownVersion = "unknown";

// What to record for an archive that states no version of its own: with a key its label proves
// nothing; without one (an install the user confirmed) the label is all there is.
inline std::string unstated_version(bool has_key, std::string_view label) {
  return has_key ? std::string(kUnknownVersion) : std::string(label);
}

// Version texts compared as a person reads them: runs of decimal digits by their value, other
// characters one by one by code, a prefix before the longer text ("0.9.2" < "0.10.0").
std::strong_ordering compare_version_text(std::string_view a, std::string_view b);

// The raw 32-byte Ed25519 key engine releases are signed with, as this build carries it (the
// build setting KIVO_AMBREL_PUBLIC_KEY, base64); empty when the build carries none or the setting
// is not such a key.
const std::string& engine_release_key();

// What the user agreed to after being told.
struct Consent {
  bool older_version = false;
  bool unverified = false;
};

enum class Refusal : uint8_t {
  OlderVersion,  // the version is older than the installed one
  Unverified,    // the build carries no key
  NoSignature,   // the release names no signature, or not one of 64 bytes in base64
  BadSignature,  // the archive's bytes do not verify under the key
};

class ReleaseCheck {
 public:
  // `public_key`: the raw 32-byte key, or empty for a build that carries none.
  explicit ReleaseCheck(std::string public_key) : key_(std::move(public_key)) {}
  bool has_key() const { return !key_.empty(); }

  // Decided before anything is fetched: OlderVersion when `installed` is newer than `version`,
  // then Unverified when there is no key; each unless consented to. An installed "unknown" is
  // never older, and with no key it refuses even a consented install.
  std::optional<Refusal> admit(std::string_view version, const std::optional<std::string>& installed, Consent consent) const;
  // The release's signature text decoded (surrounding ASCII blanks ignored); NoSignature when it
  // is absent or not 64 bytes of base64. Without a key nothing is needed: an empty signature.
  std::expected<std::string, Refusal> signature(const std::optional<std::string>& text) const;
  // BadSignature unless `archive` verifies under the key with `signature` (from signature()).
  // Without a key (an install the user confirmed) there is nothing to verify.
  std::optional<Refusal> verify(std::string_view archive, std::string_view signature) const;

 private:
  std::string key_;
};

}  // namespace base::release
