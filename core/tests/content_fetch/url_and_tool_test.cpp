// URL fetches against loopback servers, and the kivo_store_content tool end to end.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/http_client.hpp"
#include "core/content/fetch.hpp"
#include "core/content/tool.hpp"
#include "testing/temp_dir.hpp"

namespace core_content_fetch_test {

namespace fs = std::filesystem;
using namespace kivo::content;
using kivo::mcp_server::Json;

namespace {

// A loopback HTTP server on a free port, stopped on destruction.
class Server {
 public:
  // Binding comes first so that the port is known before any URL is built. The constructor then
  // waits until the loop is running, so a test can send requests at once and the destructor's
  // stop() meets a running server.
  Server() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    // The order matters: the thread returns only after the listening loop has been stopped, so
    // joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  // Routes are added through this reference while the server is already running, so a test must
  // register a route before it sends the request that needs it.
  httplib::Server& http() { return server_; }
  // The numeric host avoids a name lookup, which could also yield the IPv6 loopback address, where
  // this server does not listen.
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class UrlFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& h = server.http();
    // Handlers run on the server's threads, which is why the counter is atomic. The plain string
    // is read by the test only after the fetch that wrote it has returned.
    h.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      user_agent = req.get_header_value("User-Agent");
      res.set_content("<h1>Hello</h1><p>World</p>", "text/html; charset=utf-8");
    });
    // The content type contradicts the path on purpose, to show which of the two decides the
    // extension.
    h.Get("/files/Report.PDF", [](const httplib::Request&, httplib::Response& res) { res.set_content("%PDF", "text/plain"); });
    h.Get("/dir/", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>d</p>", "text/html; charset=utf-8"); });
    h.Get("/caps/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "TEXT/HTML"); });
    h.Get("/odd-type/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>o</p>", "text/html\x7f"); });
    h.Get("/none", [](const httplib::Request&, httplib::Response& res) { res.set_content("raw", "application/x-unknown"); });
    h.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    h.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    h.Get("/odd", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    // The size is announced in the Content-Length header here, while the chunked route below
    // announces none. The limit therefore has to hold both for a declared length and for bytes
    // counted as they arrive.
    h.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'b'), "text/plain"); });
    h.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        const std::string piece(1000, 'c');
        // Ten pieces of 1000 bytes make 10,000, so a limit of 4000 is passed during the fifth
        // piece.
        for (int i = 0; i < 10; ++i) sink.write(piece.data(), piece.size());
        sink.done();
        return true;
      });
    });
    // The delay of 1500 ms is well above the 300 ms timeout of the error test and well below the
    // 10 seconds used elsewhere.
    h.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    // The target is built when the request arrives, as an absolute URL with the server's actual
    // port.
    h.Get("/hop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/page")); });
    // The servers listen on loopback, which the address screen refuses by default rules, so these
    // tests have to allow it. Tests of the screen turn this off again.
    settings.allow_private_addresses = true;
    settings.timeout = std::chrono::milliseconds(10'000);
  }

  Server server;
  std::atomic<int> hits{0};
  std::string user_agent;
  FetchSettings settings;
};

TEST_F(UrlFetch, BodyContentTypeAndExtensionRules) {
  auto page = fetch_from_url(server.url("/page"), settings);
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->data, "<h1>Hello</h1><p>World</p>");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->extension, "html");  // "page" has none: the content type, parameters ignored
  EXPECT_EQ(user_agent, "Kivo/1.0 (Content Fetcher)");

  // The path is asked first, then the content type, and "bin" is the last resort. The paths that
  // end in a slash have no file name, so they show the content type rule by itself.
  const std::pair<std::string, std::string> cases[] = {
      {"/files/Report.PDF?x=1", "pdf"},  // the path wins over the content type
      {"/dir/", "html"},
      {"/caps/", "bin"},                 // matched case-sensitively
      {"/none", "bin"},
  };
  for (const auto& [path, ext] : cases) {
    auto r = fetch_from_url(server.url(path), settings);
    ASSERT_TRUE(r) << path << ": " << r.error().to_string();
    EXPECT_EQ(r->extension, ext) << path;
  }
  // An unusable content type does not make the fetch fail. The header is treated as absent and the
  // result is still returned.
  auto odd = fetch_from_url(server.url("/odd-type/page"), settings);
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->content_type);  // a byte outside visible ASCII: no content type at all
}

