/*
 * Turns blocks into maps for QML and picks the view that draws such a map. blockToVariant encodes
 * a block to JSON, converts that to variants with camel-case keys and adds the id, kind and type.
 * renderNonInteractive then looks the map's kind up in a fixed table and copies the listed payload
 * values into the view's arguments. The two halves meet in the key names, so a payload name in the
 * table has to match what camelCase makes of the JSON key. BlockRendering hands both to QML and
 * keeps no state.
 */
#include "Moves/MoveBlockRenderer.h"

#include <QHash>
#include <QVariantList>
#include <array>
#include <type_traits>
#include <utility>

#include "Moves/LocationBlock.h"

namespace kivo {

namespace {

// "start_line" -> "startLine".
QString camelCase(std::string_view snake) {
  QString out;
  out.reserve(static_cast<qsizetype>(snake.size()));
  bool upper = false;
  for (const char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.append(upper ? QChar(c).toUpper() : QChar(c));
    upper = false;
  }
  return out;
}

// Converts depth first, with camel-case keys at each level of nesting. Integers become text and
// floats stay numbers, so 9007199254740993 reaches QML with its last digit while 0.5 arrives as a
// double. A JSON null becomes an invalid variant, which renderNonInteractive treats as absent.
QVariant fromJson(const nlohmann::ordered_json& j) {
  using Type = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case Type::string: return QString::fromStdString(j.get_ref<const std::string&>());
    case Type::boolean: return j.get<bool>();
    case Type::number_integer: return QString::number(j.get<int64_t>());
    case Type::number_unsigned: return QString::number(j.get<uint64_t>());
    case Type::number_float: return j.get<double>();
    case Type::array: {
      QVariantList items;
      items.reserve(static_cast<qsizetype>(j.size()));
      for (const auto& item : j) items.append(fromJson(item));
      return items;
    }
    case Type::object: {
      QVariantMap map;
      for (const auto& [key, value] : j.items()) map.insert(camelCase(key), fromJson(value));
      return map;
    }
    default: return {};
  }
}

// The kind's payload without the block's own keys.
QVariantMap blockPayload(const MoveBlock& block) {
  // Encoding a copy with no id and no callback leaves the caller's block untouched.
  MoveBlock bare{.id = {}, .onResponse = std::nullopt, .kind = block.kind};
  // blockToVariant converts the children itself, one by one, so encoding the whole subtree here at
  // each level would be wasted work.
  if (auto* section = std::get_if<block::Section>(&bare.kind)) section->children.clear();
  const auto encoded = bare.encode();
  // When encoding fails the payload is empty, but the block still gets its id, kind and type from
  // blockToVariant.
  if (!encoded) return {};
  QVariantMap map = fromJson(*encoded).toMap();
  map.remove(QStringLiteral("id"));
  map.remove(QStringLiteral("type"));
  return map;
}

// What a display kind passes: its view and, per argument, the payload name and the view's property
// name (they differ only where a payload name is taken in QML).
struct ViewRow {
  const char* kind;
  const char* view;
  std::vector<std::pair<const char*, const char*>> arguments;
};

// Built on the first call and then shared. A kind without a row, such as a section or a question,
// draws nothing, so a new display kind needs its row here.
const QHash<QString, ViewRow>& viewTable() {
  static const QHash<QString, ViewRow> table = [] {
    // For the usual case where the payload and the view's property share one name.
    const auto same = [](std::initializer_list<const char*> names) {
      std::vector<std::pair<const char*, const char*>> out;
      for (const char* n : names) out.emplace_back(n, n);
      return out;
    };
    const std::vector<ViewRow> rows = {
        {"text", "TextBlockView", same({"content"})},
        {"code", "CodeBlockView", same({"content", "language"})},
        {"terminal", "TerminalBlockView", same({"content"})},
        // The image's alt text is not shown.
        {"image", "ImageBlockView", same({"ref", "caption"})},
        {"video", "VideoBlockView", same({"ref", "caption"})},
        {"audio", "AudioBlockView", same({"ref", "caption"})},
        {"file", "FileBlockView", same({"ref", "filename"})},
        {"data", "DataBlockView", same({"rows", "headers"})},
        {"url", "URLBlockView", same({"href", "label", "description"})},
        {"filePath", "FilePathBlockView", same({"path", "exists"})},
        {"graphNode", "GraphNodeBlockView", same({"nodeType", "nodeId"})},
        {"location", "LocationBlockView", same({"lat", "lng", "label"})},
        {"datetime", "DatetimeBlockView", same({"iso", "label"})},
        {"person", "PersonBlockView", same({"name", "role", "avatar"})},
        {"snippet", "SnippetBlockView", same({"path", "content", "startLine", "endLine", "language", "highlights"})},
        {"excerpt", "ExcerptBlockView", same({"content", "source", "sourceUrl", "highlights"})},
        {"diff", "DiffBlockView", same({"before", "after", "filename", "language"})},
        {"beforeAfter", "BeforeAfterBlockView", same({"before", "after", "label"})},
        // `left` and `right` are anchor lines of every QML item.
        {"sideBySide", "SideBySideBlockView",
         {{"left", "leftContent"}, {"right", "rightContent"}, {"leftLabel", "leftLabel"}, {"rightLabel", "rightLabel"}}},
        {"timeline", "TimelineBlockView", same({"events"})},
        {"warning", "WarningBlockView", same({"message"})},
        {"alert", "AlertBlockView", same({"message", "severity"})},
        {"progress", "ProgressBlockView", same({"value", "max", "label"})},
        {"urgency", "UrgencyBlockView", same({"level", "message"})},
        {"expiration", "ExpirationBlockView", same({"expiresAt", "message"})},
        // The raw JSON of a block the application does not know is never shown.
        {"unknown", "UnknownBlockView", same({"type"})},
    };
    QHash<QString, ViewRow> byKind;
    for (const ViewRow& row : rows) byKind.insert(QLatin1String(row.kind), row);
    return byKind;
  }();
  return table;
}

}  // namespace

