// The call shapes of the facade against scripted answers of the stand-in core: what each shape
// returns, prints and carries as its error for each kind of answer, and that every string comes
// back to the core exactly once.
#include <functional>
#include <future>
#include <thread>
#include <limits>

#include "Services/Glue/Core/Snapshots.h"
#include "Services/Glue/Core/Tunnel.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;

// What a call gave: its value after value_or(failure value), as text, and the carried failure.
struct Outcome {
  std::string value;
  bool failed = false;
  std::optional<std::string> error;
  FailureKind kind = FailureKind::Call;
};

template <class T, class Show>
Outcome outcome_of(const Result<T>& r, const T& failure_value, Show&& show) {
  Outcome o{show(r.value_or(failure_value)), !r.has_value(), {}, FailureKind::Call};
  if (!r) {
    o.error = r.error().error;
    o.kind = r.error().kind;
  }
  return o;
}

std::string show_snapshots(const std::vector<SnapshotInfo>& list) {
  std::string out = "list:";
  for (const auto& s : list) out += " " + s.filename + "/" + std::to_string(s.size_bytes);
  return out;
}

const std::map<std::string, std::function<Outcome()>>& shapes() {
  static const std::map<std::string, std::function<Outcome()>> table = {
      {"list",
       [] {
         return outcome_of(jsonListCall<SnapshotInfo>("glue_list_snapshots", "snapshots", [] { return glue_list_snapshots(); }),
                           std::vector<SnapshotInfo>{}, show_snapshots);
       }},
      {"record",
       [] {
         return outcome_of(
             jsonCall<AutoSnapshotResult>("glue_auto_snapshot", "auto-snapshot result", [] { return glue_auto_snapshot(); }),
             AutoSnapshotResult{false, -1},
             [](const AutoSnapshotResult& r) { return "created=" + std::to_string(r.created) + " pruned=" + std::to_string(r.pruned); });
       }},
      {"lookup",
       [] {
         return outcome_of(jsonLookupCall<TunnelConfig>("glue_tunnel_get_config", "tunnel config",
                                                        [] { return glue_tunnel_get_config(); }),
                           std::optional<TunnelConfig>{},
                           [](const std::optional<TunnelConfig>& c) { return c ? "user " + c->username : std::string("nil"); });
       }},
      {"status",
       [] {
         return outcome_of(statusCall("glue_tunnel_clear_config", Logging::Logged, [] { return glue_tunnel_clear_config(); }),
                           false, [](bool b) { return std::string(b ? "true" : "false"); });
       }},
      {"flag",
       [] {
         return outcome_of(flagCall("glue_is_first_run", Logging::Logged, [] { return glue_is_first_run("/data"); }), false,
                           [](bool b) { return std::string(b ? "true" : "false"); });
       }},
      {"text",
       [] {
         return outcome_of(textCall("glue_create_snapshot", [] { return glue_create_snapshot(); }), std::string("nil"),
                           [](const std::string& s) { return s; });
       }},
  };
  return table;
}

// The C function each shape calls.
const std::map<std::string, std::string> kFunction = {
    {"list", "glue_list_snapshots"},       {"record", "glue_auto_snapshot"}, {"lookup", "glue_tunnel_get_config"},
    {"status", "glue_tunnel_clear_config"}, {"flag", "glue_is_first_run"},    {"text", "glue_create_snapshot"}};

struct Row {
  std::string shape;
  std::string situation;
  glue_fake::Answer answer;
  std::optional<std::string> stale;  // a last error left on the thread by an earlier failure
  std::string value;                 // after value_or(failure value)
  std::vector<std::string> lines;    // a line ending in "..." is matched as a prefix
  bool failed;
  std::optional<std::string> error;  // the carried error
};

glue_fake::Answer text(std::optional<std::string> t, std::optional<std::string> error = {}) {
  glue_fake::Answer a;
  a.text = std::move(t);
  a.error = std::move(error);
  return a;
}
glue_fake::Answer code(int32_t c, std::optional<std::string> error = {}) {
  glue_fake::Answer a;
  a.code = c;
  a.flag = c == 0;
  a.error = std::move(error);
  return a;
}

