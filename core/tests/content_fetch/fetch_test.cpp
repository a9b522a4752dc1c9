// Transforms, cleaning, HTML to text, extensions, address screening and local-file confinement.
#include "core/content/fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/content/html_text.hpp"
#include "testing/temp_dir.hpp"

namespace core_content_fetch_test {

namespace fs = std::filesystem;
using namespace kivo::content;

namespace {

// Parent folders are made first so that a test can name a nested path in one call. The stream is a
// temporary, so it is flushed and closed when the statement ends and the file is complete before a
// fetch opens it.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(Transform, FromStrTable) {
  // Case is ignored but outer spaces are not, and empty text means no transform. Lower-casing has
  // to cover Unicode for the Kelvin sign row. That literal is split because the D of DOWN is a hex
  // digit and would otherwise be read as part of the escape.
  const std::pair<std::string, std::optional<Transform>> cases[] = {
      {"", Transform::None},
      {"none", Transform::None},
      {"NoNe", Transform::None},
      {"md", Transform::Markdown},
      {"MarkDown", Transform::Markdown},
      {"MAR\xE2\x84\xAA" "DOWN", Transform::Markdown},  // the Kelvin sign lower-cases to k
      {"transcript", Transform::Transcript},
      {"Caption", Transform::Caption},
      {"PDF", Transform::PdfText},
      {"pdf_text", Transform::PdfText},
      {"ocr", Transform::Ocr},
      {"html", std::nullopt},
      {" none", std::nullopt},
      {"markdown ", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(transform_from_str(text), expected) << text;
}

// In the first row the two leading blank lines go, the three blank lines after "one" become one,
// the carriage return after "two" is dropped, and the last line, holding just spaces, disappears.
TEST(CleanMarkdown, RulesTable) {
  const std::pair<std::string, std::string> cases[] = {
      // Blank lines at both ends dropped, a run of blanks made one, edge spaces of content lines
      // kept, carriage returns before line feeds dropped, no final line feed.
      {"\n\n  one  \n\n\n\ntwo\r\n  \n", "  one  \n\ntwo"},
      {"", ""},
      {" \n\t\n  \n", ""},
      {"a\nb\n", "a\nb"},
      {"a\n \t \nb", "a\n\nb"},
      // Unicode white space counts as blank (no-break space, ideographic space).
      {"a\n\xC2\xA0\n\xE3\x80\x80\nb", "a\n\nb"},
      // Trailing white space of the whole result goes, inner trailing spaces stay.
      {"a  \nb \xC2\xA0 ", "a  \nb"},
      {"line\r", "line"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_markdown(in), out) << in;
}

// The extension is what follows the last dot in the last path segment, lower-cased, with query and
// fragment left out. A dot in a folder name or at the start of the file name does not count, and
// mailto and data URLs give none.
TEST(Extensions, FromUrlAndContentType) {
  const std::pair<std::string, std::optional<std::string>> urls[] = {
      {"https://example.com/files/Report.PDF?download=1#page", "pdf"},
      {"https://example.com/dir/", std::nullopt},
      {"https://example.com", std::nullopt},
      {"https://example.com/a.b/file", std::nullopt},
      {"https://example.com/.hidden", std::nullopt},
      {"https://example.com/archive.tar.gz", "gz"},
      {"mailto:someone@example.com", std::nullopt},
      {"data:text/plain,hello.txt", std::nullopt},
  };
  for (const auto& [text, ext] : urls) {
    auto u = parse_url(text);
    // The streamed message is evaluated only when the assertion fails, so error() is not read from
    // a successful parse. Being an ASSERT, it also stops the test before *u is used on a failed
    // one.
    ASSERT_TRUE(u) << text << ": " << u.error();
    EXPECT_EQ(extension_from_url(*u), ext) << text;
  }
  // Parameters after the semicolon are cut and the rest is trimmed, so "  application/json ;x" is
  // looked up as "application/json". The lookup itself is case-sensitive, which is why TEXT/HTML
  // finds nothing.
  const std::pair<std::string, std::optional<std::string>> types[] = {
      {"text/html", "html"},
      {"text/html; charset=utf-8", "html"},
      {"  application/json ;x", "json"},
      {"TEXT/HTML", std::nullopt},
      {"image/vnd.microsoft.icon", "ico"},
      {"audio/webm", "weba"},
      {"application/octet-stream", std::nullopt},
  };
  for (const auto& [text, ext] : types) EXPECT_EQ(extension_from_content_type(text), ext) << text;
}

TEST(Url, ParseErrorsTable) {
  // Text without a scheme is refused, not completed. 99999 is above the highest port, 65535, and
  // the last address opens a bracket that it does not close.
  const std::pair<std::string, std::string> cases[] = {
      {"not a url", "relative URL without a base"},
      {"/relative/path", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://example.com:99999/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
  };
  for (const auto& [text, err] : cases) {
    auto u = parse_url(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.error(), err) << text;
  }
  // Untidy input is normalized: outer spaces go, the scheme is lower-cased, backslashes become
  // slashes and the fragment is left out of href. Callers can therefore compare the scheme with
  // plain lower-case text.
  auto ok = parse_url("  HTTP:\\\\Example.com\\a\\b.html#frag ");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->scheme, "http");
  EXPECT_EQ(ok->path, "/a/b.html");
  EXPECT_EQ(ok->href.find('#'), std::string::npos);
}

TEST(Transform, ApplyErrorsTable) {
  struct Case {
    FetchedContent in;
    Transform t;
    std::string error;
  };
  // UTF-8 errors report the first bad byte and how many bytes are wrong. In "ab\xFF" the bad byte
  // has index 2. "abc\xE2\x82" ends inside a three-byte sequence that starts at index 3, so it is
  // incomplete. In "a\xE2\x82z" the two bytes from index 1 start a sequence that z cannot
  // continue, so two bytes are invalid.
  const Case cases[] = {
      {{"plain", "txt", std::nullopt}, Transform::Markdown, "Transform failed: Expected HTML input, got .txt (content-type: None)"},
      {{"{}", "json", "application/json"}, Transform::Markdown,
       "Transform failed: Expected HTML input, got .json (content-type: Some(\"application/json\"))"},
      {{"ab\xFF" "cd", "html", std::nullopt}, Transform::Markdown,
       "Transform failed: Invalid UTF-8 in HTML: invalid utf-8 sequence of 1 bytes from index 2"},
      {{"abc\xE2\x82", "html", std::nullopt}, Transform::Markdown,
       "Transform failed: Invalid UTF-8 in HTML: incomplete utf-8 byte sequence from index 3"},
      {{"a\xE2\x82z", "htm", std::nullopt}, Transform::Markdown,
       "Transform failed: Invalid UTF-8 in HTML: invalid utf-8 sequence of 2 bytes from index 1"},
      {{"x", "mp3", std::nullopt}, Transform::Transcript, "Transform not available: Transcript requires Ambrel integration"},
      {{"x", "png", std::nullopt}, Transform::Caption, "Transform not available: Caption requires Ambrel integration"},
      {{"x", "pdf", std::nullopt}, Transform::PdfText, "Transform not available: PdfText requires Ambrel integration"},
      {{"x", "png", std::nullopt}, Transform::Ocr, "Transform not available: Ocr requires Ambrel integration"},
  };
  for (const auto& c : cases) {
    auto r = apply_transform(c.in, c.t);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // HTML by content type alone, whatever the extension; None passes everything through.
  auto md = apply_transform({"<p>Hi</p>", "bin", "application/xhtml, text/html;q=1"}, Transform::Markdown);
  // The content type is searched for text/html, which here stands second in the list and carries a
  // parameter, so the "bin" extension does not prevent the conversion.
  ASSERT_TRUE(md);
  // There is no final line feed, although html_to_text ends its output with one, because the
  // Markdown transform returns cleaned text.
  EXPECT_EQ(md->data, "Hi");
  EXPECT_EQ(md->extension, "md");
  // The leading byte is not valid UTF-8. It must come through unchanged, since without a transform
  // the data may be binary and the encoding is not checked.
  auto none = apply_transform({"\xFF raw", "dat", std::nullopt}, Transform::None);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data, "\xFF raw");
  EXPECT_EQ(none->extension, "dat");
}

TEST(HtmlToText, RenderingTable) {
  // Links are numbered in order of appearance and their targets are listed after the text. Nested
  // lists are indented by two spaces, and an ordered list counts from its start attribute. In the
  // table, "value" is five wide and has one space before it, which makes six dashes to the right
  // of the plus sign.
  const std::pair<std::string, std::string> cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><h1>Title</h1><p>Hello   <b>bold</b>\n<i>it</i></p>"
       "<script>alert(1)</script></body></html>",
       "# Title\n\nHello **bold** *it*\n"},
      {"<h2>Sub</h2><ul><li>one</li><li>two<ul><li>deep</li></ul></li></ul><ol start=3><li>three</li></ol>",
       "## Sub\n\n* one\n* two\n  * deep\n\n3. three\n"},
      {"<p>See <a href=\"https://a.example/x\">the page</a> and <a href='/rel'>this</a>.</p>",
       "See [the page][1] and [this][2].\n\n[1]: https://a.example/x\n[2]: /rel\n"},
      {"<pre>  keep\n    this</pre><p>after</p>", "  keep\n    this\n\nafter\n"},
      {"<blockquote><p>quoted</p></blockquote>", "> quoted\n"},
      {"<p>a<br>b</p>", "a\nb\n"},
      {"<p>x &amp; y &lt;z&gt;</p><!-- gone -->", "x & y <z>\n"},
      {"<table><tr><th>k</th><th>value</th></tr><tr><td>a</td><td>1</td></tr></table>", "k | value\n--+------\na | 1\n"},
      {"<p><code>f()</code> <img src=x alt=\"pic\"></p>", "`f()` [pic]\n"},
  };
  for (const auto& [html, text] : cases) {
    // At 80 columns none of the table's lines has to wrap, so the expected texts depend on the
    // markup alone.
    auto r = html_to_text(html, 80);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, text) << html;
  }
}

TEST(HtmlToText, WrapsAtTheLineWidthAndSurvivesDeepNesting) {
  std::string words;
  // word0 to word9 have five letters and the other fifty have six, so with the spaces this makes
  // 50 + 300 + 60 = 410 characters, which cannot fit on fewer than six lines of 80.
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  auto r = html_to_text("<p>" + words + "</p>", 80);
  ASSERT_TRUE(r);
  size_t start = 0, lines = 0;
  while (start < r->size()) {
    // The scan relies on the line feed that ends the rendered text, so that each find lands on the
    // end of a line. The line feed itself is not counted in the width.
    const size_t nl = r->find('\n', start);
    EXPECT_LE(nl - start, 80u);
    ++lines;
    start = nl + 1;
  }
  EXPECT_GT(lines, 3u);

  std::string deep;
  // This opens 10,000 elements and closes none of them. Handling that used stack space for each
  // level without a bound could overflow here. The test asks just for the innermost text, not for
  // its layout.
  for (int i = 0; i < 5000; ++i) deep += "<div><span>";
  deep += "bottom";
  auto d = html_to_text(deep, 80);
  ASSERT_TRUE(d);
  EXPECT_NE(d->find("bottom"), std::string::npos);
}

TEST(AddressScreen, RefusalTable) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},       {"127.8.9.10", true},       {"10.1.2.3", true},      {"172.16.0.1", true},
      {"172.31.255.255", true},  {"192.168.1.1", true},      {"169.254.169.254", true}, {"100.64.0.1", true},
      {"0.0.0.0", true},         {"224.0.0.1", true},        {"255.255.255.255", true}, {"8.8.8.8", false},
      {"172.32.0.1", false},     {"93.184.216.34", false},   {"::1", true},           {"::", true},
      {"fe80::1", true},         {"fd00::5", true},          {"fc00::1", true},       {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false},  {"64:ff9b::a00:1", true}, {"2002:c0a8:101::1", true},
      {"ff02::1", true},         {"2606:4700:4700::1111", false},
  };
  for (const auto& [text, refused] : cases) {
    // A colon occurs only in the IPv6 rows, so it selects the structure, and with it the family
    // and the length handed to the screen.
    if (text.find(':') == std::string::npos) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, text.c_str(), &a.sin_addr), 1);
      EXPECT_EQ(address_refusal(reinterpret_cast<sockaddr*>(&a), sizeof a).has_value(), refused) << text;
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &a.sin6_addr), 1);
      EXPECT_EQ(address_refusal(reinterpret_cast<sockaddr*>(&a), sizeof a).has_value(), refused) << text;
    }
  }
  // The result is the reason for the refusal, or empty when the address may be used. The exact
  // text matters because it reappears inside the error of a URL fetch.
  sockaddr_in lo{};
  lo.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &lo.sin_addr);
  EXPECT_EQ(address_refusal(reinterpret_cast<sockaddr*>(&lo), sizeof lo),
            "refused to connect to 127.0.0.1: a loopback address is not fetched");
}

