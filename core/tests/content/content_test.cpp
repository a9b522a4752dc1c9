#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

#include "base/fs.hpp"
#include "core/content/storage.hpp"
#include "testing/temp_dir.hpp"

namespace core_content_test {

using namespace kivo;
using namespace kivo::content;
namespace fs = std::filesystem;

namespace {

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// What the store gives for "abc": 64 lower-case hex digits, the length a reference must have.
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Hidden names are included, so a temporary file left in the folder would show up. A set, as a
// directory has no fixed order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(ContentStore, SameBytesTwiceKeepsOneFileAndResolves) {
  testing_support::TempDir root;
  auto a = storage::store_bytes(root.path(), "abc", "txt");
  auto b = storage::store_bytes(root.path(), "abc", "txt");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->hash, kAbcHash);
  EXPECT_EQ(a->uri, "kivo://content/" + kAbcHash + ".txt");
  EXPECT_EQ(a->path, root.path() / "content" / (kAbcHash + ".txt"));
  EXPECT_EQ(a->size, 3u);
  // The extension is part of the name, so the same bytes stored as md make a second file with the
  // same hash.
  auto c = storage::store_bytes(root.path(), "abc", "md");
  ASSERT_TRUE(c);
  // One file per extension, and no temporary file left behind.
  EXPECT_EQ(names_in(storage::content_dir(root.path())), (std::set<std::string>{kAbcHash + ".txt", kAbcHash + ".md"}));

  for (const std::string& ref : {a->uri, kAbcHash + ".txt"}) {
    auto p = storage::get_path(root.path(), ref);
    ASSERT_TRUE(p) << ref;
    EXPECT_EQ(*p, a->path);
    EXPECT_TRUE(storage::exists(root.path(), ref));
    EXPECT_EQ(storage::read(root.path(), ref).value(), "abc");
    EXPECT_EQ(storage::size(root.path(), ref).value(), 3u);
  }
  auto listed = storage::list(root.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()),
            (std::set<std::string>{"kivo://content/" + kAbcHash + ".txt", "kivo://content/" + kAbcHash + ".md"}));

  ASSERT_TRUE(storage::remove(root.path(), a->uri));
  EXPECT_FALSE(storage::exists(root.path(), a->uri));
  auto gone = storage::read(root.path(), a->uri);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "Content not found: " + a->uri);
}

TEST(ContentStore, EmptyBytesAndExistingObjectUntouched) {
  testing_support::TempDir root;
  auto e = storage::store_bytes(root.path(), "", "bin");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->hash, kEmptyHash);
  EXPECT_EQ(e->size, 0u);
  EXPECT_EQ(fs::file_size(e->path), 0u);

  // Whatever already has the object's name stays as it is.
  fs::create_directories(root / "content");
  // Puts 11 other bytes under the name that "abc" would get. The store goes by the name and does
  // not compare content; the size it returns is that of the bytes passed, 3, not of the file.
  ASSERT_TRUE(base::write_file_atomic(root / "content" / (kAbcHash + ".png"), "other bytes"));
  auto r = storage::store_bytes(root.path(), "abc", "png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, 3u);
  EXPECT_EQ(base::read_file(r->path).value(), "other bytes");
}