const char* kSnapshot = R"({"path":"/s/a.kivo","filename":"a.kivo","timestamp":"a","size_bytes":7,"extra":[1]})";
const char* kConfig = R"({"username":"u","tunnel_token":"t","local_port":80,"metrics_port":81,"enabled":true,"created_at":"x"})";

std::vector<Row> rows() {
  const std::string gs = "[GlueService] ";
  return {
      // success
      {"list", "success", text(std::string("[") + kSnapshot + "]"), {}, "list: a.kivo/7", {}, false, {}},
      {"record", "success", text(R"({"created":true,"pruned":2})"), {}, "created=1 pruned=2", {}, false, {}},
      {"lookup", "success", text(kConfig), {}, "user u", {}, false, {}},
      {"status", "success", code(0), {}, "true", {}, false, {}},
      {"flag", "success", code(0), {}, "true", {}, false, {}},
      {"text", "success", text("/s/a.kivo"), {}, "/s/a.kivo", {}, false, {}},
      // NULL (or a failing code) with an error
      {"list", "null with error", text({}, "E1"), {}, "list:", {gs + "glue_list_snapshots failed: E1"}, true, "E1"},
      {"record", "null with error", text({}, "E1"), {}, "created=0 pruned=-1", {gs + "glue_auto_snapshot failed: E1"}, true, "E1"},
      {"lookup", "null with error", text({}, "E1"), {}, "nil", {gs + "glue_tunnel_get_config failed: E1"}, true, "E1"},
      {"status", "null with error", code(3, "E1"), {}, "false", {gs + "glue_tunnel_clear_config failed: E1"}, true, "E1"},
      {"flag", "null with error", code(1, "E1"), {}, "false", {gs + "glue_is_first_run failed: E1"}, true, "E1"},
      {"text", "null with error", text({}, "E1"), {}, "nil", {}, true, "E1"},
      // NULL on a thread where nothing ever failed
      {"list", "null without error", text({}), {}, "list:", {gs + "glue_list_snapshots failed: unknown error"}, true, {}},
      {"record", "null without error", text({}), {}, "created=0 pruned=-1", {gs + "glue_auto_snapshot failed: unknown error"}, true, {}},
      {"lookup", "null without error", text({}), {}, "nil", {}, false, {}},  // not found
      {"status", "null without error", code(5), {}, "false", {gs + "glue_tunnel_clear_config failed: unknown error"}, true, {}},
      {"flag", "null without error", code(1), {}, "false", {gs + "glue_is_first_run failed: unknown error"}, true, {}},
      {"text", "null without error", text({}), {}, "nil", {}, true, {}},
      // NULL after an earlier failure on the same thread: the older text is all the core left
      {"list", "stale error", text({}), "old", "list:", {gs + "glue_list_snapshots failed: old"}, true, "old"},
      {"record", "stale error", text({}), "old", "created=0 pruned=-1", {gs + "glue_auto_snapshot failed: old"}, true, "old"},
      // ... except where NULL may mean "not found": the error is cleared before the call
      {"lookup", "stale error", text({}), "old", "nil", {}, false, {}},
      {"status", "stale error", code(5), "old", "false", {gs + "glue_tunnel_clear_config failed: old"}, true, "old"},
      {"flag", "stale error", code(1), "old", "false", {gs + "glue_is_first_run failed: old"}, true, "old"},
      {"text", "stale error", text({}), "old", "nil", {}, true, "old"},
      // "[]"
      {"list", "empty list", text("[]"), {}, "list:", {}, false, {}},
      {"record", "empty list", text("[]"), {}, "created=0 pruned=-1",
       {gs + "Failed to decode auto-snapshot result: invalid type: sequence, expected struct AutoSnapshotResult..."}, true,
       "invalid type: sequence, expected struct AutoSnapshotResult at line 1 column 0"},
      {"lookup", "empty list", text("[]"), {}, "nil", {gs + "Failed to decode tunnel config: invalid type: sequence..."}, true,
       "invalid type: sequence, expected struct TunnelConfig at line 1 column 0"},
      {"text", "empty list", text("[]"), {}, "[]", {}, false, {}},
      // an element or member that does not read
      {"list", "undecodable element", text(std::string("[") + kSnapshot + R"(,{"path":"/b","filename":"b.kivo","timestamp":"b"}])"),
       {}, "list:", {gs + "Failed to decode snapshots: missing field `size_bytes`..."}, true, {}},
      {"record", "undecodable element", text(R"({"created":true,"pruned":1.5})"), {}, "created=0 pruned=-1",
       {gs + "Failed to decode auto-snapshot result: invalid type: floating point `1.5`, expected i64..."}, true, {}},
      {"lookup", "undecodable element", text(R"({"username":"u","tunnel_token":"t","local_port":"80","metrics_port":81,"enabled":true})"),
       {}, "nil", {gs + "Failed to decode tunnel config: invalid type: string \"80\", expected i32..."}, true, {}},
      {"list", "record in array form", text(R"([["/s/a.kivo","a.kivo","a",7]])"), {}, "list:",
       {gs + "Failed to decode snapshots: invalid type: sequence, expected struct SnapshotInfo at line 1 column 1"}, true,
       "invalid type: sequence, expected struct SnapshotInfo at line 1 column 1"},
  };
}

