/*
 * Loads a harness's settings schema and current values on a worker thread, turns them into grouped
 * rows for the view, and writes each edit back as JSON text. An edit goes into values_, which the
 * rows are built from, and then through persist(), which checks the allowed keys, picks the JSON
 * kind and queues the write on a single worker. Typed text waits in pendingTexts_ until its timer
 * fires or flush() runs, and flush() must run before the harness id changes. All outside access
 * goes through FormServices and DebounceClock, so both can be replaced.
 */
#include "Widgets/Roster/AgentDetail/HarnessSettingsForm.h"

#include <QCollator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <map>

#include "Attic/Sections/Harness/HarnessHelpers.h"

namespace kivo::harness_form {

namespace GS = GlueService;

namespace {
QString qt(const std::string& t) { return QString::fromStdString(t); }

// One value of JSON text (a bare value allowed); undefined when it does not read.
QJsonValue parseValue(const QString& text) {
  // QJsonDocument only reads an array or an object at the top level, so the text is wrapped in
  // brackets. The size check then rejects empty text (no element) and text such as 1,2 (two
  // elements).
  const QJsonDocument doc = QJsonDocument::fromJson(("[" + text + "]").toUtf8());
  if (!doc.isArray() || doc.array().size() != 1) return QJsonValue(QJsonValue::Undefined);
  return doc.array().at(0);
}

// The shortest text that reads back as the same number: 0.7, never 0.69999999999999996.
QString numberText(double d) { return QString::number(d, 'g', QLocale::FloatingPointShortest); }

bool truthy(const QString& text) {
  const QString t = text.trimmed().toLower();
  return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("on");
}

// Wraps the value in an array for the same reason as parseValue() and cuts the brackets off again:
// 0.7 becomes [0.7], then 0.7.
QString encode(const QJsonValue& v) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Writes leave the GUI thread on one worker, so a harness's file sees them in the order made.
QThreadPool& writeQueue() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

// Holds at most one single-shot timer per key. Starting a key again replaces its timer, so only
// the last call within the delay fires.
class TimerClock final : public DebounceClock {
 public:
  void start(const QString& key, int ms, std::function<void()> fire) override {
    cancel(key);
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, key, fire = std::move(fire)] {
      // Leaves the map before fire() runs, so fire() may start the same key again without its new
      // timer being cancelled here.
      cancel(key);
      fire();
    });
    timers_.insert(key, timer);
    timer->start(ms);
  }
  void cancel(const QString& key) override {
    // Deleted later rather than at once, because cancel() is also called from the timer's own
    // timeout handler, whose captures die with the timer.
    if (QTimer* t = timers_.take(key)) t->deleteLater();
  }
  // Timers still waiting are dropped without firing, so whoever owns the clock has to write its
  // pending work first.
  ~TimerClock() override { qDeleteAll(timers_); }

 private:
  QHash<QString, QTimer*> timers_;
};
}  // namespace

// Settings are gathered by trimmed section name, case-sensitively; a missing or blank section
// joins "General". Each group then takes the position of its first setting after sorting: a group
// with positions 30 and 10 sorts at 10, ahead of one that starts at 20. Groups at the same
// position are ordered by name, ignoring case.
std::vector<Group> groupSettings(const std::vector<Setting>& schema) {
  std::vector<Group> groups;
  for (const Setting& s : schema) {
    QString name = s.section ? qt(*s.section).trimmed() : QString();
    if (name.isEmpty()) name = QStringLiteral("General");
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
    if (it == groups.end()) {
      groups.push_back(Group{name, {}, 0});
      // push_back may have moved the vector's storage, so the iterator is taken afresh.
      it = groups.end() - 1;
    }
    it->settings.push_back(s);
  }
  for (Group& g : groups) {
    std::stable_sort(g.settings.begin(), g.settings.end(), [](const Setting& a, const Setting& b) {
      if (a.position != b.position) return a.position < b.position;
      return a.key < b.key;
    });
    g.sortPosition = g.settings.empty() ? INT64_MAX : g.settings.front().position;
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
    if (a.sortPosition != b.sortPosition) return a.sortPosition < b.sortPosition;
    return collator.compare(a.name, b.name) < 0;
  });
  return groups;
}

