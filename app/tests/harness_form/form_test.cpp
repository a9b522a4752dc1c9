// The agent harness settings form: grouping and order, row kinds, value readers, kinds kept on
// write, the allow-list, delayed text writes on a manual clock, flush on leave, stale loads.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <mutex>

#include "Widgets/Roster/AgentDetail/HarnessSettingsForm.h"
#include "event_wait.hpp"

namespace {

using namespace kivo::harness_form;

// Checks the settings form in two layers: first the plain functions that group rows, read values
// and encode writes, then HarnessSettingsForm over scripted core calls. Script hands out schema,
// values and notes and records loads and writes as text, while ManualClock replaces the delay
// timer, so time moves only when a test advances it. The form calls Script from other threads, so
// its data sits behind a mutex and tests settle the form before checking what was written.
Setting setting(std::string key, int64_t position, std::optional<std::string> section = std::nullopt,
                std::string type = "string", std::optional<std::string> def = std::nullopt) {
  Setting s;
  s.id = key;
  s.key = key;
  s.label = key;
  s.position = position;
  s.section = std::move(section);
  s.settingType = std::move(type);
  s.defaultValue = std::move(def);
  return s;
}

// Flattens each group to one string such as "General:a,b", so a single comparison covers group
// names, group order and row order.
QStringList order(const std::vector<Group>& groups) {
  QStringList out;
  for (const Group& g : groups) {
    QStringList keys;
    for (const Setting& s : g.settings) keys << QString::fromStdString(s.key);
    out << g.name + ":" + keys.join(",");
  }
  return out;
}

TEST(HarnessForm, GroupingAndOrder) {
  // A section of blanks counts as no section, so both rows land in General, sorted by position: a
  // at 1, b at 2.
  EXPECT_EQ(order(groupSettings({setting("b", 2), setting("a", 1, std::string("   "))})), QStringList{"General:a,b"});
  // Section names are trimmed, so " B " is shown as B.
  EXPECT_EQ(order(groupSettings({setting("a5", 5, std::string("A")), setting("b3", 3, std::string(" B ")),
                                 setting("a1", 1, std::string("A"))})),
            (QStringList{"A:a1,a5", "B:b3"}));
  // Both groups start at position 1, so the name decides, ignoring case; a case-sensitive order
  // would put Gamma first.
  EXPECT_EQ(order(groupSettings({setting("g", 1, std::string("Gamma")), setting("b", 1, std::string("beta"))})),
            (QStringList{"beta:b", "Gamma:g"}));
  // Rows at the same position sort by key with case counted, so Zeta comes before alpha, unlike
  // the group names above.
  EXPECT_EQ(order(groupSettings({setting("alpha", 1), setting("Zeta", 1)})), QStringList{"General:Zeta,alpha"});
  // Names that differ only in case remain two groups.
  EXPECT_EQ(order(groupSettings({setting("x", 1, std::string("a")), setting("y", 2, std::string("A"))})),
            (QStringList{"a:x", "A:y"}));
}

TEST(HarnessForm, RowKinds) {
  const std::pair<const char*, const char*> cases[] = {{"ENUM", "enum"},       {"Boolean", "bool"},
                                                       {"bool", "bool"},       {"string_array", "string_array"},
                                                       {"", "string"},         {"number", "string"}};
  // Type names match in any letter case, and an empty or unknown type falls back to a plain text
  // row.
  for (const auto& [type, kind] : cases) EXPECT_EQ(rowKind(type), kind) << type;
}

TEST(HarnessForm, ValueReaders) {
  // Undefined stands for a key that the config file does not have.
  const QJsonValue none(QJsonValue::Undefined);
  const Setting plain = setting("k", 1);
  const Setting withDefault = setting("k", 1, std::nullopt, "bool", "1");
  EXPECT_TRUE(boolValue(plain, QJsonValue(" YES ")));
  EXPECT_FALSE(boolValue(plain, QJsonValue("no")));
  EXPECT_TRUE(boolValue(plain, QJsonValue(2)));
  EXPECT_TRUE(boolValue(withDefault, none));
  // An array cannot be read as a switch, so the default "1" decides, just as for a missing key.
  EXPECT_TRUE(boolValue(withDefault, QJsonValue(QJsonArray{})));
  EXPECT_FALSE(boolValue(plain, none));

  const Setting text = setting("t", 1, std::nullopt, "string", "fallback");
  EXPECT_EQ(stringValue(plain, QJsonValue(true)), "true");
  EXPECT_EQ(stringValue(plain, QJsonValue(4096)), "4096");
  EXPECT_EQ(stringValue(plain, QJsonValue(0.5)), "0.5");
  // The shortest text that reads back as the number, never its binary expansion.
  EXPECT_EQ(stringValue(plain, QJsonValue(0.7)), "0.7");
  EXPECT_EQ(stringValue(plain, QJsonValue(1e-7)), "1e-07");
  EXPECT_EQ(stringValue(text, none), "fallback");
  // An empty string in the file is a value of its own and does not fall back to the default.
  EXPECT_EQ(stringValue(text, QJsonValue("")), "");

  Setting menu = setting("m", 1, std::nullopt, "enum");
  menu.options = std::vector<std::map<std::string, std::string>>{{{"value", "v1"}, {"label", "Label One"}}};
  // With neither a value nor a default, the menu shows its first option.
  EXPECT_EQ(enumValue(menu, none), "v1");
  EXPECT_EQ(enumValue(menu, QJsonValue(3)), "3");
  // A menu reads true as "1", while a text row above reads it as "true".
  EXPECT_EQ(enumValue(menu, QJsonValue(true)), "1");
  // A number in the file chooses the option naming the same number, as the option spells it.
  Setting numbers = setting("n", 1, std::nullopt, "enum");
  numbers.options = std::vector<std::map<std::string, std::string>>{{{"value", "0.10"}}, {{"value", "0.7"}}};
  // 0.1 equals the option "0.10" as a number, so the option's spelling is returned; 0.3 below
  // equals no option and keeps its own text.
  EXPECT_EQ(enumValue(numbers, QJsonValue(0.1)), "0.10");
  EXPECT_EQ(enumValue(numbers, QJsonValue(0.7)), "0.7");
  EXPECT_EQ(enumValue(numbers, QJsonValue(0.3)), "0.3");

  const Setting list = setting("l", 1, std::nullopt, "string_array", R"(["d1","d2"])");
  // A string that holds a JSON array is parsed as the list; "word" does not parse as one, so the
  // default list is used.
  EXPECT_EQ(stringArrayValue(list, QJsonValue(R"(["a","b"])")), (QStringList{"a", "b"}));
  EXPECT_EQ(stringArrayValue(list, QJsonValue("word")), (QStringList{"d1", "d2"}));
  // A real array keeps its strings and drops the rest, here the number 1, without turning to the
  // default.
  EXPECT_EQ(stringArrayValue(list, QJsonValue(QJsonArray{1, "t"})), QStringList{"t"});
  EXPECT_EQ(stringArrayValue(setting("l", 1, std::nullopt, "string_array", "nope"), none), QStringList{});
}

TEST(HarnessForm, WritesKeepTheKindOfTheFileOrTheDefault) {
  const QJsonValue none(QJsonValue::Undefined);
  struct Case {
    // value is what the user entered and current what the file holds; the current value's kind
    // decides first, then the default's.
    QJsonValue value, current;
    std::optional<std::string> def;
    QString json;
  };
  // The text "4096" becomes a number over 1024 or with the default "8", but stays a string over
  // "1024" or with nothing to go by. "40x" is no number, so it is quoted even over 1024. A switch
  // follows the same rule: over "yes" it writes the string "true", over 1 it writes 0.
  const Case cases[] = {
      {"4096", 1024, std::nullopt, "4096"},
      {"40x", 1024, std::nullopt, "\"40x\""},
      {"4096", "1024", std::nullopt, "\"4096\""},
      {"4096", none, std::string("8"), "4096"},
      {"4096", none, std::nullopt, "\"4096\""},
      {"false", true, std::nullopt, "false"},
      {true, "yes", std::nullopt, "\"true\""},
      {false, 1, std::nullopt, "0"},
      {true, none, std::nullopt, "true"},
      {QJsonArray{"a", "b"}, none, std::nullopt, R"(["a","b"])"},
      {"say \"hi\"", none, std::nullopt, R"("say \"hi\"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeKeepingKind(c.value, c.current, c.def), c.json) << c.json.toStdString();
}

// Scripted core calls: schema and values per harness, writes recorded; a harness's load may wait
// at a gate.
struct Script {
  std::mutex m;
  std::map<std::string, std::vector<Setting>> schema;
  std::map<std::string, QJsonObject> values;
  std::map<std::string, std::vector<std::string>> notes;
  std::vector<std::string> writes;  // "id key json"
  // The gates are borrowed, so a test's gate must outlive the load that waits on it.
  std::map<std::string, kivo_test::Gate*> gates;
  std::vector<std::string> loads;

  // The calls capture this, so the script must outlive the form and any work the form has started.
  FormServices services() {
    return FormServices{[this](const std::string& id) {
                          kivo_test::Gate* gate = nullptr;
                          {
                            std::lock_guard l(m);
                            loads.push_back(id);
                            if (gates.contains(id)) gate = gates[id];
                          }
                          // The wait happens outside the lock. Held inside, it would block every
                          // other scripted call, and the second harness could never load while the
                          // first one waits.
                          if (gate) gate->wait();
                          std::lock_guard l(m);
                          return schema[id];
                        },
                        [this](const std::string& id) {
                          std::lock_guard l(m);
                          return values[id];
                        },
                        [this](const std::string& id, const std::string& key, const std::string& json) {
                          std::lock_guard l(m);
                          writes.push_back(id + " " + key + " " + json);
                          return true;
                        },
                        [this](const std::string& id) {
                          std::lock_guard l(m);
                          return notes[id];
                        }};
  }
  std::vector<std::string> takeWrites() {
    std::lock_guard l(m);
    // Takes the writes and leaves the list empty, so each check sees only what was written since
    // the last one.
    return std::exchange(writes, {});
  }
};

class ManualClock final : public DebounceClock {
 public:
  struct Entry {
    int64_t due;
    std::function<void()> fire;
  };
  // Starting a key again replaces its entry, which moves the due time and drops the earlier
  // callback.
  void start(const QString& key, int ms, std::function<void()> fire) override { (*entries)[key] = {now + ms, std::move(fire)}; }
  void cancel(const QString& key) override { entries->erase(key); }
  void advance(int ms) {
    now += ms;
    for (auto it = entries->begin(); it != entries->end();) {
      if (it->second.due <= now) {
        // The callback is moved out and its entry erased before it runs, so a callback that
        // cancels its own key finds nothing and the iterator stays valid.
        auto fire = std::move(it->second.fire);
        it = entries->erase(it);
        fire();
      } else {
        ++it;
      }
    }
  }
  int64_t now = 0;
  std::shared_ptr<std::map<QString, Entry>> entries = std::make_shared<std::map<QString, Entry>>();
};

class Form : public ::testing::Test {
 protected:
  void SetUp() override {
    auto clock = std::make_unique<ManualClock>();
    // The form takes ownership of the clock below, so this pointer is good only while form_ lives.
    clock_ = clock.get();
    script_.schema["codex"] = {setting("model", 1), setting("model_reasoning_effort", 2, std::nullopt, "enum"),
                               setting("hide_agent_reasoning", 3, std::nullopt, "bool"),
                               setting("mcp_servers.x.command", 4)};
    script_.values["codex"] = QJsonObject{{"model", "gpt"}, {"hide_agent_reasoning", 0}};
    form_ = std::make_unique<HarnessSettingsForm>(script_.services(), std::move(clock));
  }
  void settle() { ASSERT_TRUE(kivo_test::waitFor([&] { return form_->pendingWork() == 0; })); }
  void open(const QString& id) {
    form_->setHarnessId(id);
    settle();
  }
  // Declared before form_ and so destroyed after it, which keeps the script alive while the form's
  // destructor writes pending text.
  Script script_;
  ManualClock* clock_ = nullptr;
  std::unique_ptr<HarnessSettingsForm> form_;
};

TEST_F(Form, RowsAndTheAllowList) {
  EXPECT_TRUE(form_->isEmpty());
  open("codex");
  const QVariantList groups = form_->groups();
  ASSERT_EQ(groups.size(), 1);
  const QVariantList rows = groups[0].toMap()["rows"].toList();
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0].toMap()["value"].toString(), "gpt");
  EXPECT_EQ(rows[2].toMap()["kind"].toString(), "bool");
  EXPECT_FALSE(rows[2].toMap()["value"].toBool());
  EXPECT_TRUE(rows[2].toMap()["editable"].toBool());
  // A key off the allow-list is still listed, but its row is marked as not editable.
  EXPECT_FALSE(rows[3].toMap()["editable"].toBool());
  // A key off the list is never written; a switch over a number keeps the number.
  form_->setSwitch("mcp_servers.x.command", true);
  form_->editText("mcp_servers.x.command", "rm -rf ~");
  // Flushing forces out any waiting text, so the refused edit cannot merely be hidden behind the
  // delay.
  form_->flush();
  form_->setSwitch("hide_agent_reasoning", true);
  settle();
  EXPECT_EQ(script_.takeWrites(), std::vector<std::string>{"codex hide_agent_reasoning 1"});
}

// What beats the settings the tab writes is said in the tab, for its harness only.
TEST_F(Form, TheNotesOfWhatBeatsTheSettingsAreShownWithThem) {
  script_.schema["zeroclaw"] = {setting("providers.models.anthropic.default.model", 1)};
  script_.notes["zeroclaw"] = {"ZEROCLAW_providers__models__anthropic__default__model is set in Kivo's environment (to \"x\")",
                               "Another line"};
  open("zeroclaw");
  EXPECT_EQ(form_->notes(), QStringLiteral("ZEROCLAW_providers__models__anthropic__default__model is set in Kivo's environment "
                                           "(to \"x\")\nAnother line"));
  // Switching harness replaces the notes; codex has none, so the earlier lines must be gone.
  open("codex");
  EXPECT_EQ(form_->notes(), QString());
}

TEST_F(Form, TextWritesAfterTheLastChangeAndOnLeave) {
  open("codex");
  form_->editText("model", "g");
  clock_->advance(300);
  form_->editText("model", "gp");
  // 600 ms after the first edit but only 300 after the second, nothing is written. At 800 ms, 500
  // after the second, "gp" goes out alone, so each edit restarts the delay.
  clock_->advance(300);
  settle();
  EXPECT_TRUE(script_.takeWrites().empty());
  clock_->advance(200);
  settle();
  EXPECT_EQ(script_.takeWrites(), std::vector<std::string>{R"(codex model "gp")"});
  // Leaving within the delay writes the pending text at once, once.
  form_->editText("model", "gpt-5");
  form_->flush();
  // Moving well past the delay shows that the flush also dropped the timer, since a second write
  // would appear in the list.
  clock_->advance(1000);
  settle();
  EXPECT_EQ(script_.takeWrites(), std::vector<std::string>{R"(codex model "gpt-5")"});
  // So does a load, and the form's end.
  form_->editText("model", "");
  form_->load();
  settle();
  EXPECT_EQ(script_.takeWrites(), std::vector<std::string>{R"(codex model "")"});
  form_->editText("model", "last");
  form_.reset();
  // The form is gone, so settle cannot be used; the test polls the script under its lock until the
  // last write arrives.
  EXPECT_TRUE(kivo_test::waitFor([&] { std::lock_guard l(script_.m); return !script_.writes.empty(); }));
  EXPECT_EQ(script_.takeWrites(), std::vector<std::string>{R"(codex model "last")"});
}

TEST_F(Form, ListsAndMenus) {
  script_.schema["opencode"] = {setting("share", 1, std::nullopt, "string_array", R"(["a"])"),
                                setting("theme", 2, std::nullopt, "enum")};
  open("opencode");
  EXPECT_FALSE(form_->addItem("share", "   "));
  // The file has no share value, so the item joins the default list ["a"], trimmed to "b".
  EXPECT_TRUE(form_->addItem("share", "  b "));
  // Duplicates are allowed, which gives ["a","b","b"].
  EXPECT_TRUE(form_->addItem("share", "b"));
  // An index past the end changes nothing and causes no write.
  form_->removeItem("share", 5);
  form_->removeItem("share", 0);
  form_->chooseOption("theme", "dark");
  settle();
  // Lists and menus write at once, the whole list each time; the clock is never advanced here.
  EXPECT_EQ(script_.takeWrites(), (std::vector<std::string>{R"(opencode share ["a","b"])", R"(opencode share ["a","b","b"])",
                                                            R"(opencode share ["b","b"])", R"(opencode theme "dark")"}));
}

TEST_F(Form, AStaleLoadIsNotShown) {
  script_.schema["slow"] = {setting("old", 1)};
  kivo_test::Gate gate;
  script_.gates["slow"] = &gate;
  form_->setHarnessId("slow");
  // Waits until the slow load is held at the gate, so the switch to codex surely happens while it
  // is under way.
  gate.waitForCaller();
  form_->setHarnessId("codex");
  // settle would not return true here, because the held load still counts as pending work; the
  // test waits for codex's rows instead.
  ASSERT_TRUE(kivo_test::waitFor([&] { return !form_->isEmpty(); }));
  // The slow result arrives after codex is shown and must be dropped, so the first key is still
  // model.
  gate.open();
  settle();
  EXPECT_EQ(form_->schema().front().key, "model");
  // No harness: nothing asked, nothing shown.
  form_->setHarnessId("");
  settle();
  EXPECT_TRUE(form_->isEmpty());
  EXPECT_EQ(script_.loads, (std::vector<std::string>{"slow", "codex"}));
}

}  // namespace
