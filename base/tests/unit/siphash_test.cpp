#include <gtest/gtest.h>

#include <string>

#include "base/ids.hpp"

// Expected values come from CPython 3.11 with PYTHONHASHSEED=0: hash(bytes) is SipHash-1-3 under
// the zero key there (taken modulo 2^64); the empty input is left out, CPython maps it to 0.
TEST(SipHash13, MatchesCPythonZeroKeyOracle) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  const struct {
    std::string input;
    uint64_t expected;
  } cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefghi", 0xf89b34a3d11eb6e5ULL},
      {"The quick brown fox jumps over the lazy dog", 0x8df676d3d00c451eULL},
      {all, 0x31ae646afba70308ULL},
      {"Person\xffname\xffLiteral(String(\"Alice\"))\xff", 0x5c112c0da337ccdaULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::siphash13(c.input), c.expected) << c.input.size();
    // Fed in uneven pieces the stream hashes the same.
    base::SipHash13 h;
    for (size_t i = 0; i < c.input.size();) {
      const size_t n = std::min<size_t>(1 + i % 5, c.input.size() - i);
      h.update(std::string_view(c.input).substr(i, n));
      i += n;
    }
    EXPECT_EQ(h.finish(), c.expected) << c.input.size();
  }
}

TEST(SipHash13, KeyChangesTheHash) { EXPECT_NE(base::siphash13("abc", 1, 0), base::siphash13("abc")); }
