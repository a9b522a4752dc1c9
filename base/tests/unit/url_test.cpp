#include "base/url.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/text.hpp"

namespace {

std::string error_name(base::UrlError e) {
  switch (e) {
    case base::UrlError::NotAbsolute: return "NotAbsolute";
    case base::UrlError::EmptyHost: return "EmptyHost";
    case base::UrlError::UnclosedIpv6: return "UnclosedIpv6";
    case base::UrlError::BadIpv6: return "BadIpv6";
    case base::UrlError::BadHost: return "BadHost";
    case base::UrlError::BadPort: return "BadPort";
  }
  return "?";
}

// "scheme|userinfo|host|port|path|query|fragment|effective port", "-" for an absent part.
std::string shown(const std::expected<base::Url, base::UrlError>& u) {
  if (!u) return error_name(u.error());
  const auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", u->scheme, opt(u->userinfo), u->authority_host(),
                     u->port ? std::to_string(*u->port) : "-", u->path, opt(u->query), opt(u->fragment), u->effective_port());
}

TEST(Url, PartsOfAbsoluteAddresses) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://Example.COM/a/B.png?x=1#top", "https|-|example.com|-|/a/B.png|x=1|top|443"},
      {"HTTP://[::1]:8080", "http|-|[::1]|8080||-|-|8080"},
      {"http://[::1]:80/x", "http|-|[::1]|80|/x|-|-|80"},
      {"http://[FE80::1%25eth0]/", "http|-|[fe80::1%25eth0]|-|/|-|-|80"},
      {"https://WWW.GitHub.com//Owner/repo.git", "https|-|www.github.com|-|//Owner/repo.git|-|-|443"},
      {"http://user:pw@Host:0/p", "http|user:pw|host|0|/p|-|-|0"},
      // The last '@' ends the userinfo, so the host is what a client connects to.
      {"http://127.0.0.1@example.com/a.png", "http|127.0.0.1|example.com|-|/a.png|-|-|80"},
      {"http://a@b@127.0.0.1/", "http|a@b|127.0.0.1|-|/|-|-|80"},
      {"http://evil.example#@127.0.0.1/", "http|-|evil.example|-||-|@127.0.0.1/|80"},
      {"https://cdn.example/a/avatar.webp?size=2#x", "https|-|cdn.example|-|/a/avatar.webp|size=2|x|443"},
      {"http://host:/x", "http|-|host|-|/x|-|-|80"},
      {"http://h:65535", "http|-|h|65535||-|-|65535"},
      {"http://h:00080", "http|-|h|80||-|-|80"},
      {"ftp://127.0.0.1/x", "ftp|-|127.0.0.1|-|/x|-|-|0"},
      {"git+ssh://h.example/x", "git+ssh|-|h.example|-|/x|-|-|0"},
      {"https://b\xC3\xBC" "cher.Example/v1", "https|-|b\xC3\xBC" "cher.example|-|/v1|-|-|443"},
      {"http://0x7f.1/x", "http|-|0x7f.1|-|/x|-|-|80"},

      {"not a url", "NotAbsolute"},
      {"/relative/path", "NotAbsolute"},
      {"127.0.0.1:9", "NotAbsolute"},
      {"localhost:8080", "NotAbsolute"},
      {"mailto:someone@example.com", "NotAbsolute"},
      {"", "NotAbsolute"},
      {"://host/", "NotAbsolute"},
      {"1http://host/", "NotAbsolute"},
      {"ht tp://host/", "NotAbsolute"},
      {"http://", "EmptyHost"},
      {"https://", "EmptyHost"},
      {"http:///path", "EmptyHost"},
      {"http://user@/", "EmptyHost"},
      {"http://:80/", "EmptyHost"},
      {"https://[]/", "EmptyHost"},
      {"http://[::1/", "UnclosedIpv6"},
      {"http://[::1]evil.example/x", "BadIpv6"},
      {"http://[::1]x/", "BadIpv6"},
      {"http://[::g]/", "BadIpv6"},
      {"http://[127.0.0.1]/", "BadIpv6"},
      {"https://[::\xC3\xA4" "1]/v1", "BadIpv6"},
      {"http://[fe80::1%eth0]/", "http|-|[fe80::1%eth0]|-|/|-|-|80"},
      {"http://[fe80::1%25]/", "BadIpv6"},
      {"http://[fe80::1%25e/th0]/", "UnclosedIpv6"},
      {"http://[fe80::1%25e@th0]/", "BadHost"},  // the last @ ends a userinfo
      {"http://exa mple.com/", "BadHost"},
      {"http://a\tb/", "BadHost"},
      {"http://a<b/", "BadHost"},
      {"http://a\\b/", "BadHost"},
      {"http://a b@host/", "BadHost"},
      {"http://127.0.0.1:80x/x", "BadPort"},
      {"http://example.com:99999/", "BadPort"},
      {"http://h:65536/", "BadPort"},
      {"http://h:655359/", "BadPort"},
      {"http://a:b:80/", "BadPort"},
      {"http://h:-1/", "BadPort"},
      {"https://github.com:owner/repo", "BadPort"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shown(base::parse_url(text)), want) << text;

  EXPECT_EQ(base::describe(base::UrlError::NotAbsolute), "relative URL without a base");
  EXPECT_EQ(base::describe(base::UrlError::EmptyHost), "empty host");
  EXPECT_EQ(base::describe(base::UrlError::UnclosedIpv6), "invalid IPv6 address");
  EXPECT_EQ(base::describe(base::UrlError::BadPort), "invalid port number");
  EXPECT_EQ(base::parse_url("http://host:/x")->authority, "host:");
}

