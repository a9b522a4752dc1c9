#pragma once
// The block views' logic for QML, the singleton `MoveBlocks`: stateless, so QML makes its own.
// Optional fields arrive as undefined (or null); whole numbers as numbers or decimal texts (a
// text keeps every digit of a 64-bit value, a JavaScript number does not).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

#include "Models/BlockValues.h"

namespace kivo::blocks {

// Reads an optional whole number: none for undefined, null, a fraction, text that is no integer,
// or a value outside 64 bits.
std::optional<int64_t> optionalInteger(const QVariant& value);
std::optional<QString> optionalText(const QVariant& value);
// Highlight records from a list of objects with the keys "start", "end", "match", "line",
// "startLine", "endLine" and "style" (the snake-case keys of the block format are read too).
std::vector<TextHighlight> highlightsFrom(const QVariant& list);

class MoveBlocks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Paths and the snippet's header, gutter and footer.
  Q_INVOKABLE QString fileName(const QString& path) const;
  Q_INVOKABLE QString folder(const QString& path) const;
  Q_INVOKABLE QString fileIcon(const QString& path) const;
  // The line label, or undefined for none.
  Q_INVOKABLE QVariant lineRange(const QVariant& startLine, const QVariant& endLine) const;
  Q_INVOKABLE QStringList lineNumbers(const QString& content, const QVariant& startLine) const;

  // The content as rich text with its highlights painted; the records that fail print their
  // diagnostic lines, once per call.
  Q_INVOKABLE QString highlightedText(const QString& content, const QVariant& highlights,
                                      const QVariant& baseLineNumber, bool dark, bool wrap,
                                      int lineSpacing = 0) const;

  Q_INVOKABLE QString excerptCopyText(const QString& content, const QString& source) const;
  // Replaces the clipboard's contents with `text` as plain text.
  Q_INVOKABLE void copy(const QString& text) const;
  // Opens a block's link text through the link opener (see openLink).
  Q_INVOKABLE void openLink(const QString& text) const;

  // { added, removed } of a diff block.
  Q_INVOKABLE QVariantMap diffCounts(const QString& before, const QString& after) const;

  // The answer blocks' reading and writing of the card's recorded answers (undefined: none).
  Q_INVOKABLE QVariant choiceDefault(const QVariant& recorded, const QStringList& options,
                                     const QVariant& defaultOption) const;
  Q_INVOKABLE bool isChosen(const QVariant& recorded, const QString& option) const;
  Q_INVOKABLE bool toggleIsOn(const QVariant& recorded, bool defaultValue) const;
  Q_INVOKABLE QString toggleText(bool on) const;
  Q_INVOKABLE QString freeformText(const QVariant& recorded) const;
  Q_INVOKABLE QString freeformPrompt(const QVariant& placeholder) const;

  // { yellow, green, red } in one appearance.
  Q_INVOKABLE QVariantMap statusColors(bool dark) const;
};

}  // namespace kivo::blocks