// Any type not listed becomes a text row, numeric ones included; encodeKeepingKind() turns the
// typed text back into a number when it is written.
QString rowKind(const QString& settingType) {
  const QString t = settingType.toLower();
  if (t == QLatin1String("enum")) return t;
  if (t == QLatin1String("bool") || t == QLatin1String("boolean")) return QStringLiteral("bool");
  if (t == QLatin1String("string_array")) return t;
  return QStringLiteral("string");
}

// Gives the option value to show as selected. Null, missing, array and object values fall through
// to the default, then to the first option's value, then to empty text.
QString enumValue(const Setting& s, const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) {
    // A number in the file is the option that names the same number, however the option spells it.
    for (const auto& o : s.options.value_or(std::vector<std::map<std::string, std::string>>{})) {
      const auto it = o.find("value");
      bool ok = false;
      if (it != o.end() && QString::fromStdString(it->second).toDouble(&ok) == v.toDouble() && ok) return qt(it->second);
    }
    return numberText(v.toDouble());
  }
  if (v.isBool()) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  if (s.defaultValue) return qt(*s.defaultValue);
  if (s.options && !s.options->empty()) {
    const auto& first = s.options->front();
    if (auto it = first.find("value"); it != first.end()) return qt(it->second);
  }
  return {};
}

bool boolValue(const Setting& s, const QJsonValue& v) {
  if (v.isBool()) return v.toBool();
  if (v.isDouble()) return v.toDouble() != 0;
  if (v.isString()) return truthy(v.toString());
  // Reached for null, missing, array and object values; without a default the switch is off.
  return s.defaultValue && truthy(qt(*s.defaultValue));
}

QString stringValue(const Setting& s, const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.isDouble()) return numberText(v.toDouble());
  return s.defaultValue ? qt(*s.defaultValue) : QString();
}

namespace {
// With dropOthers, ["a",1,"b"] gives a and b; without it, one element that is not a string rejects
// the whole array.
std::optional<QStringList> textArray(const QJsonValue& v, bool dropOthers) {
  if (!v.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& e : v.toArray()) {
    if (e.isString()) out.append(e.toString());
    else if (!dropOthers) return std::nullopt;
  }
  return out;
}
}  // namespace

QStringList stringArrayValue(const Setting& s, const QJsonValue& v) {
  if (auto list = textArray(v, true)) return *list;
  // The list may also be stored as a string holding JSON text, such as "[\"a\"]". This is read
  // strictly: a string that is not an array of strings falls through to the default.
  if (v.isString())
    if (auto list = textArray(parseValue(v.toString()), false)) return *list;
  if (s.defaultValue) return textArray(parseValue(qt(*s.defaultValue)), false).value_or(QStringList{});
  return {};
}

