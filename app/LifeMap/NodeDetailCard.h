#pragma once
// What the LifeMap's node detail card shows: the node, its edges grouped by label with the far end
// of each resolved to a node or an entry, and the derived texts. The reads run off the GUI thread;
// a result for a node id the card no longer shows is dropped.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <vector>

#include "Services/Glue/Core/EntryRecords.h"
#include "Services/Glue/Core/GraphRecords.h"

namespace kivo {

// The blocking reads of a card (the facade's by default; tests count them).
struct NodeCardReads {
  std::function<std::optional<GlueService::Node>(const std::string& id)> node;
  std::function<std::vector<GlueService::Edge>(const std::string& nodeId)> edges;  // both directions
  std::function<std::optional<GlueService::GlueEntry>(const std::string& id)> entry;
  static NodeCardReads facade();
};

// The far end of an edge, handed to the LifeMap view when its row is chosen.
struct LinkedNode {
  QString id;
  QString kind;  // the node's kind, "entry", or "unknown"
  QString name;
  bool operator==(const LinkedNode&) const = default;
};
struct EdgeRow {
  QString id;
  QString label;  // upper case
  LinkedNode target;
};
struct EdgeGroup {
  QString label;
  QList<EdgeRow> rows;
};
struct NodeCardContent {
  std::optional<GlueService::Node> node;
  QList<EdgeGroup> groups;  // by label in code-point order; rows by name, case-insensitive, stable
};

// Reads the node, its edges and each distinct far end once (as a node, else as an entry).
NodeCardContent loadNodeCardContent(const NodeCardReads& reads, const std::string& nodeId);

// "Active (0)", "Shipped (1)", "Archived (2)", else "Phase <n>".
QString phaseDisplayText(int64_t phase);
// An RFC 3339 time; none for any other text (including a time without a zone).
std::optional<QDateTime> parseCardDate(const QString& text);
// "3 hours ago", "in 2 days", "now": the largest whole unit, spelled out.
QString relativeTimeText(const QDateTime& date, const QDateTime& now);

class NodeDetailCardModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString nodeId READ nodeId WRITE setNodeId NOTIFY nodeIdChanged)
  Q_PROPERTY(QString fallbackKind MEMBER fallbackKind_ NOTIFY contentChanged)
  Q_PROPERTY(QString fallbackName MEMBER fallbackName_ NOTIFY contentChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY contentChanged)
  Q_PROPERTY(QString displayName READ displayName NOTIFY contentChanged)
  Q_PROPERTY(QString displayKind READ displayKind NOTIFY contentChanged)
  Q_PROPERTY(QString displayDescription READ displayDescription NOTIFY contentChanged)
  Q_PROPERTY(bool hasDescription READ hasDescription NOTIFY contentChanged)
  Q_PROPERTY(QString phaseText READ phaseText NOTIFY contentChanged)
  Q_PROPERTY(QString updatedText READ updatedText NOTIFY contentChanged)
  Q_PROPERTY(QVariantList edgeGroups READ edgeGroupList NOTIFY contentChanged)

 public:
  explicit NodeDetailCardModel(QObject* parent = nullptr);
  NodeDetailCardModel(NodeCardReads reads, std::function<QDateTime()> now, QObject* parent = nullptr);
  ~NodeDetailCardModel() override;

  const QString& nodeId() const { return nodeId_; }
  // Starts a load for the new id; the shown content stays until it arrives.
  void setNodeId(const QString& id);
  void setFallbacks(const QString& kind, const QString& name);

  bool isLoading() const { return isLoading_; }
  const NodeCardContent& content() const { return content_; }
  QString displayName() const;
  QString displayKind() const;  // as the record or the fallback gives it (the view upper-cases)
  QString displayDescription() const;
  bool hasDescription() const;
  QString phaseText() const;  // empty: no phase section
  QString updatedText() const;
  QVariantList edgeGroupList() const;

  // Waits for every card's reads (tests).
  static void waitForLoads();

 signals:
  void nodeIdChanged();
  void contentChanged();

 private:
  NodeCardReads reads_;
  std::function<QDateTime()> now_;
  QString nodeId_;
  QString fallbackKind_;
  QString fallbackName_;
  bool isLoading_ = false;
  NodeCardContent content_;
};

}  // namespace kivo
