/*
 * Prepares a tool call for display: a readable title, a category, table rows from its JSON, and a
 * success or failure mark with its colour. The namespaces hold the rules as stateless functions
 * returning optionals where nothing fits. `PartyCallHelpers` wraps them for the view, turning
 * those optionals into null or empty strings. A status goes through two steps there:
 * `resolveStatus` yields a word, which `statusColor` accepts.
 */
#include "Party/Messages/Items/CallItemHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>

namespace kivo {

namespace PartyToolNameFormatter {

// Puts a space where a lower-case letter or a digit meets an upper-case letter, so "getURLNow2Go"
// becomes "get URLNow2 Go"; a run of capitals is not divided.
QString splitCamelCase(const QString& text) {
  // Works on whole code points, so a character outside the basic plane is not cut into its two
  // surrogates and is classified correctly.
  const QList<uint> points = text.toUcs4();
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    out.append(QString::fromUcs4(&c, 1));
    if (i + 1 == points.size()) continue;
    const char32_t next = points[i + 1];
    if (c == U' ' || next == U' ') continue;
    if ((QChar::isLower(c) || QChar::isNumber(c)) && QChar::isUpper(next)) out.append(u' ');
  }
  return out;
}

namespace {
// The word with its first character (a whole grapheme) upper-cased and the rest lower-cased; the
// upper-case form may be longer than one character ("ß" gives "SS").
QString capitalized(const QString& word) {
  const QString lower = word.toLower();
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lower);
  const qsizetype first = graphemes.toNextBoundary();
  // With no boundary to find, as in an empty word, the whole text counts as the first part.
  const qsizetype split = first > 0 ? first : lower.size();
  return lower.left(split).toUpper() + lower.mid(split);
}
}  // namespace

// Uses the part after the last "__": "mcp__files__read-userFile" gives "read-userFile", then "read
// userFile", then "read user File", and finally "Read User File".
QString displayTitle(const QString& toolName) {
  const QString trimmed = toolName.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Tool");
  QString last = trimmed.split(QStringLiteral("__")).constLast();
  last.replace(u'-', u'_').replace(u'_', u' ');
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  // Camel case is split before the words are capitalized, because `capitalized` lower-cases the
  // rest of a word and would erase the boundaries.
  const QStringList words = splitCamelCase(last).split(blanks, Qt::SkipEmptyParts);
  // A name that ends in "__", such as "files__", leaves no words, so it is shown as it came.
  if (words.isEmpty()) return trimmed;
  QStringList titled;
  titled.reserve(words.size());
  for (const QString& word : words) titled.append(capitalized(word));
  return titled.join(u' ');
}

}  // namespace PartyToolNameFormatter

