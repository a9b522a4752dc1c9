/*
 * Checks the registry record readers, from the server envelope down to its metadata parts and the
 * separate page metadata. Texts go through record when they must parse and through outcome when
 * the error text matters. Metadata keys are long, so many texts carry short marks that meta_text
 * expands before reading, and the expected columns refer to the expanded text. An envelope holds a
 * server and optional metadata, which in turn has an official and a publisher part, each optional.
 * The only shared value is the constant kNamed, so the tests are independent.
 */
#include "core/integration/registry_records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace core_records_test {

using namespace kivo::integration::registry;
using records_test::outcome;
using records_test::record;

namespace {

// The smallest valid server: name is set and the other eight members are empty. Tests about
// metadata use it as the server half of the expected envelope.
const RegistryServer kNamed{"n", {}, {}, {}, {}, {}, {}, {}, {}};

// `text` with the official and publisher keys written out in place of OFF and PUB.
std::string meta_text(std::string text) {
  // Both marks are wrapped in std::string so that the two pairs have the same type, which the
  // braced list needs.
  for (auto [mark, key] : {std::pair{std::string("OFF"), kOfficialMetaKey}, std::pair{std::string("PUB"), kPublisherMetaKey}}) {
    // The search resumes after the inserted key, so replaced text is not scanned again.
    // Replacement covers the whole text, values included, so a test text must not contain OFF or
    // PUB for another purpose.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + key.size()))
      text.replace(at, mark.size(), key);
  }
  return text;
}

}  // namespace

TEST(RegistryRecords, EnvelopeReadsEveryMemberFromTheObjectForm) {
  const auto e = record(meta_text(R"({"server":{"name":"io.github.x/y","title":"Y","description":"d","version":"1.0.0",)"
                                  R"("websiteUrl":"https://y.example","repository":{"url":"https://g.example","source":"github"},)"
                                  R"("icons":[{"src":"i.png"}],"packages":[],"remotes":[{"type":"sse","url":"u"}],"extra":{"a":[1]}},)"
                                  R"("_meta":{"OFF":{"publishedAt":"2025-01-01T00:00:00Z","updatedAt":"2025-02-01T00:00:00Z",)"
                                  R"("status":"active","isLatest":true,"publishedAt2":null},)"
                                  R"("PUB":{"categories":["dev","git"],"keywords":[],"author":"me"}}})"),
                        read_registry_server_envelope);
  // repository, icons, packages and remotes are kept as raw JSON text, not parsed further, so an
  // empty list is the text [] and not an absent member. The unknown member extra is dropped.
  EXPECT_EQ(e.server, (RegistryServer{"io.github.x/y", "Y", "d", "1.0.0", "https://y.example",
                                      R"({"url":"https://g.example","source":"github"})", R"([{"src":"i.png"}])", "[]",
                                      R"([{"type":"sse","url":"u"}])"}));
  // Stops the test here if there is no metadata, because the next lines dereference it.
  ASSERT_TRUE(e.meta);
  // Only the two timestamps are kept; status, isLatest and the near miss publishedAt2 are skipped.
  EXPECT_EQ(e.meta->official, (RegistryOfficialMeta{"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"}));
  // An empty keywords list is a present but empty vector, which differs from nullopt.
  EXPECT_EQ(e.meta->publisher_provided, (RegistryPublisherMeta{std::vector<std::string>{"dev", "git"}, std::vector<std::string>{}, "me"}));
}

// Array forms give members by position, and each position must be filled, with null standing for
// an absent optional member. This is stricter than the Claude records, where a short array is
// accepted.
TEST(RegistryRecords, ArrayFormsReadLikeObjectForms) {
  struct Case {
    const char* text;
    RegistryServerEnvelope want;
  };
  // The first row mixes forms: an array envelope holding an object server. The second uses arrays
  // at every level, nine elements for the server, two for the metadata, two for the official part
  // and three for the publisher part. In the last row two null parts still give a present, empty
  // metadata record, while the plain null in the first row gives none.
  const Case cases[] = {
      {R"([{"name":"n"},null])", {kNamed, std::nullopt}},
      {R"([["n",null,"d",null,null,null,null,null,null],[["p",null],[["c"],null,"a"]]])",
       {RegistryServer{"n", {}, "d", {}, {}, {}, {}, {}, {}},
        RegistryServerMeta{RegistryOfficialMeta{"p", {}}, RegistryPublisherMeta{std::vector<std::string>{"c"}, {}, "a"}}}},
      {R"([{"name":"n"},[null,null]])", {kNamed, RegistryServerMeta{}}},
  };
  for (const Case& c : cases) EXPECT_EQ(record(c.text, read_registry_server_envelope), c.want) << c.text;
  EXPECT_EQ(record(R"(["c"])", read_registry_response_metadata), RegistryResponseMetadata{"c"});
  EXPECT_EQ(record(R"([null])", read_registry_response_metadata), RegistryResponseMetadata{});
}

