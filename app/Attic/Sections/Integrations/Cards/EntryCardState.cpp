/*
 * Takes one card from its entry map to an installed integration. install() sends a catalog entry
 * straight to the backend; for a registry entry a worker first fetches the form, then either
 * installs at once or hands the form back to be filled in and sent by submitForm(). Both routes
 * end in finishInstall(), which keeps the success or the error and emits installed(). The workers
 * get copies of the backend, key and values and touch no member, while isInstalling_ keeps a
 * second attempt from starting meanwhile.
 */
#include "Attic/Sections/Integrations/Cards/EntryCardState.h"

#include <algorithm>

#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include "Environment/PoolTask.h"

namespace kivo {

namespace {

// Empty stands for the real backend. The one slot serves all cards and is copied when an install
// starts, so replacing it later does not change an install under way.
std::optional<EntryInstallBackend>& entryTestBackend() {
  static std::optional<EntryInstallBackend> backend;
  return backend;
}

}  // namespace

QStringList splitCsv(const std::optional<QString>& text) {
  QStringList out;
  if (!text) return out;
  for (const QString& part : text->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    // A part of blanks is not empty for SkipEmptyParts, so it is tested again once trimmed: "a,
    // ,b,,a" gives a, b, a.
    const QString item = part.trimmed();
    if (!item.isEmpty()) out.push_back(item);
  }
  return out;
}

EntryInstallBackend EntryInstallBackend::glue() {
  return {.installCurated = [](const std::string& id) { return GlueService::installCuratedMcp(id); },
          .installRegistry = [](const std::string& name) -> std::optional<GlueService::Integration> {
            auto row = GlueService::installMcpRegistryEntry(name);
            // The reason is dropped here, since this call's type has no place for one; the two
            // calls below pass it on.
            if (!row) return std::nullopt;
            return std::move(*row);
          },
          .registryForm = [](const std::string& name) -> std::expected<GlueService::RegistryInstallForm, std::string> {
            auto form = GlueService::getMcpRegistryInstallForm(name);
            if (!form) return std::unexpected(form.error().error.value_or("Install failed"));
            return std::move(*form);
          },
          .installRegistryWithValues = [](const std::string& name, const std::map<std::string, std::string>& values) -> GlueService::CuratedInstall {
            auto row = GlueService::installMcpRegistryEntryWithValues(name, values);
            if (!row) return {std::nullopt, row.error().error.value_or("Install failed")};
            return {std::move(*row), std::nullopt};
          }};
}

EntryCardState::EntryCardState(QObject* parent) : QObject(parent) {}

void EntryCardState::setBackendForTesting(std::optional<EntryInstallBackend> backend) { entryTestBackend() = std::move(backend); }

void EntryCardState::setKind(const QString& kind) {
  if (kind == kind_) return;
  kind_ = kind;
  emit entryChanged();
}

void EntryCardState::setEntry(const QVariantMap& entry) {
  if (entry == entry_) return;
  entry_ = entry;
  emit entryChanged();
}

// Separate from didInstall_: setting false here does not take back a success of this card, because
// showsInstalled() looks at both.
void EntryCardState::setInstalled(bool installed) {
  if (installed == isInstalled_) return;
  isInstalled_ = installed;
  emit stateChanged();
}

// A missing key and a null value both read as nullopt, while an empty text is returned as it is.
// Callers for whom blank means missing trim and test it themselves.
std::optional<QString> EntryCardState::text(const QString& key) const {
  const QVariant value = entry_.value(key);
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

QString EntryCardState::titleText() const {
  const QString name = text(QStringLiteral("name")).value_or(QString());
  if (!isRegistry()) return name;
  const QString title = text(QStringLiteral("title")).value_or(QString()).trimmed();
  return title.isEmpty() ? name : title;
}

QString EntryCardState::descriptionText() const {
  const QString description = text(QStringLiteral("description")).value_or(QString()).trimmed();
  return description.isEmpty() ? QStringLiteral("No description provided.") : description;
}

QStringList EntryCardState::tags() const {
  // The cut comes after the split, so blank items take up no place: "a,,b,c,d" shows a, b, c. A
  // shorter list is returned whole.
  return splitCsv(text(isRegistry() ? QStringLiteral("categories") : QStringLiteral("category"))).mid(0, 3);
}

void EntryCardState::setDeprecated(bool d) {
  if (d == deprecated_) return;
  deprecated_ = d;
  emit entryChanged();
}

namespace {

// The text an install error shows: the core's reason without the call's prefix.
QString reasonText(const std::string& error) {
  QString text = QString::fromStdString(error);
  // 15 is the length of the prefix with its trailing blank, so the two must change together.
  if (text.startsWith(QLatin1String("Install error: "))) text.remove(0, 15);
  return text;
}

// The words as a shell would take them back: a word with anything but plain characters in single
// quotes.
QString commandText(const std::vector<std::string>& words) {
  QStringList out;
  for (const std::string& w : words) {
    QString word = QString::fromStdString(w);
    // all_of is true for an empty word, hence the separate test: an empty argument must be shown
    // as '' or it would vanish from the line. A quote inside a word closes the quoting, is escaped
    // and opens it again, so it's becomes 'it'\''s'.
    const bool plain = !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) {
      return c.isLetterOrNumber() || QStringLiteral("-_./:=@+,%").contains(c);
    });
    if (!plain) word = QLatin1Char('\'') + word.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    out.push_back(word);
  }
  return out.join(QLatin1Char(' '));
}

// What the worker hands back for a registry entry. When form is set the result is ignored and
// nothing has been installed yet.
struct RegistryStart {
  std::optional<GlueService::RegistryInstallForm> form;
  GlueService::CuratedInstall result;  // when the entry asked for nothing and was installed
};

}  // namespace