// Chooses the JSON kind to write, so that an edit in a text field or switch does not change the
// kind the file already uses. The kind comes from the current value or, when that is missing or
// null, from the default. Typing 9090 over the number 8080 writes 9090, but over the string "8080"
// it writes "9090" with quotes.
QString encodeKeepingKind(const QJsonValue& value, const QJsonValue& current, const std::optional<std::string>& defaultValue) {
  QJsonValue kind = current;
  if (kind.isUndefined() || kind.isNull()) kind = defaultValue ? parseValue(qt(*defaultValue)) : QJsonValue();
  if (value.isString()) {
    const QJsonValue read = parseValue(value.toString().trimmed());
    // Text that does not read as the expected kind is kept as a string: abc typed over a number is
    // written as "abc".
    if (kind.isDouble() && read.isDouble()) return encode(read);
    if (kind.isBool() && read.isBool()) return encode(read);
    return encode(value);
  }
  if (value.isBool()) {
    // A switch follows the stored kind too: on is written as "true" over a string, 1 over a number
    // and true otherwise.
    if (kind.isString()) return encode(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    if (kind.isDouble()) return encode(value.toBool() ? 1 : 0);
    return encode(value);
  }
  return encode(value);
}

// The resource is read once, on the first call. A harness it does not list gets an empty list,
// which makes all its rows non-editable and has persist() refuse every write.
QStringList allowedKeys(const QString& harnessId) {
  static const QJsonObject lists = [] {
    QFile file(QStringLiteral(":/qt/qml/Kivo/Widgets/Roster/AgentDetail/harness_setting_keys.json"));
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject{};
    return QJsonDocument::fromJson(file.readAll()).object();
  }();
  QStringList out;
  for (const QJsonValue& v : lists.value(harnessId).toArray()) out.append(v.toString());
  return out;
}

namespace {
// The one setting Kivo keeps itself rather than in the program's file: the agent of ZeroClaw's
// gateway that the party's turns talk to.
constexpr std::string_view kKivoAgentKey = "kivo.agent";
bool keptByKivo(const std::string& id, const std::string& key) { return id == "zeroclaw" && key == kKivoAgentKey; }
}  // namespace

FormServices FormServices::core() {
  return FormServices{
      [](const std::string& id) { return GS::getHarnessSettingsSchema(id).value_or(std::vector<Setting>{}); },
      [](const std::string& id) {
        QJsonObject out;
        for (const auto& [key, value] : GS::readHarnessConfig(id).value_or(GS::HarnessConfigValues{}))
          out.insert(qt(key), parseValue(qt(value.encode().value_or("null"))));
        if (id == "zeroclaw") {
          // A value under this key in the file is ignored: the row shows only the chosen agent, or
          // counts as unset when none is chosen.
          out.remove(qt(std::string(kKivoAgentKey)));
          if (auto agents = GS::zeroClawAgents(id); agents && agents->chosen) out.insert(qt(std::string(kKivoAgentKey)), qt(*agents->chosen));
        }
        return out;
      },
      [](const std::string& id, const std::string& key, const std::string& json) {
        if (keptByKivo(id, key)) {
          // The value arrives as JSON text, so it is parsed back to get the bare agent name;
          // anything but a string is passed on as no agent.
          const QJsonValue v = parseValue(qt(json));
          return GS::setHarnessAgent(id, v.isString() ? std::optional<std::string>(v.toString().toStdString()) : std::nullopt)
              .value_or(false);
        }
        return GS::writeHarnessConfigSetting(id, key, json).value_or(false);
      },
      // ZeroClaw applies its ZEROCLAW_ variables over the file: one that sets a setting of this tab
      // beats what the tab writes, and is named where it is edited.
      [](const std::string& id) { return id == "zeroclaw" ? GS::zeroClawOverrideNotes() : std::vector<std::string>{}; }};
}

HarnessSettingsForm::HarnessSettingsForm(QObject* parent)
    : HarnessSettingsForm(FormServices::core(), std::make_unique<TimerClock>(), parent) {}

HarnessSettingsForm::HarnessSettingsForm(FormServices services, std::unique_ptr<DebounceClock> clock, QObject* parent)
    : QObject(parent), services_(std::move(services)), clock_(std::move(clock)) {}

// Writes text typed within the last debounce delay, which the clock's destruction would otherwise
// drop. The members are still alive here, and the queued jobs hold their own copies, so they can
// finish after the form is gone.
HarnessSettingsForm::~HarnessSettingsForm() { flush(); }

// Counts loads and writes in progress. Each +1 needs exactly one -1, or the form would look busy
// for good.
void HarnessSettingsForm::work(int delta) {
  pending_ += delta;
  emit pendingWorkChanged();
}

void HarnessSettingsForm::setHarnessId(const QString& id) {
  if (harnessId_ == id) return;
  flush();  // pending texts belong to the harness they were typed for
  harnessId_ = id;
  emit harnessIdChanged();
  load();
}

void HarnessSettingsForm::load() {
  flush();
  // Raised even when the id is empty, so that a load still running cannot fill the cleared form
  // when it arrives.
  const quint64 generation = ++generation_;
  allowed_ = allowedKeys(harnessId_);
  if (harnessId_.isEmpty()) {
    schema_.clear();
    values_ = fileValues_ = {};
    notes_.clear();
    emit contentChanged();
    return;
  }
  struct Loaded {
    std::vector<Setting> schema;
    QJsonObject values;
    QStringList notes;
  };
  work(+1);
  const QString id = harnessId_;
  // The worker gets copies of the services and the id and touches no member; the results are
  // stored only in the second callback.
  kivo::runOffThread<std::shared_ptr<Loaded>>(
      this,
      [services = services_, id = id.toStdString()]() {
        auto loaded = std::make_shared<Loaded>();
        loaded->schema = services.schema(id);
        loaded->values = services.config(id);
        if (services.notes)
          for (const auto& line : services.notes(id)) loaded->notes.append(QString::fromStdString(line));
        return loaded;
      },
      [this, generation, id](std::shared_ptr<Loaded> loaded) {
        // Runs before the check for an outdated load, because such a load was counted as well.
        work(-1);
        // A load for another harness, or overtaken by a later load, is not shown.
        if (generation != generation_ || id != harnessId_) return;
        schema_ = std::move(loaded->schema);
        // Both start equal, but edits change only values_. If the file holds the number 5 and the
        // user types 7, values_ holds the string "7" while fileValues_ still says number, so 7 is
        // written without quotes.
        values_ = fileValues_ = loaded->values;
        notes_ = loaded->notes.join(u'\n');
        emit contentChanged();
      });
}

// The pointer leads into schema_ and is valid only until a load replaces or clears it, so it is
// not kept: the debounce callback looks its key up again.
const Setting* HarnessSettingsForm::find(const QString& key) const {
  const std::string k = key.toStdString();
  for (const Setting& s : schema_)
    if (s.key == k) return &s;
  return nullptr;
}

void HarnessSettingsForm::persist(const Setting& s, const QJsonValue& value) {
  if (harnessId_.isEmpty()) return;
  const QString key = qt(s.key);
  if (!allowed_.contains(key)) {
    std::printf("[HarnessSection] Refused to write '%s' for '%s': not an editable setting\n", s.key.c_str(),
                qPrintable(harnessId_));
    std::fflush(stdout);
    return;
  }
  const QString json = encodeKeepingKind(value, fileValues_.value(key), s.defaultValue);
  work(+1);
  // The form may be destroyed while the write waits. The result is therefore posted to the
  // application object, and the pointer is tested only there, back on the GUI thread.
  QPointer<HarnessSettingsForm> self(this);
  writeQueue().start([self, services = services_, id = harnessId_.toStdString(), k = s.key, json = json.toStdString()] {
    services.write(id, k, json);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self] { if (self) self->work(-1); }, Qt::QueuedConnection);
  });
}