QString blockKindName(const MoveBlockKind& kind) {
  // Tested first, so that a block of an unknown type gets the fixed name that has a row in the
  // view table, whatever its own type text is.
  if (std::holds_alternative<block::Unknown>(kind)) return QStringLiteral("unknown");
  return camelCase(typeName(kind));
}

QVariantMap blockToVariant(const MoveBlock& block) {
  // The payload goes in first; the keys inserted after it replace a payload entry of the same
  // name.
  QVariantMap map = blockPayload(block);
  map.insert(QStringLiteral("id"), QString::fromStdString(block.id));
  map.insert(QStringLiteral("kind"), blockKindName(block.kind));
  map.insert(QStringLiteral("type"), QString::fromStdString(std::string(typeName(block.kind))));
  if (const auto* section = std::get_if<block::Section>(&block.kind)) {
    QVariantList children;
    children.reserve(static_cast<qsizetype>(section->children.size()));
    // Sections may hold sections, so this recurses until the innermost blocks.
    for (const MoveBlock& child : section->children) children.append(blockToVariant(child));
    map.insert(QStringLiteral("children"), children);
  } else if (const auto* unknown = std::get_if<block::Unknown>(&block.kind)) {
    map.insert(QStringLiteral("rawJSON"), QString::fromStdString(unknown->rawJSON));
  }
  return map;
}

BlockViewChoice MoveBlockRenderer::renderNonInteractive(const QVariantMap& block) {
  const auto row = viewTable().constFind(block.value(QStringLiteral("kind")).toString());
  // The empty view name tells the caller that there is nothing to draw.
  if (row == viewTable().cend()) return {};
  BlockViewChoice choice{QLatin1String(row->view), {}};
  for (const auto& [field, property] : row->arguments) {
    const auto value = block.constFind(QLatin1String(field));
    // A missing key and a null value are treated alike: the argument is left out. For "sideBySide"
    // a present "left" is passed on as "leftContent".
    if (value != block.cend() && value->isValid() && !value->isNull())
      choice.arguments.insert(QLatin1String(property), *value);
  }
  return choice;
}

QVariantMap BlockRendering::viewFor(const QVariantMap& block) const {
  const BlockViewChoice choice = MoveBlockRenderer::renderNonInteractive(block);
  return {{QStringLiteral("view"), choice.view}, {QStringLiteral("arguments"), choice.arguments}};
}

QString BlockRendering::coordinatesText(double lat, double lng) const { return location::coordinatesText(lat, lng); }

void BlockRendering::openInMaps(double lat, double lng, const QVariant& label) const {
  // An undefined or null label from QML becomes no label. An empty text is kept as a label, though
  // the link comes out the same, ending in "?q=".
  location::openInMaps(lat, lng, label.isValid() && !label.isNull() ? std::optional(label.toString()) : std::nullopt);
}

QVariantList BlockRendering::blocksFromJson(const QString& json) const {
  QVariantList out;
  for (const MoveBlock& block : MoveBlock::parseBlocks(json.toStdString())) out.append(blockToVariant(block));
  return out;
}

}  // namespace kivo
