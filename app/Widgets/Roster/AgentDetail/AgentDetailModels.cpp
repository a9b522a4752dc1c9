/*
 * Turns an agent's pending update text into a review: the JSON is decoded into typed optional
 * fields, these are compared with the record to give the visible rows, and the rows decide between
 * showing a card and dismissing silently. Texts are trimmed before they are compared, and blank
 * ones count as absent. The tab helpers work from one table, and the level helpers clamp before
 * they format. Everything here is a plain function of its arguments with no shared state.
 */
#include "Widgets/Roster/AgentDetail/AgentDetailModels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <array>
#include <cmath>

namespace kivo::agent_detail {

namespace {

// The one source for labels, lookup by name and strip order. A tab without an entry would get an
// empty name and never be offered.
constexpr std::array<std::pair<Tab, const char*>, 6> kTabs{{{Tab::Harness, "Harness"},
                                                            {Tab::Prompt, "Prompt"},
                                                            {Tab::Tools, "Tools"},
                                                            {Tab::Skills, "Skills"},
                                                            {Tab::Tuning, "Tuning"},
                                                            {Tab::Party, "Party"}}};

// Trimmed at both ends; an empty result counts as absent.
std::optional<QString> normalised(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The first value that is not blank, trimmed: from "  ", " m1 " and "m2" it gives "m1".
std::optional<QString> firstPresent(std::initializer_list<std::optional<QString>> values) {
  for (const auto& v : values)
    if (auto n = normalised(v)) return n;
  return std::nullopt;
}

QString shown(const std::optional<QString>& value) { return value.value_or(QStringLiteral("None")); }
QString onOff(bool flag) { return flag ? QStringLiteral("On") : QStringLiteral("Off"); }

// Reads one key: missing or null leaves the field absent; a value of another type fails the text.
template <class T, class Read>
bool readKey(const QJsonObject& object, const char* key, std::optional<T>& out, Read read) {
  // On a wrong type the output stays untouched and false makes the caller drop the whole payload.
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return true;
  std::optional<T> v = read(value);
  if (!v) return false;
  out = std::move(v);
  return true;
}

std::optional<QString> readText(const QJsonValue& v) {
  return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<bool> readBool(const QJsonValue& v) { return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt; }
std::optional<double> readNumber(const QJsonValue& v) {
  return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}
std::optional<qint64> readWhole(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // Up to 2^53 a double holds every whole number exactly. The range check also has to come before
  // the cast, which is undefined for values a qint64 cannot hold. So 3.0 reads as 3, while 3.5
  // fails.
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.007199254740992e15) return std::nullopt;
  return static_cast<qint64>(d);
}

}  // namespace

QString tabName(Tab tab) {
  for (const auto& [t, name] : kTabs)
    if (t == tab) return QString::fromLatin1(name);
  return {};
}

std::optional<Tab> tabFromName(const QString& name) {
  for (const auto& [t, n] : kTabs)
    if (name == QLatin1String(n)) return t;
  return std::nullopt;
}

QList<Tab> availableTabs(const AgentConfig& agent, bool hasParticipant) {
  QList<Tab> tabs;
  for (const auto& [t, n] : kTabs) {
    // Presence is what counts: an empty harness id still offers the tab. With neither harness nor
    // participant, Prompt, Tools, Skills and Tuning remain.
    if (t == Tab::Harness && !agent.fields().harnessId) continue;
    if (t == Tab::Party && !hasParticipant) continue;
    tabs.append(t);
  }
  return tabs;
}

// Uses the same test as availableTabs, so the tab chosen is one that the same record offers.
Tab initialTab(const AgentConfig& agent) { return agent.fields().harnessId ? Tab::Harness : Tab::Prompt; }

AgentConfig currentAgent(const AgentConfig& given, const QList<AgentConfig>& roster) {
  for (const AgentConfig& a : roster)
    if (a.id() == given.id()) return a;
  return given;
}

double levelFraction(double xp) {
  // Infinity is caught here too and gives 0, not 1; the clamp above 1 is only for finite values
  // such as 1.7.
  if (!std::isfinite(xp) || xp <= 0) return 0;
  return xp > 1 ? 1 : xp;
}

QString levelPercentText(double xp) {
  // The clamp keeps the cast to int within range, and the cast cuts rather than rounds, so 0.999
  // reads "99%".
  return QString::number(static_cast<int>(levelFraction(xp) * 100)) + QLatin1Char('%');
}

std::optional<PendingPayload> decodePendingSnapshot(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  PendingPayload p;
  // One wrongly typed key rejects the whole proposal: a good name next to a level of 2.5 still
  // gives none. Keys not listed here are ignored. Level and xp are checked as well, although no
  // row is built from them.
  const bool ok = readKey(o, "name", p.name, readText) && readKey(o, "model_version_id", p.modelVersionId, readText) &&
                  readKey(o, "level", p.level, readWhole) && readKey(o, "xp", p.xp, readNumber) &&
                  readKey(o, "accent_color", p.accentColor, readText) &&
                  readKey(o, "avatar_tintable", p.avatarTintable, readBool) &&
                  readKey(o, "custom_model", p.customModel, readText);
  if (!ok) return std::nullopt;
  return p;
}

QList<PendingFieldChange> buildPendingChanges(const AgentConfig& agent, const PendingPayload& payload) {
  const AgentFields& f = agent.fields();
  QList<PendingFieldChange> rows;
  if (payload.name) {
    const auto proposed = normalised(payload.name);
    // Only the comparison uses the trimmed name, so " Ada " against "Ada" gives no row; the old
    // value is shown as stored. A blank proposal against a real name shows as "None".
    if (normalised(f.name) != proposed)
      rows.append({"name", "Name", f.name, shown(proposed), {"name"}});
  }
  if (payload.customModel || payload.modelVersionId) {
    // Both sides collapse to the one model that takes precedence. With "m1" stored, a custom model
    // "m2" and a version "v3" give the row "m1" to "m2".
    const auto current = firstPresent({f.storedBackendModel, f.modelVersionId, f.modelId});
    const auto proposed = firstPresent({payload.customModel, payload.modelVersionId});
    if (current != proposed) {
      QStringList keys;
      // Each key present is sent, also the one whose value lost out above, so that accepting the
      // row covers both halves of the model proposal.
      if (payload.customModel) keys << QStringLiteral("custom_model");
      if (payload.modelVersionId) keys << QStringLiteral("model_version_id");
      rows.append({"model", "Model", shown(current), shown(proposed), keys});
    }
  }
  if (payload.accentColor) {
    // Compared by colour name, not by the resolved accentColor, so an agent without a name shows
    // "None" as its old value.
    const auto current = normalised(f.accentColorName);
    const auto proposed = normalised(payload.accentColor);
    if (current != proposed) rows.append({"accent_color", "Accent", shown(current), shown(proposed), {"accent_color"}});
  }
  if (payload.avatarTintable && *payload.avatarTintable != f.avatarTintable)
    rows.append({"avatar_tintable", "Avatar Tint", onOff(f.avatarTintable), onOff(*payload.avatarTintable),
                 {"avatar_tintable"}});
  return rows;
}

QStringList pendingFieldKeys(const std::optional<PendingPayload>& payload) {
  QStringList keys;
  // Level and xp yield no key, so a proposal holding nothing else gives an empty list.
  if (!payload) return keys;
  if (payload->name) keys << QStringLiteral("name");
  if (payload->customModel) keys << QStringLiteral("custom_model");
  if (payload->modelVersionId) keys << QStringLiteral("model_version_id");
  if (payload->accentColor) keys << QStringLiteral("accent_color");
  if (payload->avatarTintable) keys << QStringLiteral("avatar_tintable");
  return keys;
}

QStringList withoutRepeats(const QStringList& keys) {
  QStringList out = keys;
  out.removeDuplicates();
  return out;
}

QStringList acceptAllFieldKeys(const QList<PendingFieldChange>& changes, const std::optional<PendingPayload>& payload) {
  QStringList keys;
  for (const PendingFieldChange& c : changes) keys << c.fieldKeys;
  // Rows come first so their order leads; the present keys then add fields whose proposed value
  // matches the record and so have no row.
  keys << pendingFieldKeys(payload);
  return withoutRepeats(keys);
}

PendingReview reviewPendingUpdate(const AgentConfig& agent) {
  PendingReview review;
  const auto& text = agent.pendingUpdateJson();
  review.payload = decodePendingSnapshot(text);
  if (review.payload) review.changes = buildPendingChanges(agent, *review.payload);
  // With a text exactly one of the two flags is set, without one neither is. The text "{}" decodes
  // to an empty payload, gives no rows and so sets autoDismiss, as does a text that fails to
  // decode.
  review.showsCard = text.has_value() && !review.changes.isEmpty();
  review.autoDismiss = text.has_value() && review.changes.isEmpty();
  return review;
}

}  // namespace kivo::agent_detail