bool line_matches(const std::string& want, const std::string& got) {
  if (want.size() >= 3 && want.ends_with("...")) return got.starts_with(want.substr(0, want.size() - 3));
  return want == got;
}

class CallShapes : public FacadeTest {};

TEST_F(CallShapes, EachShapeGivesItsValueLineAndErrorForEachAnswer) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.shape + " / " + row.situation);
    glue_fake::script(kFunction.at(row.shape), row.answer);
    Outcome got;
    on_fresh_thread([&] {
      if (row.stale) glue_fake::set_last_error(row.stale);
      got = shapes().at(row.shape)();
    });
    EXPECT_EQ(got.value, row.value);
    EXPECT_EQ(got.failed, row.failed);
    if (row.error || row.situation != "undecodable element") {
      EXPECT_EQ(got.error, row.error);
    }
    if (row.failed && row.situation.find("element") != std::string::npos) {
      EXPECT_EQ(got.kind, FailureKind::Decode);
    }
    const std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), row.lines.size()) << (lines.empty() ? "" : lines.front());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(line_matches(row.lines[i], lines[i])) << lines[i];
    EXPECT_EQ(glue_fake::live_strings(), 0u);
  }
  EXPECT_GT(glue_fake::strings_handed_out(), 20u);
}

TEST_F(CallShapes, LastErrorReadsTwiceTheSameAndClears) {
  on_fresh_thread([] {
    EXPECT_EQ(getLastError(), std::nullopt);
    glue_fake::set_last_error("boom");
    EXPECT_EQ(getLastError(), "boom");
    EXPECT_EQ(getLastError(), "boom");
    clearLastError();
    EXPECT_EQ(getLastError(), std::nullopt);
  });
}

TEST_F(CallShapes, AFailureCarriesTheErrorOfItsOwnThread) {
  // Another thread fails meanwhile; the carried error stays this call's.
  glue_fake::script("glue_list_snapshots", text({}, "mine"));
  Result<std::vector<SnapshotInfo>> mine;
  on_fresh_thread([&] {
    mine = listSnapshots();
    on_fresh_thread([] { glue_fake::set_last_error("theirs"); });
  });
  ASSERT_FALSE(mine.has_value());
  EXPECT_EQ(mine.error().text(), "mine");
  take_lines();
}

