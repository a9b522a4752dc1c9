// The update path's two heavy steps against their plain baselines, in the same run:
//   - reading a 10,000-item appcast into sorted releases, against a bare QXmlStreamReader pass over
//     the same bytes;
//   - verifying (SHA-256 and the Ed25519 signature) and unpacking a 300 MB update zip, against
//     `sha256sum` plus Debian's `unzip` on the same file.
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>

#include "Attic/AppcastParser.h"
#include "Services/Updates/UpdateInstaller.h"
#include "base/ids.hpp"
#include "testing/tar_gz.hpp"

namespace {

namespace fs = std::filesystem;

// Item i gets a version of its own: 1234 becomes "12.34" with sparkle:version 1234, and the last
// item is "99.99". The pubDate is the same throughout, so dates give no order among the items.
QByteArray bigFeed() {
  QByteArray xml = R"(<?xml version="1.0"?><rss xmlns:sparkle="s"><channel>)";
  for (int i = 0; i < 10'000; ++i) {
    const QByteArray v = QByteArray::number(i / 100) + "." + QByteArray::number(i % 100);
    xml += "<item><title>Kivo " + v + "</title><pubDate>Tue, 10 Jun 2025 14:30:00 +0000</pubDate>"
           "<description>Fixes and improvements in this release.</description>"
           "<enclosure url=\"https://example.com/Kivo-" + v + ".zip\" sparkle:shortVersionString=\"" + v +
           "\" sparkle:version=\"" + QByteArray::number(i) + "\" sparkle:edSignature=\"c2lnbmF0dXJl\" length=\"1\"/></item>";
  }
  return xml + "</channel></rss>";
}

void BM_AppcastParse(benchmark::State& state) {
  const QByteArray xml = bigFeed();
  for (auto _ : state) {
    auto versions = kivo::AppcastXMLParser(xml).parse();
    // A feed that fails to parse or loses an item marks the benchmark as failed, so the time of a
    // smaller result is not reported.
    if (!versions || versions->size() != 10'000) state.SkipWithError("parse");
    benchmark::DoNotOptimize(versions);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}
BENCHMARK(BM_AppcastParse)->Unit(benchmark::kMillisecond);

void BM_BareXmlPass(benchmark::State& state) {
  const QByteArray xml = bigFeed();
  for (auto _ : state) {
    QXmlStreamReader reader(xml);
    // Without namespace processing the reader resolves no prefixes and passes names such as
    // sparkle:version as written, which keeps this pass close to plain tokenizing.
    reader.setNamespaceProcessing(false);
    int64_t tokens = 0;
    while (!reader.atEnd()) {
      reader.readNext();
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}
BENCHMARK(BM_BareXmlPass)->Unit(benchmark::kMillisecond);

// One 300 MB zip (a bundle of thirty 10 MB files of random bytes, stored compressed as zip does),
// signed with a key made here.
struct Archive {
  QTemporaryDir dir;
  fs::path zip;
  QByteArray publicKey;
  QString signature;
  QString sha256;
  Archive() {
    using testing_support::TarEntry;
    std::vector<TarEntry> entries{{"Kivo/kivo", "exe", TarEntry::Type::File, 0755}};
    const std::string chunk = base::random_bytes(10 << 20);
    for (int i = 0; i < 30; ++i) entries.push_back({"Kivo/lib/part" + std::to_string(i), chunk});
    const std::string bytes = testing_support::make_zip(entries);
    zip = fs::path(dir.path().toStdString()) / "update.zip";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(zip, std::ios::binary) << bytes;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    unsigned char raw[32];
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    publicKey = QByteArray(reinterpret_cast<const char*>(raw), 32);
    unsigned char sig[64];
    size_t sigLen = 64;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument stays null and the whole message is
    // signed in one EVP_DigestSign call.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(md, sig, &sigLen, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    signature = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sig), 64).toBase64());
    // Hashed from the same bytes that were written and signed. The baseline looks for this text in
    // sha256sum's output, so it has to be lowercase hex.
    sha256 = QString::fromStdString(base::sha256_hex(bytes));
  }
};

// Built on the first call and shared after that. Both archive benchmarks call it before their
// loops, so making and signing the zip is not timed.
Archive& archive() {
  static Archive a;
  return a;
}

void BM_VerifyAndStage(benchmark::State& state) {
  Archive& a = archive();
  const fs::path install = fs::path(a.dir.path().toStdString()) / "apps" / "Kivo";
  fs::create_directories(install);
  for (auto _ : state) {
    if (!kivo::updates::verifyArchive(a.zip, a.publicKey, a.signature, a.sha256)) state.SkipWithError("verify");
    auto staged = kivo::updates::stageBundle(a.zip, {install, "kivo"});
    if (!staged) state.SkipWithError("stage");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(a.zip)));
}
BENCHMARK(BM_VerifyAndStage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sha256sumAndUnzip(benchmark::State& state) {
  Archive& a = archive();
  const QString out = a.dir.path() + "/unzipped";
  const QString zip = QString::fromStdString(a.zip.string());
  // The baseline must do the same work: its digest is the archive's and it unpacks the bundle.
  QProcess digest;
  digest.start(QStringLiteral("/usr/bin/sha256sum"), {zip});
  // Checked once, ahead of the timed loop. sha256sum prints the digest first and the file name
  // after it, hence startsWith; a wait of -1 has no time limit.
  if (!digest.waitForFinished(-1) || digest.exitCode() != 0 ||
      !QString::fromLatin1(digest.readAllStandardOutput()).startsWith(a.sha256)) {
    state.SkipWithError("sha256sum did not give the archive's digest");
    return;
  }
  for (auto _ : state) {
    // execute() returns a negative value when a program cannot start or crashes, so the test
    // against 0 covers that too. With -o, unzip overwrites without stopping to ask.
    if (QProcess::execute(QStringLiteral("/usr/bin/sha256sum"), {zip}) != 0 ||
        QProcess::execute(QStringLiteral("/usr/bin/unzip"), {"-q", "-o", zip, "-d", out}) != 0 ||
        !fs::is_regular_file(fs::path(out.toStdString()) / "Kivo" / "kivo")) {
      state.SkipWithError("sha256sum or unzip failed");
      break;
    }
    // The deletion is left out of the time, and the next iteration unpacks into a fresh folder.
    state.PauseTiming();
    fs::remove_all(out.toStdString());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(a.zip)));
}
// Wall time counts here because the work happens in child processes, whose CPU time is not this
// process's own.
BENCHMARK(BM_Sha256sumAndUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
