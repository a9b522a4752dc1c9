/*
 * Turns a party item into the texts, flags and URL that its view binds to. The free functions
 * decide: a call's output by the payload's kind, an image's source by its URL scheme, a preview by
 * the first non-empty line. The QML methods wrap them and hand the results out as maps with fixed
 * keys. None of them keeps state.
 */
#include "Party/Messages/Items/CallItemText.h"

#include "App/KivoApp.h"
#include "Party/Messages/Items/CallItemHelpers.h"
#include "Models/TimelineEntry.h"

namespace kivo {

namespace {

// CR and LF count as separate breaks, so "\r\n" leaves an empty line between them, which
// plainPreview skips.
bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
  }
}

}  // namespace

CallOutput callOutputOf(const PartyMessage& output, GlueService::ItemType outputKind) {
  if (output.payload().kind() == outputKind) return {output.payload().output().value_or(QString()), output.payload().isError()};
  return {output.itemDetailText(), false};
}

ImageGenerationSource imageGenerationSource(const PartyMessage& message, const ContentPathLookup& lookup,
                                            const QString& dataRoot) {
  // An image item without output has no source at all, while another kind offers its detail text
  // to the same URL checks.
  const std::optional<QString> source = message.payload().kind() == GlueService::ItemType::imageGeneration
                                            ? message.payload().output()
                                            : std::optional<QString>(message.itemDetailText());
  const QUrl url(source.value_or(QString()), QUrl::StrictMode);
  // A bare "cat.png" is a valid URL but has no scheme, so it ends here as text and not as a failed
  // load.
  if (!source || source->isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
    const QString detail = message.itemDetailText();
    return {ImageGenerationSource::Kind::Text, {}, detail.isEmpty() ? QStringLiteral("No image payload") : detail};
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == u"http" || scheme == u"https") return {ImageGenerationSource::Kind::Image, url, *source};
  if (scheme == u"kivo") {
    if (auto file = resolveContentFile(*source, lookup, dataRoot))
      return {ImageGenerationSource::Kind::Image, QUrl::fromLocalFile(*file), *source};
  }
  // A kivo reference that did not resolve falls through to here, together with schemes such as
  // "file".
  return {ImageGenerationSource::Kind::Failed, {}, *source};
}

QString plainPreview(const QString& content) {
  QString line = content;
  qsizetype start = 0;
  // The index runs one past the end so that a last line without a break is closed too. For
  // "\n\nHi" the breaks move `start` to 2, and i = 4 takes the two characters from there.
  for (qsizetype i = 0; i <= content.size(); ++i) {
    if (i < content.size() && !isLineBreak(content[i])) continue;
    if (i > start) {
      line = content.mid(start, i - start);
      break;
    }
    start = i + 1;
  }
  QString plain = TimelineEntry::markdownToPlainText(line);
  while (plain.endsWith(u'\n')) plain.chop(1);
  return plain;
}

QVariantMap CallItemText::output(const PartyMessage& item, const QString& outputKind) const {
  // A kind name that isn't recognised is read as a tool call's output.
  const auto kind = GlueService::itemTypeFrom(outputKind.toStdString()).value_or(GlueService::ItemType::toolCallOutput);
  const CallOutput out = callOutputOf(item, kind);
  return {{QStringLiteral("text"), out.text}, {QStringLiteral("isError"), out.isError}};
}

QVariantMap CallItemText::imageSource(const PartyMessage& item) const {
  const ImageGenerationSource s = imageGenerationSource(item, processContentLookup(), dataRootFromEnvironment().path);
  // Indexed by the enum's value, so the order must stay that of Kind: Image, Failed, Text.
  static const char* const kinds[] = {"image", "failed", "text"};
  return {{QStringLiteral("kind"), QString::fromLatin1(kinds[int(s.kind)])},
          {QStringLiteral("url"), s.url},
          {QStringLiteral("text"), s.text}};
}

QVariant CallItemText::argumentFields(const QString& text, const QStringList& keys) const {
  const std::optional<QJsonObject> object = PartyJSONRenderer::object(text);
  // Null differs from the empty map, which means an object holding none of the keys.
  if (!object) return QVariant::fromValue(nullptr);
  QVariantMap out;
  for (const QString& key : keys)
    if (auto value = PartyJSONRenderer::nonEmptyString(key, *object)) out.insert(key, *value);
  return out;
}

}  // namespace kivo