TEST_F(CallShapes, OptionalTextsCrossAsNullOrTheirText) {
  std::vector<std::optional<std::string>> seen;
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("/data")}) {
    withOptionalCString(value, [&](const char* p) {
      seen.push_back(p ? std::optional<std::string>(p) : std::nullopt);
      return glue_is_first_run(p);
    });
  }
  const auto calls = glue_fake::calls_of("glue_is_first_run");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args[0], std::nullopt);
  EXPECT_EQ(calls[1].args[0], std::optional<std::string>(""));
  EXPECT_EQ(calls[2].args[0], std::optional<std::string>("/data"));
}

TEST_F(CallShapes, InitializedIsTheCoresAnswer) {
  EXPECT_FALSE(isInitialized());
  glue_fake::set_initialized(true);
  EXPECT_TRUE(isInitialized());
}

TEST_F(CallShapes, OwnersReleaseOnceWhateverHappens) {
  {
    CoreString a(glue_create_snapshot());  // NULL: nothing to release
    glue_fake::script("glue_create_snapshot", text("x"));
    CoreString b(glue_create_snapshot());
    CoreString c(std::move(b));
    CoreString d;
    d = std::move(c);
    d = std::move(d);
    EXPECT_EQ(d.view(), "x");
    EXPECT_FALSE(b);
    EXPECT_EQ(glue_fake::live_strings(), 1u);
  }
  EXPECT_EQ(glue_fake::live_strings(), 0u);
}

TEST(Records, IntegersRefuseFractionsTextAndOutOfRange) {
  struct Case {
    const char* json;
    bool reads;
  };
  const Case cases[] = {
      {R"({"created":false,"pruned":3})", true},
      {R"({"created":false,"pruned":-3})", true},
      {R"({"created":false,"pruned":3.0})", false},
      {R"({"created":false,"pruned":"3"})", false},
      {R"({"created":"true","pruned":3})", false},
      {R"({"created":false})", false},
      {R"({"created":false,"pruned":1,"pruned":2})", false},
      {R"([false,3])", false},
      {R"({"created":false,"pruned":1} x)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeRecord<AutoSnapshotResult>(c.json).has_value(), c.reads) << c.json;
  EXPECT_FALSE(decodeRecord<SnapshotInfo>(R"({"path":"p","filename":"f","timestamp":"t","size_bytes":-1})").has_value());
  auto status = decodeRecord<TunnelStatus>(R"({"state":"connected","local_port":null,"other":{}})");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, "connected");
  EXPECT_EQ(status->localPort, std::nullopt);
  EXPECT_EQ(status->username, std::nullopt);
}

TEST(Records, EncodingRefusesNonFiniteNumbersAndBrokenText) {
  EXPECT_EQ(JsonObjectWriter().add("a", 1.5).add("b", std::string_view("x")).add("c", std::optional<int64_t>()).finish(),
            std::optional<std::string>(R"({"a":1.5,"b":"x"})"));
  EXPECT_EQ(JsonObjectWriter().add("a", std::numeric_limits<double>::quiet_NaN()).finish(), std::nullopt);
  EXPECT_EQ(JsonObjectWriter().add("a", std::numeric_limits<double>::infinity()).finish(), std::nullopt);
  EXPECT_EQ(JsonObjectWriter().add("a", std::string_view("\xff")).finish(), std::nullopt);
}

}  // namespace

TEST_F(CallShapes, AResetOfTheStandInForgetsTheErrorsEveryThreadKept) {
  // A pool thread outlives the case that left an error on it; the next case must not read it.
  std::promise<void> kept, resetDone;
  std::optional<std::string> before, after;
  std::thread pool([&] {
    glue_fake::set_last_error("from the last case");
    before = getLastError();
    kept.set_value();
    resetDone.get_future().wait();
    after = getLastError();
  });
  kept.get_future().wait();
  glue_fake::reset();
  resetDone.set_value();
  pool.join();
  EXPECT_EQ(before, "from the last case");
  EXPECT_EQ(after, std::nullopt);
}
