#pragma once
// The <listen> element of a private test bus's configuration, listening in a folder: the folder's
// path as a D-Bus address value inside XML text. A path with a blank, a non-ASCII letter or an
// ampersand (a temporary folder under such a TMPDIR) must reach dbus-daemon escaped twice over.
#include <filesystem>
#include <string>

namespace testing_support {

inline std::string bus_listen_element(const std::filesystem::path& dir) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string value;
  for (const unsigned char c : dir.string()) {
    // The bytes an address value may hold as they are; every other byte is %XX.
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
                       c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 15];
    }
  }
  // The escaped value holds no '&', '<' or '>': it is XML text as it stands.
  return "<listen>unix:dir=" + value + "</listen>";
}

}  // namespace testing_support