void EntryCardState::install() {
  if (isInstalling_ || isInstalled_ || didInstall_) return;
  installError_.clear();
  isInstalling_ = true;
  emit stateChanged();
  const EntryInstallBackend backend = entryTestBackend() ? *entryTestBackend() : EntryInstallBackend::glue();
  const std::string key = (isRegistry() ? text(QStringLiteral("name")) : text(QStringLiteral("id"))).value_or(QString()).toStdString();
  if (!isRegistry()) {
    runOffThread<GlueService::CuratedInstall>(
        this, [backend, key] { return backend.installCurated(key); }, [this](GlueService::CuratedInstall r) { finishInstall(std::move(r)); });
    return;
  }
  // A registry entry: first what it asks for; one that asks for nothing installs at once.
  auto work = [backend, key]() -> RegistryStart {
    // A backend without registryForm installs by name alone. It gives no reason on failure, so the
    // registry card's error text then stays empty.
    if (!backend.registryForm) return {std::nullopt, {backend.installRegistry(key), std::nullopt}};
    auto form = backend.registryForm(key);
    if (!form) return {std::nullopt, {std::nullopt, form.error()}};
    // An entry that has an address but neither inputs nor a command does not stop for the form; it
    // installs below with an empty value map.
    if (!form->inputs.empty() || !form->command.empty()) return {std::move(*form), {}};
    return {std::nullopt, backend.installRegistryWithValues(key, {})};
  };
  auto done = [this](RegistryStart start) {
    if (!start.form) return finishInstall(std::move(start.result));
    isInstalling_ = false;
    formInputs_ = std::move(start.form->inputs);
    formSkipped_.clear();
    for (const auto& s : start.form->skipped) formSkipped_.push_back(QString::fromStdString(s));
    // A command takes precedence over an address when the form has both.
    formCommand_ = !start.form->command.empty() ? QStringLiteral("Runs: ") + commandText(start.form->command)
                   : start.form->url                ? QStringLiteral("Calls: ") + QString::fromStdString(*start.form->url)
                                                    : QString();
    // Values from an earlier opening are dropped, then defaults are entered as if typed, so a
    // required input with a non-blank default can be submitted untouched.
    formValues_.clear();
    for (const auto& in : formInputs_)
      if (in.default_value) formValues_.insert(QString::fromStdString(in.key), QString::fromStdString(*in.default_value));
    formOpen_ = true;
    emit formChanged();
    emit stateChanged();
  };
  runOffThread<RegistryStart>(this, work, done);
}

