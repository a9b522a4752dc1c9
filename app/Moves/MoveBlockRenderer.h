#pragma once
// Which view draws a display-only block, and with which arguments. The one place that knows it:
// the move card and the move browser both draw their non-answer blocks through it. Blocks travel
// to QML as maps (`blockToVariant`); the renderer reads such a map, so both callers hand it the
// same thing they keep.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "Models/MoveBlock.h"

namespace kivo {

// A block as QML sees it: "id", "kind" (the application's name of the kind: "filePath",
// "multiChoice", "unknown", ...), "type" (the core's type text) and the kind's payload under the
// application's lower-camel-case names. An absent optional value has no key. Whole numbers are
// decimal texts (a JavaScript number would lose digits past 2^53); a section's "children" are
// blocks in this form; an unknown block also carries "rawJSON". The answer callback is not carried.
QVariantMap blockToVariant(const MoveBlock& block);
// The application's kind name of a block ("beforeAfter" for "before_after"; "unknown" for a type
// the application does not know).
QString blockKindName(const MoveBlockKind& kind);

// The view for one block: a file name of app/Moves/Blocks without ".qml" and the values of its
// properties; an empty name (nothing drawn) for the answer kinds and sections.
struct BlockViewChoice {
  QString view;
  QVariantMap arguments;
  bool operator==(const BlockViewChoice&) const = default;
};

class MoveBlockRenderer {
 public:
  MoveBlockRenderer() = delete;

  // Reads only "kind" and the payload: the block's id and its callback play no part. Each payload
  // value is passed unchanged; an absent one stays absent (never an empty text or a zero).
  static BlockViewChoice renderNonInteractive(const QVariantMap& block);
};

// The renderer for QML (stateless, so QML makes its own instance).
class BlockRendering : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // { view: "LocationBlockView" (or ""), arguments: {...} }.
  Q_INVOKABLE QVariantMap viewFor(const QVariantMap& block) const;
  // The location block: its coordinates line and its map button (label undefined for none).
  Q_INVOKABLE QString coordinatesText(double lat, double lng) const;
  Q_INVOKABLE void openInMaps(double lat, double lng, const QVariant& label) const;
  // The blocks of a JSON array text in the form above (previews and tests).
  Q_INVOKABLE QVariantList blocksFromJson(const QString& json) const;
};

}  // namespace kivo