class LocalFiles : public ::testing::Test {
 protected:
  // The data and home folders are granted. The third folder exists but is not granted, so a
  // refusal there comes from confinement and not from a missing file.
  void SetUp() override {
    settings.allowed_folders = {tmp / "data"};
    settings.home = tmp / "home";
    fs::create_directories(tmp / "data");
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "elsewhere");
  }
  testing_support::TempDir tmp;
  FetchSettings settings;
};

TEST_F(LocalFiles, ReadsAllowedFilesWithTheirExtension) {
  put(tmp / "data" / "Page.HTML", "<p>x</p>");
  put(tmp / "home" / "docs" / "notes", "n");
  auto a = fetch_from_path((tmp / "data" / "Page.HTML").string(), settings);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->data, "<p>x</p>");
  // The extension is lower-cased from the file name. A local file has no content type, so a later
  // Markdown transform must recognize HTML by this extension alone.
  EXPECT_EQ(a->extension, "html");
  EXPECT_FALSE(a->content_type);
  auto b = fetch_from_path((tmp / "home" / "docs" / "notes").string(), settings);
  ASSERT_TRUE(b) << b.error().to_string();
  // A name without a dot falls back to "bin".
  EXPECT_EQ(b->extension, "bin");
  // A link inside an allowed folder to a file in another allowed folder is fine.
  fs::create_symlink(tmp / "home" / "docs" / "notes", tmp / "data" / "link.txt");
  // Confinement looks at the file the link leads to, but the extension comes from the name that
  // was asked for: the target "notes" has none, yet the result is "txt".
  auto c = fetch_from_path((tmp / "data" / "link.txt").string(), settings);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->data, "n");
  EXPECT_EQ(c->extension, "txt");
}