TEST(ContentStore, MalformedReferencesAreRefusedWithoutTouchingTheDisk) {
  testing_support::TempDir root;
  const std::string h = kAbcHash;
  // A valid reference has the prefix at most once, then 64 lower-case hex digits, a dot and 1 to
  // 10 characters of [a-z0-9]. The rows break this form in one place or more.
  const std::string cases[] = {
      "",
      "kivo://content/",
      "..",
      "kivo://content/..",
      ".",
      "a/b",
      "../../etc/passwd",
      "kivo://content/" + h + ".txt/../x",
      "kivo://content/../" + h + ".txt",
      h + ".",                                  // empty extension
      h,                                        // no extension
      h + ".TXT",                               // upper-case extension
      h + ".abcdefghijk",                       // 11 characters
      h + ".t-t",                               // outside [a-z0-9]
      h.substr(1) + ".txt",                     // 63 digits
      "BA7816BF" + h.substr(8) + ".txt",        // upper-case hex
      "g" + h.substr(1) + ".txt",               // not hex
      h + "0.txt",                              // 65 digits
      "kivo://content/kivo://content/" + h + ".txt",
      "/" + h + ".txt",
      "KIVO://content/" + h + ".txt",
  };
  for (const auto& ref : cases) {
    EXPECT_FALSE(storage::exists(root.path(), ref)) << ref;
    auto p = storage::get_path(root.path(), ref);
    ASSERT_FALSE(p) << ref;
    EXPECT_EQ(p.error().to_string(), "Invalid content reference: " + ref);
    EXPECT_FALSE(storage::read(root.path(), ref)) << ref;
    EXPECT_FALSE(storage::size(root.path(), ref)) << ref;
    EXPECT_FALSE(storage::remove(root.path(), ref)) << ref;
  }
  // The longest valid extension is fine, and a valid but absent object is "not found".
  auto absent = storage::get_path(root.path(), h + ".abcdefghij");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().to_string(), "Content not found: " + h + ".abcdefghij");

  // store_bytes takes the extension as given: upper case is not lowered, as store_from_path does,
  // and a leading dot is not removed.
  for (const char* ext : {"", "PNG", "../x", "a/b", "abcdefghijk", "t t", ".png"}) {
    auto r = storage::store_bytes(root.path(), "abc", ext);
    ASSERT_FALSE(r) << ext;
    EXPECT_EQ(r.error().to_string(), std::string("Invalid content extension: ") + ext);
  }
  // No folder was made, so the extension is checked before anything is created.
  EXPECT_FALSE(fs::exists(root / "content"));
}

TEST(ContentStore, StoreFromPath) {
  testing_support::TempDir root;
  struct Case {
    const char* file;
    const char* ext;
  };
  // The last dot decides, so a.tar.GZ gives gz, and a dot at the very start begins no extension.
  // Lower-casing comes before the check and covers more than ASCII: the Kelvin sign U+212A becomes
  // k. What is still unfit, as ta_r is for its underscore, turns into bin and is no error.
  const Case cases[] = {{"photo.PNG", "png"}, {"noext", "bin"}, {".hidden", "bin"}, {"a.tar.GZ", "gz"},
                        {"weird.ta_r", "bin"}, {"trailing.", "bin"}, {"kelvin.\xE2\x84\xAA", "k"}};
  for (const auto& c : cases) {
    const fs::path src = root / c.file;
    ASSERT_TRUE(base::write_file_atomic(src, std::string("data of ") + c.file));
    auto r = store_from_path(root.path(), src);
    ASSERT_TRUE(r) << c.file;
    EXPECT_EQ(r->extension, c.ext) << c.file;
    EXPECT_EQ(r->hash, storage::compute_hash(std::string("data of ") + c.file));
    // "data of " is 8 bytes, so photo.PNG gives 8 + 9 = 17. The Kelvin sign counts as 3, since
    // sizes are in bytes.
    EXPECT_EQ(r->size, std::string("data of ").size() + std::string(c.file).size());
    EXPECT_EQ(storage::read(root.path(), r->uri).value(), std::string("data of ") + c.file);
  }
  auto missing = store_from_path(root.path(), root / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "IO error: No such file or directory (os error 2)");
  // Only objects in the store: the streamed copy's temporary file is gone.
  for (const auto& name : names_in(root / "content")) EXPECT_TRUE(is_valid_object_name(name)) << name;
}

// A FIFO (which would block the open until a writer comes) and a device (which never ends) are
// refused at once, and nothing lands in the store.
TEST(ContentStore, StoreFromPathRefusesWhatIsNotARegularFile) {
  testing_support::TempDir root;
  const fs::path fifo = root / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The root itself is the case of a folder, refused with the same text.
  for (const fs::path& path : {fifo, fs::path("/dev/zero"), root.path()}) {
    auto r = store_from_path(root.path(), path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().to_string(), "IO error: not a regular file: " + path.string());
  }
  EXPECT_FALSE(fs::exists(root / "content"));
}