TEST_F(UrlFetch, ErrorTextsTable) {
  // Each copy differs from the fixture's settings in one field, so a row's failure can be traced
  // to that limit, timeout or screen.
  FetchSettings small = settings;
  small.max_bytes = 4000;
  FetchSettings quick = settings;
  quick.timeout = std::chrono::milliseconds(300);
  FetchSettings screened = settings;
  screened.allow_private_addresses = false;
  struct Case {
    std::string url;
    // Rows point at the settings instead of copying them, which also lets the loop recognize the
    // screened rows by address.
    const FetchSettings* s;
    std::string error;  // exact, or the beginning when it ends in "..."
  };
  const Case cases[] = {
      {server.url("/missing"), &settings, "Fetch failed: HTTP 404: Not Found"},
      {server.url("/broken"), &settings, "Fetch failed: HTTP 500: Internal Server Error"},
      {server.url("/odd"), &settings, "Fetch failed: HTTP 599: Unknown"},
      {server.url("/big"), &small, "Fetch failed: Failed to read body: the body is larger than the limit of 4000 bytes"},
      {server.url("/big-chunked"), &small, "Fetch failed: Failed to read body: the body is larger than the limit of 4000 bytes"},
      {server.url("/slow"), &quick, "Fetch failed: Request failed: Timeout was reached..."},
      {server.url("/page"), &screened, "Fetch failed: Request failed: refused to connect to 127.0.0.1: a loopback address is not fetched"},
      {"http://localhost:" + std::to_string(server.port()) + "/page", &screened, "Fetch failed: Request failed: refused to connect to ..."},
      {"http://[::1]:" + std::to_string(server.port()) + "/page", &screened,
       "Fetch failed: Request failed: refused to connect to ::1: a loopback address is not fetched"},
      {"not a url", &settings, "Invalid URL: not a url: relative URL without a base"},
      {"file:///etc/passwd", &settings, "Invalid URL: file:///etc/passwd: only http and https URLs can be fetched"},
      {"ftp://example.com/x", &settings, "Invalid URL: ftp://example.com/x: only http and https URLs can be fetched"},
      {"http://example.com:70000/", &settings, "Invalid URL: http://example.com:70000/: invalid port number"},
  };
  for (const auto& c : cases) {
    // The counter is raised by the /page route, which is the one all the screened rows ask for, so
    // an unchanged value means that the request did not arrive.
    const int before = hits;
    auto r = fetch_from_url(c.url, *c.s);
    ASSERT_FALSE(r) << c.url;
    const std::string text = r.error().to_string();
    if (c.error.ends_with("...")) {
      // The three dots are a marker and not part of the message, so they are cut off before the
      // comparison.
      EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
    if (c.s == &screened) { EXPECT_EQ(hits, before) << "a refused address was reached: " << c.url; }
  }
}

TEST_F(UrlFetch, RedirectsAreFollowed) {
  auto r = fetch_from_url(server.url("/hop"), settings);
  ASSERT_TRUE(r) << r.error().to_string();
  // Body and content type are those of the page at the end of the redirect, not of the redirect
  // answer itself.
  EXPECT_EQ(r->data, "<h1>Hello</h1><p>World</p>");
  EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
}

// The screen is asked again for the connection a redirect opens: a first hop that passes does not
// carry the request to an address that does not.
TEST_F(UrlFetch, TheAddressScreenAppliesAfterEveryRedirect) {
  // A second server stands for the address that must not be reached, and its own counter shows
  // whether the request got there.
  Server target;
  std::atomic<int> target_hits{0};
  target.http().Get("/inner", [&](const httplib::Request&, httplib::Response& res) {
    ++target_hits;
    res.set_content("inner secret", "text/plain");
  });
  server.http().Get("/to-inner", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target.url("/inner")); });

  // The HTTP client is used directly because fetch_from_url can only allow or refuse loopback as a
  // whole, while this test has to let the first loopback server through and refuse the second.
  base::http::Options options;
  options.max_redirects = 5;
  const int refused_port = target.port();
  options.screen_address = [refused_port](const sockaddr* a, size_t) -> std::optional<std::string> {
    if (ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == refused_port) return "refused: inner";
    return std::nullopt;
  };
  const base::http::Client client(options);
  base::http::Request req;
  req.url = server.url("/to-inner");
  auto r = client.fetch(req);
  ASSERT_FALSE(r);
  // A refusal by the screen is reported as a connection error, and its text is the reason the
  // screen returned, without a prefix.
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_EQ(r.error().to_string(), "refused: inner");
  EXPECT_EQ(target_hits, 0);

  // Without the screen the same request arrives, and only the final answer is reported.
  base::http::Options open;
  // The redirect limit is the same as before, so the missing screen is the one difference between
  // the two clients.
  open.max_redirects = 5;
  auto ok = base::http::Client(open).fetch(req);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "inner secret");
  // One hit in total: the refused attempt added none, and this fetch followed the redirect once.
  EXPECT_EQ(target_hits, 1);
}