namespace ToolCategoryRegistry {

// Keys must be lower case, because `category` lower-cases the name before comparing. No key maps
// to `search` or `codeExecution`, so `category` does not return those two.
const std::vector<std::pair<QString, ToolActionCategory>>& categoriesByToolName() {
  static const std::vector<std::pair<QString, ToolActionCategory>> table{
      {QStringLiteral("share_to_party"), ToolActionCategory::communication},
      {QStringLiteral("react_to_party"), ToolActionCategory::reaction},
      {QStringLiteral("route_party_message"), ToolActionCategory::routing},
      {QStringLiteral("approve_party_broadcast"), ToolActionCategory::approval},
  };
  return table;
}

std::optional<ToolActionCategory> category(const QString& toolName) {
  const QString name = toolName.trimmed().toLower();
  for (const auto& [key, value] : categoriesByToolName())
    if (name == key) return value;
  // Accepts a prefixed name such as "mcp__party__share_to_party". The "__" is part of the match,
  // so "myshare_to_party" has no category.
  for (const auto& [key, value] : categoriesByToolName())
    if (name.endsWith(QStringLiteral("__") + key)) return value;
  return std::nullopt;
}

QString name(ToolActionCategory category) {
  switch (category) {
    case ToolActionCategory::communication: return QStringLiteral("communication");
    case ToolActionCategory::reaction: return QStringLiteral("reaction");
    case ToolActionCategory::routing: return QStringLiteral("routing");
    case ToolActionCategory::approval: return QStringLiteral("approval");
    case ToolActionCategory::search: return QStringLiteral("search");
    case ToolActionCategory::codeExecution: return QStringLiteral("codeExecution");
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets the
  // compiler warn when a new category lacks a name.
  return {};
}

}  // namespace ToolCategoryRegistry

namespace PartyJSONRenderer {

std::optional<QJsonObject> object(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  // Valid JSON whose top level is an array is refused as well, since the callers look up keys.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

std::optional<QString> nonEmptyString(const QString& key, const QJsonObject& object) {
  const QJsonValue value = object.value(key);
  // A missing key reads as undefined, so it ends here just like a number or an object: "status": 5
  // is not converted to text.
  if (!value.isString()) return std::nullopt;
  QString text = value.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Returning none for arrays and objects is a signal: `rows` takes it to mean a complex value and
// `prettyString` handles those two before calling this.
std::optional<QString> scalarString(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: {
      const double number = value.toDouble();
      // Whole numbers without a fraction part, up to where a double still counts every integer.
      if (std::trunc(number) == number && std::abs(number) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(number));
      // The shortest text that reads back as the same double: 0.5 gives "0.5" and 1e20 gives
      // "1e+20". The bound above also keeps the cast to `qint64` within range.
      return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default: return std::nullopt;
  }
}

QString prettyString(const QJsonValue& value) {
  // QJsonObject keeps its keys sorted, so the indented form is sorted at every level.
  QByteArray bytes;
  if (value.isObject()) bytes = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
  else if (value.isArray()) bytes = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
  else return scalarString(value).value_or(QString());
  // The indented form ends with a line break, which would show as an empty last line.
  return QString::fromUtf8(bytes).trimmed();
}

// For {"b":1,"a":{"x":true}} the result is row "a" with indented JSON, marked complex, then row
// "b" with "1". An empty object gives an empty list, which differs from the none given for text
// that is not an object.
std::optional<std::vector<PartyJSONTableRow>> rows(const QString& text) {
  const std::optional<QJsonObject> parsed = object(text);
  if (!parsed) return std::nullopt;
  // UTF-8 bytes order like Unicode scalar values (UTF-16 units do not past the surrogates).
  std::vector<std::pair<QByteArray, QString>> keys;
  keys.reserve(parsed->size());
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.emplace_back(it.key().toUtf8(), it.key());
  // The object's own order compares UTF-16 units, which would put U+1F600 (first unit D83D) before
  // U+FF5E. In UTF-8 they start with F0 and EF, so U+FF5E comes first.
  std::ranges::sort(keys, {}, &std::pair<QByteArray, QString>::first);
  std::vector<PartyJSONTableRow> out;
  out.reserve(keys.size());
  for (const auto& [bytes, key] : keys) {
    const QJsonValue value = parsed->value(key);
    if (std::optional<QString> scalar = scalarString(value)) out.push_back({key, *scalar, false});
    else out.push_back({key, prettyString(value), true});
  }
  return out;
}

}  // namespace PartyJSONRenderer

namespace PartyOutputStatusResolver {

// The words are matched anywhere in the text, so "reject" also covers "rejected" and "rejection".
std::optional<PartyOutputStatus> status(const QString& value) {
  const QString text = value.trimmed().toLower();
  if (text.isEmpty()) return std::nullopt;
  static constexpr std::array failureWords{u"fail", u"error", u"reject", u"denied", u"cancel"};
  static constexpr std::array successWords{u"posted", u"success", u"complete", u"completed",
                                           u"ok",     u"done",    u"approved"};
  const auto contains = [&](const char16_t* word) { return text.contains(QStringView(word)); };
  // Failure is tested first, so a mixed text such as "completed with errors" counts as a failure.
  if (std::ranges::any_of(failureWords, contains)) return PartyOutputStatus::failure;
  if (std::ranges::any_of(successWords, contains)) return PartyOutputStatus::success;
  return std::nullopt;
}

std::optional<PartyOutputStatus> resolve(const QString& outputText, bool isError) {
  // The error flag decides before the output is parsed, so even {"status":"ok"} is a failure when
  // it is set. Otherwise {"status":" Posted "} is a success, and output without a recognized
  // status gives none.
  if (isError) return PartyOutputStatus::failure;
  const std::optional<QJsonObject> parsed = PartyJSONRenderer::object(outputText);
  if (!parsed) return std::nullopt;
  const std::optional<QString> value = PartyJSONRenderer::nonEmptyString(QStringLiteral("status"), *parsed);
  if (!value) return std::nullopt;
  return status(*value);
}

QColor indicatorColor(PartyOutputStatus status) {
  // The desktop's usual green and red.
  QColor color = status == PartyOutputStatus::success ? QColor(52, 199, 89) : QColor(255, 59, 48);
  color.setAlphaF(0.85f);
  return color;
}

}  // namespace PartyOutputStatusResolver

QString PartyCallHelpers::displayTitle(const QString& toolName) const {
  return PartyToolNameFormatter::displayTitle(toolName);
}

QString PartyCallHelpers::category(const QString& toolName) const {
  const auto found = ToolCategoryRegistry::category(toolName);
  return found ? ToolCategoryRegistry::name(*found) : QString();
}

QVariant PartyCallHelpers::rows(const QString& text) const {
  const auto found = PartyJSONRenderer::rows(text);
  // A null variant lets the view tell text that is not a JSON object from an object without keys,
  // which arrives as an empty list.
  if (!found) return QVariant::fromValue(nullptr);
  QVariantList list;
  list.reserve(static_cast<qsizetype>(found->size()));
  for (const PartyJSONTableRow& row : *found)
    list.append(QVariantMap{{QStringLiteral("key"), row.key},
                            {QStringLiteral("value"), row.value},
                            {QStringLiteral("isComplex"), row.isComplex}});
  return list;
}

// The two words returned here are the ones `statusColor` compares with, so they must change
// together. An unknown outcome gives an empty string, which it paints transparent.
QString PartyCallHelpers::resolveStatus(const QString& outputText, bool isError) const {
  const auto found = PartyOutputStatusResolver::resolve(outputText, isError);
  if (!found) return {};
  return *found == PartyOutputStatus::success ? QStringLiteral("success") : QStringLiteral("failure");
}

QColor PartyCallHelpers::statusColor(const QString& status) const {
  if (status == u"success") return PartyOutputStatusResolver::indicatorColor(PartyOutputStatus::success);
  if (status == u"failure") return PartyOutputStatusResolver::indicatorColor(PartyOutputStatus::failure);
  return Qt::transparent;
}

}  // namespace kivo