void EntryCardState::finishInstall(GlueService::CuratedInstall result) {
  isInstalling_ = false;
  if (result.integration) {
    didInstall_ = true;
    installError_.clear();
    // The form closes on success only. After a failure it stays open with its values, so the user
    // can correct one and submit again.
    if (formOpen_) {
      formOpen_ = false;
      emit formChanged();
    }
  } else {
    // A registry card shows the core's reason when it gave one (a form it cannot offer, a value
    // it refused); a catalog card always shows something.
    installError_ = result.error ? reasonText(*result.error) : isRegistry() ? QString() : QStringLiteral("Install failed");
  }
  emit stateChanged();
  // Sent last, so that a listener reading this card finds the final state.
  emit installed(result.integration ? recordMap(*result.integration) : QVariantMap());
}

QVariantList EntryCardState::formInputs() const {
  QVariantList out;
  for (const auto& in : formInputs_) {
    QVariantMap m;
    m.insert(QStringLiteral("key"), QString::fromStdString(in.key));
    m.insert(QStringLiteral("kind"), QString::fromStdString(in.kind));
    m.insert(QStringLiteral("name"), QString::fromStdString(in.name));
    m.insert(QStringLiteral("description"), QString::fromStdString(in.description.value_or("")));
    m.insert(QStringLiteral("isRequired"), in.is_required);
    m.insert(QStringLiteral("isSecret"), in.is_secret);
    QStringList choices;
    for (const auto& c : in.choices) choices.push_back(QString::fromStdString(c));
    m.insert(QStringLiteral("choices"), choices);
    m.insert(QStringLiteral("placeholder"), QString::fromStdString(in.placeholder.value_or("")));
    out.push_back(m);
  }
  return out;
}

bool EntryCardState::canSubmitForm() const {
  if (!formOpen_ || isInstalling_) return false;
  // Optional inputs may stay blank; a required one holding only spaces counts as missing.
  for (const auto& in : formInputs_)
    if (in.is_required && formValues_.value(QString::fromStdString(in.key)).trimmed().isEmpty()) return false;
  return true;
}

void EntryCardState::setFormValue(const QString& key, const QString& value) {
  // value() gives an empty text for an unknown key too, so contains() is needed for a first empty
  // value to be recorded.
  if (formValues_.value(key) == value && formValues_.contains(key)) return;
  formValues_.insert(key, value);
  emit formChanged();
}

// Closes the form only. An install already submitted runs on with its own copy of the values.
void EntryCardState::cancelForm() {
  if (!formOpen_) return;
  formOpen_ = false;
  formValues_.clear();
  emit formChanged();
}

void EntryCardState::submitForm() {
  if (!canSubmitForm()) return;
  installError_.clear();
  isInstalling_ = true;
  emit stateChanged();
  // canSubmitForm() depends on isInstalling_ but is announced by formChanged, so both signals are
  // needed here.
  emit formChanged();
  const EntryInstallBackend backend = entryTestBackend() ? *entryTestBackend() : EntryInstallBackend::glue();
  const std::string key = text(QStringLiteral("name")).value_or(QString()).toStdString();
  std::map<std::string, std::string> values;
  // Each recorded value is sent, including optional ones left blank.
  for (auto it = formValues_.cbegin(); it != formValues_.cend(); ++it) values[it.key().toStdString()] = it.value().toStdString();
  runOffThread<GlueService::CuratedInstall>(
      this, [backend, key, values] { return backend.installRegistryWithValues(key, values); },
      [this](GlueService::CuratedInstall r) {
        finishInstall(std::move(r));
        // finishInstall() emits formChanged only when it closes the form; after a failure this one
        // makes canSubmitForm() true again for the view.
        emit formChanged();
      });
}

}  // namespace kivo
