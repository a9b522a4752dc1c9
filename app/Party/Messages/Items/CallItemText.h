#pragma once
// The texts the call item views derive from their items: a call's output, the source of a
// generated image, and the one-line preview of a shared message.
#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "Party/Messages/Attachments/InlineImages.h"
#include "Party/State/PartyModels.h"

namespace kivo {

// The output of a call as its view shows it: the item's output and error flag when its kind is
// `outputKind` (the output kind that answers the call), else its detail text, not an error.
struct CallOutput {
  QString text;
  bool isError = false;
};
CallOutput callOutputOf(const PartyMessage& output, GlueService::ItemType outputKind);

// What an image generation item shows. An http(s) URL is loaded; a "kivo://content/" reference is
// loaded from the content store when it resolves there (else shown as a failed load); any other URL
// with a scheme is shown as a failed load: its text. Without a URL: the item's detail text, or
// "No image payload".
struct ImageGenerationSource {
  enum class Kind { Image, Failed, Text };
  Kind kind = Kind::Text;
  QUrl url;      // Image: what to load
  QString text;  // Image and Failed: the source text (shown when loading fails); Text: the fallback
  bool operator==(const ImageGenerationSource&) const = default;
};
ImageGenerationSource imageGenerationSource(const PartyMessage& message, const ContentPathLookup& lookup,
                                            const QString& dataRoot);

// The first non-empty line of a shared message's content (all of it when there is no line), as
// plain characters without its Markdown marks.
QString plainPreview(const QString& content);

// For QML: `CallItemText.output(item, "tool_call_output")` gives {text, isError};
// `imageSource(item)` {kind: "image" | "failed" | "text", url, text}; `plainPreview(text)`.
class CallItemText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QVariantMap output(const kivo::PartyMessage& item, const QString& outputKind) const;
  Q_INVOKABLE QVariantMap imageSource(const kivo::PartyMessage& item) const;
  Q_INVOKABLE QString plainPreview(const QString& content) const { return kivo::plainPreview(content); }
  // The non-empty (trimmed) string values of `keys` in the JSON object of `text`, as a map; null
  // when the text is not a JSON object.
  Q_INVOKABLE QVariant argumentFields(const QString& text, const QStringList& keys) const;
};

// The platform's named colours the item views tint themselves with (the light appearance's
// values), as the QML singleton `SystemColors`.
class SystemColors : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QColor red MEMBER red_ CONSTANT)
  Q_PROPERTY(QColor green MEMBER green_ CONSTANT)
  Q_PROPERTY(QColor blue MEMBER blue_ CONSTANT)
  Q_PROPERTY(QColor orange MEMBER orange_ CONSTANT)
  Q_PROPERTY(QColor pink MEMBER pink_ CONSTANT)
  Q_PROPERTY(QColor cyan MEMBER cyan_ CONSTANT)
  Q_PROPERTY(QColor indigo MEMBER indigo_ CONSTANT)

 public:
  using QObject::QObject;

 private:
  QColor red_{255, 59, 48};
  QColor green_{52, 199, 89};
  QColor blue_{0, 122, 255};
  QColor orange_{255, 149, 0};
  QColor pink_{255, 45, 85};
  QColor cyan_{50, 173, 230};
  QColor indigo_{88, 86, 214};
};

}  // namespace kivo
