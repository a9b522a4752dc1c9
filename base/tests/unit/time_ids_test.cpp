#include <gtest/gtest.h>

#include "base/ids.hpp"
#include "base/time.hpp"

using namespace std::chrono;

TEST(Rfc3339, FractionDigitsAndOffsets) {
  struct Case {
    int64_t ns;
    int offset;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1'500'000'000, 0, "1970-01-01T00:00:01.500+00:00"},
      {1'000'001'000, 0, "1970-01-01T00:00:01.000001+00:00"},
      {1'000'000'001, 0, "1970-01-01T00:00:01.000000001+00:00"},
      {1'700'000'000'000'000'000, 60, "2023-11-14T23:13:20+01:00"},
      {1'700'000'000'000'000'000, -330, "2023-11-14T16:43:20-05:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::format_rfc3339(base::SysTime(nanoseconds(c.ns)), c.offset), c.text);
    auto p = base::parse_rfc3339(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->instant.time_since_epoch().count(), c.ns);
    EXPECT_EQ(p->offset_minutes, c.offset);
  }
  for (const char* bad : {"", "2023-13-01T00:00:00Z", "2023-02-30T00:00:00Z", "2023-01-01T00:00:00", "2023-01-01T00:00:00+0100", "x"})
    EXPECT_FALSE(base::parse_rfc3339(bad)) << bad;
  EXPECT_TRUE(base::parse_rfc3339("2023-01-01t00:00:00.5z"));
}

TEST(Rfc3339, StrictFormTakesOnlyUpperCaseTAndZ) {
  struct Case {
    const char* text;
    bool strict_ok;
  };
  for (const Case& c : std::initializer_list<Case>{{"2025-03-01T10:15:30.250Z", true},
                                                   {"2025-03-01T10:15:30+02:00", true},
                                                   {"2025-03-01T10:15:30.5+00:00", true},
                                                   {"2025-03-01t10:15:30Z", false},
                                                   {"2025-03-01 10:15:30Z", false},
                                                   {"2025-03-01T10:15:30z", false}}) {
    EXPECT_EQ(base::parse_rfc3339(c.text, base::Rfc3339Form::strict).has_value(), c.strict_ok) << c.text;
    EXPECT_TRUE(base::parse_rfc3339(c.text)) << c.text;
  }
}

TEST(Ids, UuidSha256Base64) {
  const auto u = base::uuid_v4();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(u, base::uuid_v4());
  EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base::base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(*base::base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(*base::base64_decode(""), "");
  for (const char* bad : {"aGVsbG8", "aGVsbG9=", "aGV sbG8=", "a===", "aGVs=G8="}) EXPECT_FALSE(base::base64_decode(bad)) << bad;
}

// The first test vector of RFC 8032 (empty message), and the ways a signature must fail.
TEST(Ed25519, VerifiesTheReferenceVectorAndNothingElse) {
  const auto bytes = [](std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
  };
  const std::string key = bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig = bytes(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(base::ed25519_verify(key, "", sig));
  std::string flipped = sig;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  std::string other_key = key;
  other_key[0] = static_cast<char>(other_key[0] ^ 1);
  EXPECT_FALSE(base::ed25519_verify(key, "", flipped));
  EXPECT_FALSE(base::ed25519_verify(key, "x", sig));
  EXPECT_FALSE(base::ed25519_verify(other_key, "", sig));
  EXPECT_FALSE(base::ed25519_verify(key.substr(1), "", sig));
  EXPECT_FALSE(base::ed25519_verify(key, "", sig.substr(1)));
}