void HarnessSettingsForm::chooseOption(const QString& key, const QString& value) {
  const Setting* s = find(key);
  if (!s) return;
  // Stored before the signal, so that a view calling groups() in response already gets the new
  // value.
  values_.insert(key, value);
  emit contentChanged();
  persist(*s, value);
}

void HarnessSettingsForm::setSwitch(const QString& key, bool on) {
  const Setting* s = find(key);
  if (!s) return;
  values_.insert(key, on);
  emit contentChanged();
  persist(*s, on);
}

// Unlike the other edits this emits no contentChanged. Each keystroke restarts the 500 ms wait, so
// a burst of typing leads to one write with the last text.
void HarnessSettingsForm::editText(const QString& key, const QString& text) {
  const Setting* s = find(key);
  if (!s) return;
  values_.insert(key, text);
  pendingTexts_.insert(key, text);
  clock_->start(key, 500, [this, key] {
    // Taken out of the map so that a later flush() does not write the same text again.
    const auto text = pendingTexts_.take(key);
    if (const Setting* s = find(key)) persist(*s, text);
  });
}

bool HarnessSettingsForm::addItem(const QString& key, const QString& input) {
  const Setting* s = find(key);
  const QString item = input.trimmed();
  if (!s || item.isEmpty()) return false;
  // Starts from the list as shown, which may come from the default: adding b to an unset setting
  // whose default is ["a"] writes ["a","b"].
  QStringList list = stringArrayValue(*s, values_.value(key));
  list.append(item);
  values_.insert(key, QJsonArray::fromStringList(list));
  emit contentChanged();
  persist(*s, QJsonArray::fromStringList(list));
  return true;
}