// ---- the tool ----

class StoreContentTool : public UrlFetch {
 protected:
  void SetUp() override {
    // The base setup must run first, because it registers the routes and fills in the settings
    // that the next lines change.
    UrlFetch::SetUp();
    // With the home folder cleared, the two temporary folders are the only places from which files
    // may be read, whatever the machine's own home folder is.
    settings.allowed_folders = {root.path(), files.path()};
    settings.home.reset();
  }
  // The tool's result is turned into JSON before it is checked, so the tests see its members as a
  // client would. Settings are passed at each call, so a test can change them after the setup.
  Json call(const Json& args) {
    const auto r = handle_store_content(args, root.path(), settings);
    last = kivo::mcp_server::to_json(r);
    return last;
  }
  static std::string error_text(const Json& result) {
    // A successful result leaves out isError, so the lookup needs a default. EXPECT is used
    // because ASSERT can only stand in a function that returns void.
    EXPECT_EQ(result.value("isError", false), true) << result.dump();
    return result["content"][0]["text"].get<std::string>();
  }
  // Stored content goes below this folder. Inputs are written to the other one, so they do not
  // disturb checks of what was stored.
  testing_support::TempDir root;
  testing_support::TempDir files;
  Json last;
};

TEST_F(StoreContentTool, LocalHtmlFileAsMarkdown) {
  const fs::path page = files / "article.html";
  // The temporary stream closes at the end of the statement, so the page is on disk before the
  // tool reads it.
  std::ofstream(page) << "<html><head><title>x</title></head><body>\n\n<h1>Title</h1>\n<p>Some   text.</p>\n\n\n</body></html>";
  const Json r = call({{"path", page.string()}, {"transform", "markdown"}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  const Json& s = r["structuredContent"];
  const std::string expected_text = "# Title\n\nSome text.";
  EXPECT_EQ(s["success"], true);
  EXPECT_EQ(s["extension"], "md");
  EXPECT_EQ(s["transform"], "markdown");
  // The size counts the bytes stored after the transform and not those of the source page: 7 for
  // the heading, 2 line feeds and 10 for the sentence make 19.
  EXPECT_EQ(s["size"], expected_text.size());
  EXPECT_EQ(s["uri"], "kivo://content/" + s["hash"].get<std::string>() + ".md");
  // Reading back through the returned URI shows that the reference alone is enough to find the
  // content.
  auto stored = storage::read(root.path(), s["uri"].get<std::string>());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, expected_text);
  // Members in order, and the text content is the compact JSON of the same object.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // This is not alphabetical order, so the JSON type has to keep members in the order in which
  // they were inserted. A type that sorts its keys would put "extension" first.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "uri", "hash", "size", "extension", "transform"}));
  EXPECT_EQ(r["content"][0]["text"], s.dump());

  // Calling again returns the same reference.
  const Json again = call({{"path", page.string()}, {"transform", "markdown"}});
  // The URI consists of the hash and the extension, so equal bytes stored with the same transform
  // lead to the same reference.
  EXPECT_EQ(again["structuredContent"]["uri"], s["uri"]);
  EXPECT_EQ(again["structuredContent"]["hash"], s["hash"]);
}

TEST_F(StoreContentTool, LoopbackUrlStoredUnchanged) {
  // A "path" that is not a string counts as absent, so the URL is fetched.
  const Json r = call({{"path", 42}, {"url", server.url("/files/Report.PDF")}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  const Json& s = r["structuredContent"];
  // No transform was given, which counts as "none" and is spelled out in the result.
  EXPECT_EQ(s["transform"], "none");
  EXPECT_EQ(s["extension"], "pdf");
  EXPECT_EQ(s["size"], 4);
  // The hash covers exactly the bytes that are stored.
  EXPECT_EQ(s["hash"], storage::compute_hash("%PDF"));
  auto stored = storage::read(root.path(), s["uri"].get<std::string>());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "%PDF");

  // The short name is accepted in any case, as in transform_from_str, while the result reports the
  // extension of the converted text and not that of the page.
  const Json md = call({{"url", server.url("/page")}, {"transform", "MD"}});
  ASSERT_FALSE(md.contains("isError")) << md.dump();
  EXPECT_EQ(md["structuredContent"]["extension"], "md");
  EXPECT_EQ(*storage::read(root.path(), md["structuredContent"]["uri"].get<std::string>()), "# Hello\n\nWorld");
}

TEST_F(StoreContentTool, ErrorTextsTable) {
  const std::string missing = (files / "nope.txt").string();
  // The rows also fix the order of the checks. The transform is judged first, so OCR without a
  // source and "html" with two sources both report the transform. Then the number of sources is
  // checked: an empty string counts as given, while null, false or arguments that are not an
  // object count as absent. Errors from fetching or converting come last and carry the "Failed to
  // store content" prefix.
  const std::pair<Json, std::string> cases[] = {
      {{{"transform", "OCR"}}, "Transform 'Ocr' is not yet available. It requires Ambrel integration."},
      {{{"transform", "pdf"}, {"path", "/x"}}, "Transform 'PdfText' is not yet available. It requires Ambrel integration."},
      {{{"transform", "transcript"}, {"url", "u"}}, "Transform 'Transcript' is not yet available. It requires Ambrel integration."},
      {{{"transform", "caption"}}, "Transform 'Caption' is not yet available. It requires Ambrel integration."},
      {{{"transform", "html"}, {"path", "/x"}, {"url", "u"}},
       "Unknown transform: 'html'. Available: none, markdown, transcript, caption, pdf_text, ocr"},
      {{{"path", ""}, {"url", ""}}, "Provide path or url, not both"},
      {Json::object(), "Either path or url is required"},
      {Json::array({"path", "/x"}), "Either path or url is required"},
      {{{"path", nullptr}, {"url", false}}, "Either path or url is required"},
      {{{"path", missing}}, "Failed to store content: File not found: " + missing},
      {{{"path", "/etc/passwd"}},
       "Failed to store content: IO error: /etc/passwd is outside the folders whose files can be stored (the data root, the "
       "home folder and the configured folders)"},
      {{{"url", server.url("/missing")}}, "Failed to store content: Fetch failed: HTTP 404: Not Found"},
      {{{"url", "gopher://x/"}}, "Failed to store content: Invalid URL: gopher://x/: only http and https URLs can be fetched"},
      {{{"url", server.url("/none")}, {"transform", "markdown"}},
       "Failed to store content: Transform failed: Expected HTML input, got .bin (content-type: Some(\"application/x-unknown\"))"},
  };
  for (const auto& [args, text] : cases) {
    const Json r = call(args);
    EXPECT_EQ(error_text(r), text) << args.dump();
    // An error carries its text alone, so a client cannot take a failed call for a stored
    // reference. The check after the loop accepts a content folder that was not created as well as
    // an empty one.
    EXPECT_FALSE(r.contains("structuredContent"));
  }
  // Nothing was stored by any failing call.
  EXPECT_FALSE(fs::exists(storage::content_dir(root.path())) && !fs::is_empty(storage::content_dir(root.path())));
}

TEST_F(StoreContentTool, RefusesLoopbackUrlsUnlessAllowed) {
  // This undoes the permission given in the base setup and must come before the call.
  settings.allow_private_addresses = false;
  const Json r = call({{"url", server.url("/page")}});
  EXPECT_EQ(error_text(r),
            "Failed to store content: Fetch failed: Request failed: refused to connect to 127.0.0.1: a loopback address is not "
            "fetched");
  // The error text alone would not show that the server was left alone. The counter proves that no
  // request reached the page.
  EXPECT_EQ(hits, 0);
}

TEST_F(StoreContentTool, Definition) {
  const auto list = tools();
  // The list must hold exactly one tool before its first entry is read below.
  ASSERT_EQ(list.size(), 1u);
  const Json d = kivo::mcp_server::to_json(list[0]);
  EXPECT_EQ(d["name"], "kivo_store_content");
  EXPECT_EQ(d["title"], "Store Content");
  const std::string desc = d["description"];
  // The beginning, one rule and the end of the description are compared, so the text between them
  // can change without breaking this test.
  EXPECT_TRUE(desc.starts_with("Store content from a local file path or URL in Kivo content-addressed storage.\n\nInput:\n"));
  EXPECT_NE(desc.find("\n- Provide exactly one of `path` or `url`.\n"), std::string::npos);
  EXPECT_TRUE(desc.ends_with("Example:\n```json\n{\n  \"url\": \"https://example.com/article.html\",\n  \"transform\": \"markdown\"\n}\n```\n"));
  // The idempotent hint agrees with the test above in which a repeated call returns the same URI
  // and hash.
  EXPECT_EQ(d["annotations"].dump(),
            R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})");
  // The comparison is by text, so member order and wording count too. The schema has no required
  // list: the rule of exactly one source stands in the description and is enforced by the handler.
  // Short forms such as "md" are accepted by the handler but are not listed in the enum.
  EXPECT_EQ(d["inputSchema"].dump(),
            R"({"type":"object","properties":{"path":{"type":"string","description":"Local file path to store"},)"
            R"("url":{"type":"string","description":"URL to fetch and store"},"transform":{"type":"string","enum":["none",)"
            R"("markdown","transcript","caption","pdf_text","ocr"],"description":"Transform to apply before storage. 'none' )"
            R"(stores raw bytes (default). 'markdown' converts HTML to Markdown. Others require Ambrel integration."}}})");
  // All six members are required, in the same order in which a successful call returns them, so a
  // change to the result has to be made here as well.
  EXPECT_EQ(d["outputSchema"].dump(),
            R"({"type":"object","properties":{"success":{"type":"boolean"},"uri":{"type":"string"},"hash":{"type":"string"},)"
            R"("size":{"type":"integer"},"extension":{"type":"string"},"transform":{"type":"string"}},)"
            R"("required":["success","uri","hash","size","extension","transform"]})");
}

}  // namespace

}  // namespace core_content_fetch_test
