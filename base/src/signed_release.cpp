/*
 * Decides whether an engine release may be installed and checks its signature against the key
 * built into the program. ReleaseCheck works in three steps: admit weighs version and consent,
 * signature decodes the signature text, and verify checks the archive bytes with it. Without a key
 * the last two let the release pass, so admit is where consent to an unverified release is
 * required.
 */
#include "base/signed_release.hpp"

#include "base/ids.hpp"
#include "base/text.hpp"

// The build's key, base64 text; a build may also define it on the compiler's command line.
#ifndef KIVO_AMBREL_PUBLIC_KEY
#define KIVO_AMBREL_PUBLIC_KEY ""
#endif

namespace base::release {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves `at` past the whole run but returns it without leading zeros, keeping one digit, so "007"
// gives "7" and "000" gives "0".
std::string_view digit_run(std::string_view s, size_t& at) {
  const size_t start = at;
  while (at < s.size() && is_digit(s[at])) ++at;
  std::string_view run = s.substr(start, at - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

}  // namespace

// Digit runs compare as numbers and other bytes by value, so "1.10" is above "1.9" and "1.02"
// equals "1.2". If one text is a prefix of the other, the longer is greater: "1.2.1" and "1.2-rc"
// are both above "1.2".
std::strong_ordering compare_version_text(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::string_view x = digit_run(a, i), y = digit_run(b, j);
      // With leading zeros gone, a longer run is a larger number; equal lengths compare digit by
      // digit. No conversion is made, so long runs cannot overflow.
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x <=> y; c != 0) return c;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) <=> static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return (a.size() - i) <=> (b.size() - j);
}

const std::string& engine_release_key() {
  // Decoded once, on first use. Text that does not decode to the 32 bytes of an Ed25519 public key
  // gives an empty string.
  static const std::string key = [] {
    auto decoded = base64_decode(trim_ascii(KIVO_AMBREL_PUBLIC_KEY));
    return decoded && decoded->size() == 32 ? *decoded : std::string();
  }();
  return key;
}

std::optional<Refusal> ReleaseCheck::admit(std::string_view version, const std::optional<std::string>& installed, Consent consent) const {
  // An engine whose version nothing signed is no floor to compare with, and only a release this
  // build can verify may replace it.
  const bool unknown = installed && *installed == kUnknownVersion;
  if (installed && !unknown && compare_version_text(version, *installed) < 0 && !consent.older_version)
    return Refusal::OlderVersion;
  // Consent to an unverified release does not help when the installed version is unknown.
  if (!has_key() && (!consent.unverified || unknown)) return Refusal::Unverified;
  return std::nullopt;
}

std::expected<std::string, Refusal> ReleaseCheck::signature(const std::optional<std::string>& text) const {
  if (!has_key()) return std::string();
  if (!text) return std::unexpected(Refusal::NoSignature);
  auto decoded = base64_decode(trim_ascii(*text));
  // An Ed25519 signature is 64 bytes; text that is malformed or of another length is reported like
  // a missing one.
  if (!decoded || decoded->size() != 64) return std::unexpected(Refusal::NoSignature);
  return std::move(*decoded);
}

std::optional<Refusal> ReleaseCheck::verify(std::string_view archive, std::string_view signature) const {
  if (!has_key()) return std::nullopt;
  if (!ed25519_verify(key_, archive, signature)) return Refusal::BadSignature;
  return std::nullopt;
}

}  // namespace base::release