// The host a WHATWG parser connects to. The expected hosts are the "hostname" (or "failure") of
// these inputs in the web-platform-tests' url/resources/urltestdata.json (github.com/
// web-platform-tests/wpt), where RFC 3986 reads several of them otherwise; the last rows are the
// same rules applied to the addresses a program could be handed to reach somewhere else.
TEST(Url, WebHostIsTheHostAWhatwgParserReaches) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // urltestdata.json
      {"http://example\t.\norg", "example.org"},
      {"http://user:pass@foo:21/bar;par?b#c", "foo"},
      {"https://test:@test", "test"},
      {"https://:@test", "test"},
      {"http:\\\\foo.com\\", "foo.com"},
      {"http:\\\\a\\b:c\\d@foo.com\\", "a"},
      {"http://foo.com/\\@", "foo.com"},
      {"http://&a:foo(b]c@d:2/", "d"},
      {"http://::@c@d:2", "d"},
      {"http://foo.com:b@d/", "d"},
      {"http://%25DOMAIN:foobar@foodomain.com/", "foodomain.com"},
      {"http:\\\\www.google.com\\foo", "www.google.com"},
      {"http://example.com\\\\foo\\\\bar", "example.com"},
      {"ftp:/example.com/", "example.com"},
      {"https:example.com/", "example.com"},
      {"ws:example.com/", "example.com"},
      {"wss:/example.com/", "example.com"},
      {"http://f:\n/c", "f"},
      {"http://f:00000000000000000000080/c", "f"},
      {"http://192.0x00A80001", "192.168.0.1"},
      {"http://0Xc0.0250.01", "192.168.0.1"},
      {"http://%30%78%63%30%2e%30%32%35%30.01", "192.168.0.1"},
      {"http://[::127.0.0.1]", "[::7f00:1]"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "[::d01:4403]"},
      {"http://[2001::1]:80", "[2001::1]"},
      {"http://user:pass@/", "none"},
      {"http://f:b/c", "none"},
      {"http://f: /c", "none"},
      {"http://f:999999/c", "none"},
      {"http://[1::2]:3:4", "none"},
      {"http://2001::1", "none"},
      {"http://%zz%66%a.com", "none"},
      {"http://%25", "none"},
      {"http://hello%00", "none"},
      {"http://192.168.0.257", "none"},
      {"http://%3g%78%63%30%2e%30%32%35%30%2E.01", "none"},
      {"http://192.168.0.1 hello", "none"},
      // A backslash ends the host, so what follows the '@' is path.
      {"http://127.0.0.2:59873\\@example.org/x", "127.0.0.2"},
      {"http://example.org\\@127.0.0.2/", "example.org"},
      // The userinfo ends at the last '@' of the authority; a tab or newline in it is dropped.
      {"http://example.org@127.0.0.2/", "127.0.0.2"},
      {"http://example.org\t@127.0.0.2/", "127.0.0.2"},
      {"http://a@b@127.0.0.1/", "127.0.0.1"},
      {"http://evil.example#@127.0.0.1/", "evil.example"},
      {"http://example.org?@127.0.0.1/", "example.org"},
      {"http://ex\tam\nple.org/", "example.org"},
      // A host is percent-decoded and lower case; what decodes to a delimiter is refused.
      {"HTTPS://EX%41MPLE.Org/", "example.org"},
      {"http://example.org%2F@127.0.0.2/", "127.0.0.2"},
      {"http://127.0.0.2%2F.example.org/", "none"},
      {"http://127.1/", "127.0.0.1"},
      {"http://0x7f.1/x", "127.0.0.1"},
      {"http://2130706434/", "127.0.0.2"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://[0:0:0:0:0:ffff:7f00:2]/", "[::ffff:7f00:2]"},
      {"http://[fe80::1%25eth0]/", "none"},
      {"  http://example.org  ", "example.org"},
      {"http:/\\/\\example.org", "example.org"},
      // A name past ASCII in its punycode form, mapped as WHATWG maps it before it is judged.
      {"http://b%C3%BC" "cher.Example/", "xn--bcher-kva.example"},
      {"http://B\xC3\x9C" "cher.example/", "xn--bcher-kva.example"},
      {"http://\xEF\xBD\x85\xEF\xBD\x98\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x90\xEF\xBD\x8C\xEF\xBD\x85.org/", "example.org"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "127.0.0.1"},
      {"http://\xD0\xB0\xD1\x80\xD1\x80\xD3\x8F\xD0\xB5.com/", "xn--80ak6aa92e.com"},
      {"http://a\xE2\x80\x8D" "b.example/", "none"},
      {"http://%C3%28.example/", "none"},
      // Only the schemes whose host a program connects to.
      {"file://host/x", "none"},
      {"foo://example.org/", "none"},
      {"mailto:a@example.org", "none"},
      {"example.org/x", "none"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base::web_url_host(text).value_or("none"), want) << base::debug_quoted(text);
}