TEST(ContentStore, AttachmentExtension) {
  using O = std::optional<std::string>;
  struct Case {
    O name;
    O mime;
    const char* ext;
  };
  // An extension in the file name is used first; failing that, the MIME type decides. Case, outer
  // spaces and what follows ; are dropped, then the part after / is taken and cut at +, so
  // image/svg+xml gives svg. jpeg, markdown and plain become jpg, md and txt, while mpeg stays as
  // it is.
  const Case cases[] = {
      {"Report.PDF", "image/png", "pdf"},  // the file name wins
      {"noext", "image/png", "png"},
      {std::nullopt, " IMAGE/JPEG ; q=1", "jpg"},
      {std::nullopt, "image/svg+xml", "svg"},
      {std::nullopt, "text/markdown", "md"},
      {std::nullopt, "audio/mpeg", "mpeg"},
      {std::nullopt, "video/mp4", "mp4"},
      {std::nullopt, "application/ld+json", "ld"},
      {std::nullopt, "text/html; charset=utf-8", "html"},
      {std::nullopt, "image/", "bin"},
      {std::nullopt, "nonsense", "bin"},
      {std::nullopt, "application/vnd.ms-excel", "bin"},  // could not name an object
      {std::nullopt, std::nullopt, "bin"},
      {"dir/x.tar.gz", std::nullopt, "gz"},
      {".bashrc", "text/plain", "txt"},
      {"x.", "text/plain", "txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::attachment_extension(c.name, c.mime), c.ext) << c.name.value_or("-") << " " << c.mime.value_or("-");

  testing_support::TempDir root;
  auto hash = storage::store_attachment_bytes(root.path(), "abc", O("A.JPG"), O("image/png"));
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, kAbcHash);
  // store_attachment_bytes returns the hash alone, so the reference is built again and needs the
  // same name and type. Other values could give another extension and miss the object: here jpg
  // comes from A.JPG, although the type says png.
  const std::string ref = storage::attachment_reference(*hash, O("A.JPG"), O("image/png"));
  EXPECT_EQ(ref, kAbcHash + ".jpg");
  EXPECT_TRUE(storage::exists(root.path(), ref));
}

TEST(ContentStore, ListFailsWithoutDirectoryAndSkipsForeignEntries) {
  testing_support::TempDir root;
  // A root without the content folder is an error, not an empty list.
  auto r = storage::list(root.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "IO error: No such file or directory (os error 2)");
  fs::create_directories(root / "content");
  ASSERT_TRUE(base::write_file_atomic(root / "content" / ".tmp-abcdef", "partial"));
  // notes.txt has a fit extension but no hash before it, so it is passed over just as the
  // temporary file is.
  ASSERT_TRUE(base::write_file_atomic(root / "content" / "notes.txt", "x"));
  EXPECT_TRUE(storage::list(root.path()).value().empty());
}

TEST(ContentStore, ErrorConvertsToCoreMessage) {
  // Paired with texts by index, so the two must keep the same length and order.
  const ContentError errors[] = {ContentError::file_not_found("a"), ContentError::content_not_found("b"),
                                 ContentError::invalid_url("c"), ContentError::fetch_failed("d"),
                                 ContentError::transform_failed("e"), ContentError::transform_not_available("f"),
                                 ContentError::io_errno(2)};
  const char* texts[] = {"File not found: a", "Content not found: b", "Invalid URL: c", "Fetch failed: d",
                         "Transform failed: e", "Transform not available: f", "IO error: No such file or directory (os error 2)"};
  for (size_t i = 0; i < std::size(errors); ++i) {
    EXPECT_EQ(errors[i].to_string(), texts[i]);
    // The conversion is implicit and keeps the text but not the kind: even io_errno(2) becomes a
    // Message with the code OtherError, whereas HvError::io gives IoError.
    HvError hv = errors[i];
    EXPECT_EQ(hv.kind(), HvErrorKind::Message);
    EXPECT_EQ(hv.to_string(), texts[i]);
    EXPECT_EQ(hv_result_of(hv.kind()), HvResult::OtherError);
  }
}

}  // namespace core_content_test
