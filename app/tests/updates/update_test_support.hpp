#pragma once
// Shared by the update tests: a signing key made for the run, signed archives, install folders.
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tar_gz.hpp"

namespace update_test {

namespace fs = std::filesystem;

// An Ed25519 key pair made for this test run; never a real key.
class TestKey {
 public:
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  QByteArray publicKey() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(len));
  }
  QString sign(const std::string& bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sig), static_cast<qsizetype>(len)).toBase64());
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// A zip holding the folder "Kivo" with the program "kivo" saying `content` and, unless `version` is
// empty, the information dictionary stating that version beside it.
inline std::string bundleZip(const std::string& content, const std::string& version = "", const std::string& top = "Kivo") {
  using testing_support::TarEntry;
  std::vector<TarEntry> entries{{top + "/", "", TarEntry::Type::Dir, 0755},
                                {top + "/kivo", content, TarEntry::Type::File, 0755},
                                {top + "/lib/libkivo.so.1", "lib"},
                                {top + "/lib/libkivo.so", "libkivo.so.1", TarEntry::Type::Symlink}};
  if (!version.empty())
    entries.push_back({top + "/AppInfo.json", R"({"CFBundleShortVersionString": ")" + version + R"(", "CFBundleVersion": "9"})"});
  return testing_support::make_zip(entries);
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An install folder "<root>/Kivo" with the program saying `content`.
inline fs::path makeInstall(const fs::path& root, const std::string& content) {
  const fs::path folder = root / "Kivo";
  fs::create_directories(folder);
  std::ofstream(folder / "kivo", std::ios::binary) << content;
  return folder;
}

}  // namespace update_test
