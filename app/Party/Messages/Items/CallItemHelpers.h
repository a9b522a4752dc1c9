#pragma once

#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace kivo {

// A tool name as a short title: "mcp__srv__share_to_party" reads "Share To Party".
namespace PartyToolNameFormatter {
QString displayTitle(const QString& toolName);
// A space after a lower-case letter or a number that is followed by an upper-case letter.
QString splitCamelCase(const QString& text);
}  // namespace PartyToolNameFormatter

// The kinds of the party's own actions, so each can have its own look.
enum class ToolActionCategory { communication, reaction, routing, approval, search, codeExecution };

namespace ToolCategoryRegistry {
// The party tools by name; nothing maps to search or code execution.
const std::vector<std::pair<QString, ToolActionCategory>>& categoriesByToolName();
// Case-insensitive, blanks ignored; a namespaced name ("srv__react_to_party") counts by its key.
std::optional<ToolActionCategory> category(const QString& toolName);
QString name(ToolActionCategory category);
}  // namespace ToolCategoryRegistry

struct PartyJSONTableRow {
  QString key;
  QString value;
  bool isComplex = false;  // a nested array or object, shown as pretty JSON
  bool operator==(const PartyJSONTableRow&) const = default;
};

// Reading a call's arguments or an output's text as a JSON object.
namespace PartyJSONRenderer {
// The text's JSON object; a parse error, an array or a scalar gives none.
std::optional<QJsonObject> object(const QString& text);
// A string value under `key`, trimmed; none when missing, not a string or blank.
std::optional<QString> nonEmptyString(const QString& key, const QJsonObject& object);
// null, booleans, strings (untrimmed) and numbers as text; none for arrays and objects.
std::optional<QString> scalarString(const QJsonValue& value);
// Arrays and objects as indented JSON with sorted keys; anything else as its plain text.
QString prettyString(const QJsonValue& value);
// One row per key in ascending code-point order; none when the text is not a JSON object.
std::optional<std::vector<PartyJSONTableRow>> rows(const QString& text);
}  // namespace PartyJSONRenderer

enum class PartyOutputStatus { success, failure };

namespace PartyOutputStatusResolver {
// Failure when `isError`; else judged by the "status" string of the output's JSON object.
std::optional<PartyOutputStatus> resolve(const QString& outputText, bool isError);
// Failure words win over success words; plain substrings, case-insensitive.
std::optional<PartyOutputStatus> status(const QString& value);
// The status indicator's colour: green or red at 0.85.
QColor indicatorColor(PartyOutputStatus status);
}  // namespace PartyOutputStatusResolver

// The helpers for QML, as the singleton `PartyCallHelpers`.
class PartyCallHelpers : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString displayTitle(const QString& toolName) const;
  // The category's case name ("communication", ...) or "" for none.
  Q_INVOKABLE QString category(const QString& toolName) const;
  // A list of {key, value, isComplex} maps, or null when the text is not a JSON object.
  Q_INVOKABLE QVariant rows(const QString& text) const;
  // "success", "failure" or "".
  Q_INVOKABLE QString resolveStatus(const QString& outputText, bool isError) const;
  // The indicator colour of "success" or "failure"; transparent for anything else.
  Q_INVOKABLE QColor statusColor(const QString& status) const;
};

}  // namespace kivo