// Three outcomes must stay apart: no metadata at all, metadata with no known part, and metadata
// with a part whose own members are all empty.
TEST(RegistryRecords, MetadataPresenceFollowsTheKeys) {
  struct Case {
    std::string text;
    std::optional<RegistryServerMeta> want;
  };
  // A null part equals an absent one, but an empty object makes the part present. The misspelled
  // keys hold values of the wrong type in places, such as 5 or "x", so a reader that matched them
  // loosely would fail instead of skipping.
  const Case cases[] = {
      {R"({"server":{"name":"n"}})", std::nullopt},
      {R"({"server":{"name":"n"},"_meta":null})", std::nullopt},
      {R"({"_meta":{},"server":{"name":"n"}})", RegistryServerMeta{}},
      {R"({"server":{"name":"n"},"_meta":{"OFF":{}}})", RegistryServerMeta{RegistryOfficialMeta{}, std::nullopt}},
      {R"({"server":{"name":"n"},"_meta":{"OFF":null,"PUB":{}}})", RegistryServerMeta{std::nullopt, RegistryPublisherMeta{}}},
      // A key that differs in any character, letter case included, names no part and is skipped
      // whatever its value.
      {R"({"server":{"name":"n"},"_meta":{"io.modelcontextprotocol.registry/Official":{"publishedAt":"p"}}})", RegistryServerMeta{}},
      {R"({"server":{"name":"n"},"_meta":{"io.modelcontextprotocol.registry/officials":{"publishedAt":"p"}}})", RegistryServerMeta{}},
      {R"({"server":{"name":"n"},"_meta":{"io.modelcontextprotocol.registry/officia":5}})", RegistryServerMeta{}},
      {R"({"server":{"name":"n"},"_meta":{"io.modelcontextprotocol.registry/publisher_provided":"x"}})", RegistryServerMeta{}},
      {R"({"server":{"name":"n"},"_meta":{" OFF":[]}})", RegistryServerMeta{}},
      // An escaped key is compared after its escapes are decoded.
      {R"({"server":{"name":"n"},"_meta":{"io.modelcontextprotocol.registry\/official":{"updatedAt":"u"}}})",
       RegistryServerMeta{RegistryOfficialMeta{{}, "u"}, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Expansion happens here, once per row, so the failure message shows the text that was really
    // read. The row with a space before OFF becomes a key with a leading space, which must not
    // match.
    const std::string text = meta_text(c.text);
    EXPECT_EQ(record(text, read_registry_server_envelope), (RegistryServerEnvelope{kNamed, c.want})) << text;
  }
}

TEST(RegistryRecords, PartsAndPageMetadataReadTheirMembers) {
  // Members may come in any order, and an unknown member is skipped along with everything nested
  // in it.
  EXPECT_EQ(record(R"({"x":{"deep":[1,{"y":null}]},"updatedAt":"u","status":"deleted","publishedAt":"p","isLatest":false})",
                   read_registry_official_meta),
            (RegistryOfficialMeta{"p", "u"}));
  EXPECT_EQ(record(R"({"publishedAt":null})", read_registry_official_meta), RegistryOfficialMeta{});

  // The next two checks separate an empty list from a null one: the first gives an empty vector,
  // the second no vector.
  EXPECT_EQ(record(R"({"keywords":[]})", read_registry_publisher_meta).keywords, std::vector<std::string>{});
  EXPECT_EQ(record(R"({"keywords":null})", read_registry_publisher_meta).keywords, std::nullopt);
  // String escapes are decoded inside lists, so the second keyword is the three characters b,
  // quote and c.
  EXPECT_EQ(record(R"({"keywords":["a","b\"c"],"categories":["x"]})", read_registry_publisher_meta),
            (RegistryPublisherMeta{std::vector<std::string>{"x"}, std::vector<std::string>{"a", "b\"c"}, std::nullopt}));

  // Only the exact spelling nextCursor is a member. The snake case and capitalised forms count as
  // unknown and leave the cursor empty without an error.
  for (const char* text : {"{}", R"({"nextCursor":null})", R"({"next_cursor":"c"})", R"({"NextCursor":"c"})"})
    EXPECT_EQ(record(text, read_registry_response_metadata), RegistryResponseMetadata{}) << text;
  EXPECT_EQ(record(R"({"nextCursor":"abc=="})", read_registry_response_metadata), RegistryResponseMetadata{"abc=="});
}

