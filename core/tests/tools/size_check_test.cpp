// Payload size checks: thresholds, the KB and MB texts, field paths, log events, and the size
// measured without writing the text.
#include <gtest/gtest.h>

#include <random>

#include "../events/support/log_capture.hpp"
#include "core/tools/size_check.hpp"
#include "tools_support.hpp"

namespace core_tools_test {

namespace {

using namespace kivo::tools::validation;
using events_test::LogCapture;
using kivo::mcp_server::Json;
using Kind = SizeVerdict::Kind;

TEST(SizeCheck, FieldThresholdsAndTexts) {
  auto& log = LogCapture::instance();
  size_t mark = log.mark();
  EXPECT_EQ(check_field("blocks", 102400), SizeVerdict::ok());
  EXPECT_EQ(log.since(mark), "");

  mark = log.mark();
  EXPECT_EQ(check_field("blocks", 102401), SizeVerdict::ok());
  EXPECT_NE(log.since(mark).find("Large payload in field 'blocks': 100.0KB"), std::string::npos);

  EXPECT_EQ(check_field("blocks", 1048576), SizeVerdict::ok());
  EXPECT_EQ(check_field("blocks", 1048577),
            (SizeVerdict{Kind::Warning, "Field 'blocks' is unusually large (1.0MB). Consider using content references for large data."}));
  EXPECT_EQ(check_field("blocks", 10485760).kind, Kind::Warning);
  EXPECT_EQ(check_field("blocks", 10485761),
            (SizeVerdict{Kind::Error,
                         "Field 'blocks' is too large (10.0MB). Maximum allowed is 10MB. Use content references (kivo://content/...) for "
                         "binary data."}));
}

TEST(SizeCheck, JsonTotalsAndFieldPaths) {
  // A 2 MB string at a[3] draws its own warning, named by its path.
  Json v = Json::object();
  v["a"] = Json::array({1, "x", nullptr, std::string(2 * 1048576, 'y')});
  EXPECT_EQ(check_json(v), (SizeVerdict{Kind::Warning, "Field 'a[3]' is unusually large (2.0MB). Consider using content references for large data."}));
  EXPECT_EQ(check_json_fields(v, "data")->message,
            "Field 'data.a[3]' is unusually large (2.0MB). Consider using content references for large data.");
  Json top = Json::array({Json::object({{"k", std::string(1048577, 'z')}})});
  EXPECT_EQ(check_json_fields(top, "")->message, "Field '[0].k' is unusually large (1.0MB). Consider using content references for large data.");

  // 11 MB of small strings: the total refuses it.
  Json many = Json::array();
  for (int i = 0; i < 11 * 1024; ++i) many.push_back(std::string(1024, 'a'));
  const SizeVerdict big = check_json(many);
  EXPECT_EQ(big.kind, Kind::Error);
  EXPECT_EQ(big.message, fmt::format("Total payload is too large ({:.1f}MB). Maximum allowed is 10MB.", many.dump().size() / 1048576.0));

  // 2 MB of 50 KB strings: no single one warns, the total does.
  Json medium = Json::array();
  for (int i = 0; i < 41; ++i) medium.push_back(std::string(50 * 1024, 'b'));
  EXPECT_EQ(check_json(medium).kind, Kind::Warning);
  EXPECT_EQ(check_json(medium).message,
            fmt::format("Payload is unusually large ({:.1f}MB). Consider using content references for large data.",
                        medium.dump().size() / 1048576.0));

  // Past 100 KB in total: a log event, no verdict; each large string logs on its own too.
  auto& log = LogCapture::instance();
  const size_t mark = log.mark();
  Json two = Json::object({{"p", std::string(102401, 'c')}, {"q", std::string(102401, 'd')}});
  EXPECT_EQ(check_json(two), SizeVerdict::ok());
  const std::string logged = log.since(mark);
  EXPECT_NE(logged.find("Large payload in field 'p': 100.0KB"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Large payload in field 'q': 100.0KB"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Large JSON payload: 200.0KB"), std::string::npos) << logged;
}

TEST(SizeCheck, MeasuredSizeEqualsTheCompactText) {
  std::mt19937 rng(7);
  auto random_value = [&](auto& self, int depth) -> Json {
    switch (rng() % (depth > 3 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      case 2: return static_cast<int64_t>(rng()) - 2000000000;
      case 3: return std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 60));
      case 4: {
        static const char* const pieces[] = {"a", "\"", "\\", "\n", "\t", "\x01", "\x1f", " ", "\xC3\xA9", "/", "\x7f", "\xE2\x82\xAC"};
        std::string s;
        for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i) s += pieces[rng() % std::size(pieces)];
        return s;
      }
      case 5: {
        Json a = Json::array();
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) a.push_back(self(self, depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) o["k\"" + std::to_string(i)] = self(self, depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    const Json v = random_value(random_value, 0);
    EXPECT_EQ(compact_json_size(v), kivo::mcp_server::to_compact_text(v).size()) << v.dump();
  }
  EXPECT_EQ(compact_json_size(Json(18446744073709551615ull)), 20u);
  EXPECT_EQ(compact_json_size(Json(std::nan(""))), 4u);
}

class SizeInTools : public tools_test::GraphFixture {};

TEST_F(SizeInTools, ErrorComesBeforeLockAndMapFailures) {
  // A string past 10 MB makes the whole past 10 MB too: the total's text is the one reported.
  const std::string refused = "Total payload is too large (10.0MB). Maximum allowed is 10MB.";
  // data that is no object and too big: the size text wins over the map text...
  Json args = {{"entity_type", "action"}, {"data", Json::array({std::string(10485761, 'x')})}};
  EXPECT_EQ(fails("kivo_create", args.dump()), refused);
  // ... and over a poisoned lock.
  poison();
  args = {{"entity_type", "action"}, {"id", "a"}, {"data", {{"description", std::string(10485761, 'x')}}}};
  EXPECT_EQ(fails("kivo_update", args.dump()), refused);
  EXPECT_EQ(fails("kivo_update", R"({"entity_type": "action", "id": "a", "data": {"name": "small"}})"), "Database lock error");
  EXPECT_EQ(events(), 0);
}

TEST_F(SizeInTools, WarningLetsTheCallGoOn) {
  Json args = {{"entity_type", "concept"}, {"data", {{"id", "big"}, {"name", "Big"}, {"description", std::string(1048577, 'w')}}}};
  auto r = structured("kivo_create", args.dump());
  EXPECT_EQ(r["id"], "big");
  EXPECT_EQ(events(), 1);
}

}  // namespace

}  // namespace core_tools_test
