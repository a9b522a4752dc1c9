/*
 * Turns raw block fields into values a view can show: image sources, initials, and a node's icon,
 * colour and label. Free functions do the work; the QML singleton's methods wrap them and report
 * "nothing to load" as an empty string. A web address has to pass webImageUrl or avatarUrl before
 * remote_image::sourceFor packs it into a source, which resolves only in an engine holding the
 * provider that the constructor registers.
 */
#include "Moves/Blocks/MediaBlocks.h"

#include <QQmlEngine>
#include <array>

#include "Moves/Blocks/BlockText.h"
#include "Moves/Blocks/RemoteImage.h"

namespace kivo::blocks {

std::optional<QUrl> webImageUrl(const QString& ref) {
  if (!ref.startsWith(QLatin1String("http://")) && !ref.startsWith(QLatin1String("https://"))) {
    return std::nullopt;
  }
  QUrl url(ref, QUrl::StrictMode);
  return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

std::optional<QUrl> avatarUrl(const QString& avatar) {
  if (avatar.isEmpty()) {
    return std::nullopt;
  }
  QUrl url(avatar, QUrl::StrictMode);
  if (!url.isValid() || !remote_image::isWebUrl(url)) {
    return std::nullopt;
  }
  return url;
}

namespace {
// The first `count` user-perceived characters of `word` (fewer if it has fewer).
QString leadingCharacters(QStringView word, size_t count) {
  // Boundaries are code-unit offsets with both ends included: a word of two characters has three.
  // The list must not be empty, or the subtraction would wrap around.
  const std::vector<qsizetype> bounds = characterBoundaries(word);
  const size_t available = bounds.size() - 1;
  return word.left(bounds[std::min(count, available)]).toString();
}
}  // namespace

QString personInitials(QStringView name) {
  const auto words = name.split(QChar(u' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) {
    return QStringLiteral("?");
  }
  if (words.size() == 1) {
    return leadingCharacters(words[0], 2).toUpper();
  }
  return (leadingCharacters(words[0], 1) + leadingCharacters(words[1], 1)).toUpper();
}

NodeStyle nodeStyle(QStringView nodeType) {
  struct Row {
    const char* type;
    const char* icon;
    const char* color;
  };
  static constexpr std::array<Row, 7> rows{{
      {"category", "folder", "info"},
      {"action", "flag", "accent"},
      {"entity", "shippingbox", "success"},
      {"event", "calendar", "accent"},
      {"condition", "line.3.horizontal.decrease.circle", "error"},
      {"concept", "lightbulb", "textSecondary"},
      {"entry", "doc.text", "textTertiary"},
  }};
  const QString lower = nodeType.toString().toLower();
  for (const Row& row : rows) {
    if (lower == QLatin1String(row.type)) {
      return {QString::fromLatin1(row.icon), QString::fromLatin1(row.color)};
    }
  }
  return {QStringLiteral("circle"), QStringLiteral("textSecondary")};
}

QString nodeDisplayType(QStringView nodeType) {
  const QString lower = nodeType.toString().toLower();
  QString out;
  out.reserve(lower.size());
  // Empty parts are kept, unlike in personInitials, so two spaces in a row stay two spaces.
  const auto words = QStringView(lower).split(QChar(u' '));
  for (qsizetype i = 0; i < words.size(); ++i) {
    if (i > 0) {
      out += QChar(u' ');
    }
    const QString first = leadingCharacters(words[i], 1);
    out += first.toUpper();
    // Skips the character's length before upper-casing, which can change it: "ß" becomes "SS" but
    // takes one code unit of the word.
    out += words[i].mid(first.size());
  }
  return out;
}

MediaBlocks::MediaBlocks(QQmlEngine* engine) : QObject(nullptr) {
  // The engine takes ownership of the provider; the lookup keeps a later singleton from replacing
  // one already installed.
  if (engine != nullptr && engine->imageProvider(remote_image::providerId()) == nullptr) {
    engine->addImageProvider(remote_image::providerId(), new RemoteImageProvider);
  }
}

MediaBlocks* MediaBlocks::create(QQmlEngine* engine, QJSEngine*) { return new MediaBlocks(engine); }

QString MediaBlocks::imageSource(const QString& ref) const {
  const auto url = webImageUrl(ref);
  return url ? remote_image::sourceFor(*url) : QString();
}

QString MediaBlocks::avatarSource(const QVariant& avatar) const {
  if (!avatar.isValid() || avatar.isNull()) {
    return {};
  }
  const auto url = avatarUrl(avatar.toString());
  return url ? remote_image::sourceFor(*url, remote_image::Shape::Circle) : QString();
}

QString MediaBlocks::initials(const QString& name) const { return personInitials(name); }
QString MediaBlocks::nodeIcon(const QString& nodeType) const { return nodeStyle(nodeType).icon; }
QString MediaBlocks::nodeColorName(const QString& nodeType) const { return nodeStyle(nodeType).colorName; }
// The namespace qualifier matters: the bare name would find this method and recurse without end.
QString MediaBlocks::nodeDisplayType(const QString& nodeType) const { return blocks::nodeDisplayType(nodeType); }

}  // namespace kivo::blocks