TEST_F(LocalFiles, RefusedPathsTable) {
  put(tmp / "elsewhere" / "secret.txt", "s");
  put(tmp / "home" / ".ssh" / "id_ed25519", "k");
  put(tmp / "home" / ".netrc", "k");
  put(tmp / "data" / "big.bin", std::string(2000, 'x'));
  // Both links have harmless names. The first leads out of the granted folders and the second into
  // a hidden one, so a check of the written path alone would let them through.
  fs::create_symlink(tmp / "elsewhere" / "secret.txt", tmp / "data" / "escape.txt");
  fs::create_symlink(tmp / "home" / ".ssh", tmp / "home" / "visible");
  fs::create_directories(tmp / "data" / "folder");
  // Opening a pipe for reading normally blocks until a writer appears, so the fetch has to refuse
  // it without waiting for data.
  ASSERT_EQ(::mkfifo((tmp / "data" / "pipe").c_str(), 0600), 0);
  settings.max_bytes = 1000;

  const auto p = [&](const char* rel) { return (tmp / rel).string(); };
  const std::string outside = " is outside the folders whose files can be stored (the data root, the home folder and the configured folders)";
  // Errors quote the path as it was passed in, with ".." and link names unresolved, even though
  // the decision rests on where the path leads. A missing file has its own kind of error, while
  // the other refusals are IO errors.
  const std::pair<std::string, std::string> cases[] = {
      {p("data/missing.txt"), "File not found: " + p("data/missing.txt")},
      {p("elsewhere/secret.txt"), "IO error: " + p("elsewhere/secret.txt") + outside},
      {p("data/escape.txt"), "IO error: " + p("data/escape.txt") + outside},
      {p("data/../elsewhere/secret.txt"), "IO error: " + p("data/../elsewhere/secret.txt") + outside},
      {p("home/.ssh/id_ed25519"),
       "IO error: " + p("home/.ssh/id_ed25519") + " is inside a hidden file or folder of the home folder, which cannot be stored"},
      {p("home/.netrc"), "IO error: " + p("home/.netrc") + " is inside a hidden file or folder of the home folder, which cannot be stored"},
      {p("home/visible/id_ed25519"),
       "IO error: " + p("home/visible/id_ed25519") + " is inside a hidden file or folder of the home folder, which cannot be stored"},
      {p("data/folder"), "IO error: " + p("data/folder") + " is not a regular file"},
      {p("data/pipe"), "IO error: " + p("data/pipe") + " is not a regular file"},
      {"/etc/passwd", "IO error: /etc/passwd" + outside},
      {p("data/big.bin"), "IO error: " + p("data/big.bin") + " is larger than the limit of 1000 bytes"},
  };
  for (const auto& [path, error] : cases) {
    auto r = fetch_from_path(path, settings);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().to_string(), error);
  }
}

// The home folder named by HOME is a grant only when it is a real folder below the root: "/" (or a
// relative path) would make every file on the machine readable.
TEST(LocalFileDefaults, HomeOfRootOrRelativeGrantsNothing) {
  testing_support::TempDir tmp;
  const char* old = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // "//" and "/tmp/.." are other spellings of the root, so comparing the text with "/" would not
  // be enough.
  for (const char* home : {"/", "//", "/tmp/..", "relative/home", ""}) {
    ::setenv("HOME", home, 1);
    // The defaults read HOME during this call, so the variable must be set beforehand.
    const FetchSettings settings = FetchSettings::defaults(tmp.path());
    EXPECT_FALSE(settings.home) << home;
    // This file lies below the root, so it would be readable if any of these values had become a
    // grant.
    auto r = fetch_from_path("/etc/passwd", settings);
    ASSERT_FALSE(r) << home;
    EXPECT_NE(r.error().to_string().find("is outside the folders whose files can be stored"), std::string::npos);
  }
  ::setenv("HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(FetchSettings::defaults(tmp.path()).home, tmp.path());
  // HOME belongs to the whole process, so it is put back for later tests. A variable that was
  // unset is removed again, since an empty value is not the same as none.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace

}  // namespace core_content_fetch_test