void HarnessSettingsForm::removeItem(const QString& key, int index) {
  const Setting* s = find(key);
  if (!s) return;
  QStringList list = stringArrayValue(*s, values_.value(key));
  if (index < 0 || index >= list.size()) return;
  list.removeAt(index);
  values_.insert(key, QJsonArray::fromStringList(list));
  emit contentChanged();
  persist(*s, QJsonArray::fromStringList(list));
}

void HarnessSettingsForm::flush() {
  // The map is emptied first, so the loop runs over its own copy and a second flush(), as in
  // setHarnessId() followed by load(), finds nothing to write.
  const auto texts = std::exchange(pendingTexts_, {});
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    clock_->cancel(it.key());
    if (const Setting* s = find(it.key())) persist(*s, it.value());
  }
}

// Rebuilt from schema_ and values_ on each call, so it includes edits that are not written yet.
QVariantList HarnessSettingsForm::groups() const {
  QVariantList out;
  for (const Group& g : groupSettings(schema_)) {
    QVariantList rows;
    for (const Setting& s : g.settings) {
      const QString key = qt(s.key);
      // A key without a value gives undefined, which the value functions below answer with the
      // setting's default.
      const QJsonValue v = values_.value(key);
      const QString kind = rowKind(qt(s.settingType));
      QVariantMap row{{QStringLiteral("key"), key},
                      {QStringLiteral("label"), qt(s.label)},
                      {QStringLiteral("description"), s.description ? qt(*s.description) : QString()},
                      {QStringLiteral("kind"), kind},
                      {QStringLiteral("editable"), allowed_.contains(key)},
                      {QStringLiteral("placeholder"), s.defaultValue ? qt(*s.defaultValue) : QString()}};
      if (kind == QLatin1String("enum")) {
        QVariantList options;
        for (const auto& o : s.options.value_or(std::vector<std::map<std::string, std::string>>{})) {
          const auto value = o.find("value");
          const auto label = o.find("label");
          // An option without a label is shown by its value.
          const QString val = value != o.end() ? qt(value->second) : QString();
          options.append(QVariantMap{{QStringLiteral("value"), val},
                                     {QStringLiteral("label"), label != o.end() ? qt(label->second) : val}});
        }
        row.insert(QStringLiteral("options"), options);
        row.insert(QStringLiteral("value"), enumValue(s, v));
      } else if (kind == QLatin1String("bool")) {
        row.insert(QStringLiteral("value"), boolValue(s, v));
      } else if (kind == QLatin1String("string_array")) {
        row.insert(QStringLiteral("items"), stringArrayValue(s, v));
      } else {
        row.insert(QStringLiteral("value"), stringValue(s, v));
      }
      rows.append(row);
    }
    out.append(QVariantMap{{QStringLiteral("name"), g.name}, {QStringLiteral("rows"), rows}});
  }
  return out;
}

}  // namespace kivo::harness_form