// What a connection reaches: the host with the port the address names, when it is not its scheme's
// default; and a name's two forms, as the mapping gives them.
TEST(Url, HostPortNamesOnlyAPortOtherThanTheDefault) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://registry.npmjs.org/x", "registry.npmjs.org"},
      {"https://registry.npmjs.org:443/x", "registry.npmjs.org"},
      {"https://registry.npmjs.org:8443/x", "registry.npmjs.org:8443"},
      {"http://example.org:80/", "example.org"},
      {"http://example.org:0080/", "example.org"},
      {"http://example.org:443/", "example.org:443"},
      {"ws://example.org:80/", "example.org"},
      {"wss://example.org:8080/", "example.org:8080"},
      {"ftp://example.org:21/", "example.org"},
      {"http://example.org:/", "example.org"},
      {"http://[::1]:9000/", "[::1]:9000"},
      {"http://127.0.0.2:59873\\@example.org/x", "127.0.0.2:59873"},
      {"http://example.org:99999/", "none"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base::web_url_host_port(text).value_or("none"), want) << base::debug_quoted(text);
  EXPECT_EQ(base::idna_to_ascii("b\xC3\xBC" "cher.example").value_or("none"), "xn--bcher-kva.example");
  EXPECT_EQ(base::idna_to_unicode("xn--bcher-kva.example").value_or("none"), "b\xC3\xBC" "cher.example");
  EXPECT_EQ(base::idna_to_ascii("example.org").value_or("none"), "example.org");
  EXPECT_FALSE(base::idna_to_unicode("xn--a.example"));
}

TEST(Url, SplitOnlyChecksTheScheme) {
  const auto opt = [](const std::optional<std::string_view>& s) { return s ? std::string(*s) : std::string("-"); };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mailto:someone@example.com", "mailto|-|someone@example.com|-|-"},
      {"data:text/plain,hello.txt", "data|-|text/plain,hello.txt|-|-"},
      {"foo:///x?q#f", "foo||/x|q|f"},
      {"foo://exa mple:x/a/b", "foo|exa mple:x|/a/b|-|-"},
      {"localhost:8080", "localhost|-|8080|-|-"},
      {"a:b#c?d", "a|-|b|-|c?d"},
      {"127.0.0.1:8080", "none"},
      {"b\xC3\xBC" "cher.example:8080", "none"},
      {"no scheme", "none"},
  };
  for (const auto& [text, want] : cases) {
    const auto p = base::split_url(text);
    EXPECT_EQ(p ? fmt::format("{}|{}|{}|{}|{}", p->scheme, opt(p->authority), p->path, opt(p->query), opt(p->fragment)) : "none", want)
        << text;
  }
}

}  // namespace