TEST(RegistryRecords, FailuresCarryTheReaderTextAndPosition) {
  using Reader = std::function<std::string(std::string_view)>;
  const Reader envelope = [](std::string_view t) { return outcome(t, read_registry_server_envelope); };
  const Reader meta = [](std::string_view t) { return outcome(t, read_registry_server_meta); };
  const Reader official = [](std::string_view t) { return outcome(t, read_registry_official_meta); };
  const Reader publisher = [](std::string_view t) { return outcome(t, read_registry_publisher_meta); };
  const Reader page = [](std::string_view t) { return outcome(t, read_registry_response_metadata); };
  struct Case {
    const Reader* read;
    // A std::string rather than a pointer, because rows built by meta_text are temporaries that
    // the table must own.
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      // Envelope.
      {&envelope, R"({"_meta":{}})", "missing field `server` at line 1 column 12"},
      {&envelope, R"({"server":null})", "invalid type: null, expected struct RegistryServer at line 1 column 14"},
      {&envelope, R"({"server":"n"})", "invalid type: string \"n\", expected struct RegistryServer at line 1 column 13"},
      {&envelope, R"({"server":{"title":"t"}})", "missing field `name` at line 1 column 23"},
      {&envelope, "{\n  \"server\": {\"name\": 1}\n}", "invalid type: integer `1`, expected a string at line 2 column 22"},
      {&envelope, R"({"server":{"name":"n"},"server":{"name":"n"}})", "duplicate field `server` at line 1 column 31"},
      {&envelope, R"({"server":{"name":"n"},"_meta":[]})", "invalid length 0, expected struct RegistryServerMeta with 2 elements at line 1 column 33"},
      {&envelope, R"({"server":{"name":"n"},"_meta":"x"})", "invalid type: string \"x\", expected struct RegistryServerMeta at line 1 column 34"},
      {&envelope, R"([{"name":"n"}])", "invalid length 1, expected struct RegistryServerEnvelope with 2 elements at line 1 column 14"},
      {&envelope, R"([{"name":"n"},null,null])", "trailing characters at line 1 column 20"},
      {&envelope, R"([{"name":"n"},null,])", "trailing comma at line 1 column 20"},
      {&envelope, "5", "invalid type: integer `5`, expected struct RegistryServerEnvelope at line 1 column 1"},
      {&envelope, "[]", "invalid length 0, expected struct RegistryServerEnvelope with 2 elements at line 1 column 2"},
      {&envelope, R"({"server":{"name":"n"})", "EOF while parsing an object at line 1 column 22"},
      // A nested record's error reaches the caller unchanged.
      {&envelope, meta_text(R"({"server":{"name":"n"},"_meta":{"PUB":{"keywords":"k"}}})"),
       "invalid type: string \"k\", expected a sequence at line 1 column 101"},
      {&envelope, meta_text(R"({"server":{"name":"n"},"_meta":{"OFF":{"publishedAt":1.5}}})"),
       "invalid type: floating point `1.5`, expected a string at line 1 column 94"},
      // Server metadata.
      {&meta, meta_text(R"({"OFF":{},"OFF":{}})"), "duplicate field `io.modelcontextprotocol.registry/official` at line 1 column 91"},
      {&meta, meta_text(R"({"PUB":5})"), "invalid type: integer `5`, expected struct RegistryPublisherMeta at line 1 column 56"},
      {&meta, "[null]", "invalid length 1, expected struct RegistryServerMeta with 2 elements at line 1 column 6"},
      // Official part.
      {&official, R"({"updatedAt":true})", "invalid type: boolean `true`, expected a string at line 1 column 17"},
      {&official, "[null,null,null]", "trailing characters at line 1 column 12"},
      {&official, "null", "invalid type: null, expected struct RegistryOfficialMeta at line 1 column 4"},
      // Publisher part.
      {&publisher, R"({"keywords":["a",null]})", "invalid type: null, expected a string at line 1 column 21"},
      {&publisher, R"({"keywords":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 15"},
      {&publisher, R"({"categories":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {&publisher, R"({"categories":[["a"]]})", "invalid type: sequence, expected a string at line 1 column 15"},
      {&publisher, R"({"author":null,"author":"a"})", "duplicate field `author` at line 1 column 23"},
      {&publisher, "[null,null]", "invalid length 2, expected struct RegistryPublisherMeta with 3 elements at line 1 column 11"},
      // Page metadata.
      {&page, R"({"nextCursor":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {&page, R"({"nextCursor":"a","nextCursor":"a"})", "duplicate field `nextCursor` at line 1 column 30"},
      {&page, "[]", "invalid length 0, expected struct RegistryResponseMetadata with 1 element at line 1 column 2"},
      {&page, R"(["a","b"])", "trailing characters at line 1 column 6"},
      {&page, R"({"nextCursor":"a"} x)", "trailing characters at line 1 column 20"},
  };
  for (const Case& c : cases) EXPECT_EQ((*c.read)(c.text), c.error) << c.text;
}

}  // namespace core_records_test
