#pragma once
// What the Actions widget's views compute, kept out of QML: the detail sheet's rows, the corner
// view's ranked rows, the progress bar's segments, the centre view's inset, the list's saved state
// and its selection rules.
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <utility>
#include <vector>

#include "Environment/HUDSafeInsets.h"
#include "Models/DisplayNode.h"
#include "Stores/ActionStore.h"
#include "Widgets/Actions/ActionOrdering.h"

class QQmlEngine;
class QJSEngine;

namespace kivo {

namespace actions {

// The detail sheet's rows (title, value) in order; optional rows only when the node has them.
std::vector<std::pair<QString, QString>> detailRows(const DisplayNode& node);

enum class NameWeight { regular, semibold, bold };

struct MiniRow {
  DisplayNode node;
  double leverageScore = 0;
  double diamondSide = 3;
  NameWeight weight = NameWeight::regular;
};
struct MiniLayout {
  std::vector<MiniRow> rows;
  double maxScore = 1.0;
  int moreCount = 0;  // ranked actions not shown
};
inline constexpr int kMiniRowLimit = 5;
// The corner view's rows: the first five ranked actions, sized against the largest of their scores.
MiniLayout miniLayout(const std::vector<DisplayNode>& ranked, const Scores& leverage);

// Widths of the completed, in-progress and not-started segments in a bar `width` wide.
std::array<double, 3> progressWidths(int64_t completed, int64_t inProgress, int64_t notStarted, double width);
QString progressCaption(int64_t completed, int64_t inProgress, int64_t notStarted);

// The centre view's inset at both ends: the widest corner widget plus 24.
double horizontalInset(const HUDSafeInsets& insets);

// The list's saved state: a map with "kind" "actionsList" and "selectedNodeId" (a text, or null).
inline const QString kListSnapshotKind = QStringLiteral("actionsList");
QVariantMap listSnapshot(const std::optional<QString>& selectedNodeId);
// The id a saved state names; none for no state, another kind of state or no id.
std::optional<QString> snapshotSelectedId(const QVariant& snapshot);

}  // namespace actions

// The QML face of the functions above (singleton `ActionsViews`).
class ActionsViews : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // {label, color (palette name), opacity} of a node record's status, from its phase.
  Q_INVOKABLE QVariantMap status(const QVariantMap& node) const;
  // [{title, value}] of a node record.
  Q_INVOKABLE QVariantList detailRows(const QVariantMap& node) const;
  // {rows: [{node, leverageScore, diamondSide, weight ("regular"/"semibold"/"bold")}], maxScore,
  // moreCount} from the store's ranking and scores.
  Q_INVOKABLE QVariantMap miniLayout(QObject* store) const;
  Q_INVOKABLE QVariantList progressWidths(qlonglong completed, qlonglong inProgress, qlonglong notStarted,
                                          double width) const;
  Q_INVOKABLE QString progressCaption(qlonglong completed, qlonglong inProgress, qlonglong notStarted) const;
  Q_INVOKABLE double horizontalInset(const kivo::HUDSafeInsets& insets) const;
  // Posts "openNode" with the node's id, kind and name, and its phase (decimal text) when it has one.
  Q_INVOKABLE void openNode(const QVariantMap& node) const;
};

// The selected action of the Actions list and the restore of a saved selection. The restored id
// is spent once a node has been selected (restored or picked) or a selection was cleared; until
// then every finished load retries it. Every change of the selected id, and appear/disappear,
// asks for a save.
class ActionsListSelection : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The store (an ActionStore; anything else counts as none).
  Q_PROPERTY(QObject* store READ storeObject WRITE setStoreObject NOTIFY storeChanged)
  Q_PROPERTY(QVariant selectedNode READ selectedNodeValue NOTIFY selectedNodeChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectedNodeChanged)

 public:
  explicit ActionsListSelection(QObject* parent = nullptr);

  ActionStore* store() const { return store_; }
  void setStore(ActionStore* store);
  QObject* storeObject() const;
  void setStoreObject(QObject* store);
  const std::optional<DisplayNode>& selectedNode() const { return selected_; }
  bool hasSelection() const { return selected_.has_value(); }
  bool restoredIdSpent() const { return spent_; }

  // The saved state the view is built with; selects its node at once when the store has it.
  Q_INVOKABLE void restore(const QVariant& snapshot);
  // On screen: restore if needed, save, and load the store when it has not loaded.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // A row was pressed.
  Q_INVOKABLE void select(const QVariantMap& node);
  // A tap on the scrim: closes without reloading.
  Q_INVOKABLE void clearSelection();
  // The detail's own close: closes, then refreshes the store.
  Q_INVOKABLE void dismissDetail();

 signals:
  void storeChanged();
  void selectedNodeChanged();
  void saveRequested(const QVariant& snapshot);

 private:
  void restoreIfNeeded();
  void setSelected(std::optional<DisplayNode> node);
  void save();
  QVariant selectedNodeValue() const;

  QPointer<ActionStore> store_;
  QMetaObject::Connection loaded_;
  std::optional<DisplayNode> selected_;
  std::optional<QString> restoredId_;
  bool spent_ = false;
  bool onScreen_ = false;
};

}  // namespace kivo
