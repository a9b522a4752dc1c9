/*
 * Gathers what the detail card shows about one node and turns it into texts and lists for QML.
 * setNodeId() starts loadNodeCardContent() on a one-thread pool shared by the cards; the finished
 * content returns as a queued call on the application's thread and is taken only if the card still
 * shows that node. The display methods then read content_, with the kind and name from
 * setFallbacks() standing in when there is no node. waitForLoads() waits for the reads, not for
 * the delivery of their results.
 */
#include "LifeMap/NodeDetailCard.h"

#include <QCollator>
#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <map>
#include <set>

#include "Services/Glue/Core/Entries.h"
#include "Services/Glue/Core/Graph.h"
#include "Models/QtTime.h"

namespace kivo {

namespace gs = GlueService;

// A failed call is flattened into the same answer as an absent item: no node, no edges or no
// entry.
NodeCardReads NodeCardReads::facade() {
  return {[](const std::string& id) { return gs::getNode(id).value_or(std::nullopt); },
          [](const std::string& id) { return gs::getNodeEdges(id, "both").value_or(std::vector<gs::Edge>{}); },
          [](const std::string& id) { return gs::getEntry(id).value_or(std::nullopt); }};
}

namespace {
QString nodeText(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

NodeCardContent loadNodeCardContent(const NodeCardReads& reads, const std::string& nodeId) {
  NodeCardContent content;
  content.node = reads.node(nodeId);
  const std::vector<gs::Edge> edges = reads.edges(nodeId);
  // Edges are read in both directions, so the far end is whichever id is not this node; an edge
  // from the node to itself gives the node.
  auto farEnd = [&](const gs::Edge& edge) { return edge.from_id() == nodeId ? edge.to_id() : edge.from_id(); };

  std::map<std::string, LinkedNode> targets;  // each distinct far end read once
  for (const auto& edge : edges) {
    const std::string id = farEnd(edge);
    if (targets.contains(id)) continue;
    // These values stand when the id is neither a node nor an entry; an entry without a title, or
    // with a blank one, also keeps its id as the name.
    LinkedNode target{nodeText(id), QStringLiteral("unknown"), nodeText(id)};
    if (const auto node = reads.node(id)) {
      target.kind = nodeText(node->kind());
      target.name = nodeText(node->name());
    } else if (const auto entry = reads.entry(id)) {
      target.kind = QStringLiteral("entry");
      const QString title = entry->title ? nodeText(*entry->title).trimmed() : QString();
      if (!title.isEmpty()) target.name = title;
    }
    targets.emplace(id, target);
  }

  std::map<QString, QList<EdgeRow>> byLabel;  // QString orders by UTF-16 code units: same for these labels
  for (const auto& edge : edges) {
    const QString label = nodeText(edge.label()).toUpper();
    // Rows are per edge, so two edges to one node give two rows. Labels that differ only in case
    // share a group: "uses" and "Uses" both go under "USES".
    byLabel[label].append(EdgeRow{nodeText(edge.id()), label, targets.at(farEnd(edge))});
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  for (auto& [label, rows] : byLabel) {
    // The sort is stable, so names that compare equal keep the order in which the edges were read.
    std::stable_sort(rows.begin(), rows.end(), [&](const EdgeRow& a, const EdgeRow& b) {
      return collator.compare(a.target.name, b.target.name) < 0;
    });
    content.groups.append(EdgeGroup{label, rows});
  }
  return content;
}

QString phaseDisplayText(int64_t phase) {
  switch (phase) {
    case 0: return QStringLiteral("Active (0)");
    case 1: return QStringLiteral("Shipped (1)");
    case 2: return QStringLiteral("Archived (2)");
    default: return QStringLiteral("Phase %1").arg(phase);
  }
}

std::optional<QDateTime> parseCardDate(const QString& value) {
  return dateTimeFromRfc3339(value.toStdString());
}

// Takes the largest unit that fits at least once and drops the remainder, with a month as 30 days
// and a year as 365. 90 seconds past gives "1 minute ago", 364 days past "12 months ago" and 7200
// seconds ahead "in 2 hours".
QString relativeTimeText(const QDateTime& date, const QDateTime& now) {
  const qint64 seconds = date.secsTo(now);  // positive: in the past
  const qint64 magnitude = seconds < 0 ? -seconds : seconds;
  struct Unit {
    const char* name;
    qint64 seconds;
  };
  static constexpr Unit units[] = {{"year", 365 * 86400}, {"month", 30 * 86400}, {"week", 7 * 86400},
                                   {"day", 86400},        {"hour", 3600},        {"minute", 60},
                                   {"second", 1}};
  for (const auto& unit : units) {
    const qint64 count = magnitude / unit.seconds;
    if (count == 0) continue;
    const QString amount = QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(unit.name)).arg(count == 1 ? "" : "s");
    return seconds > 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
  }
  // Reached only at zero whole seconds, as any other difference fills at least the one-second
  // unit.
  return QStringLiteral("now");
}

namespace {
// The cards' reads, one at a time, on a worker no card waits for: closing a card never waits on the
// GUI thread for a slow read.
QThreadPool& cardPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;  // never destroyed: a read may outlast every card
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}
}  // namespace

void NodeDetailCardModel::waitForLoads() { cardPool().waitForDone(); }

NodeDetailCardModel::NodeDetailCardModel(QObject* parent)
    : NodeDetailCardModel(NodeCardReads::facade(), [] { return QDateTime::currentDateTimeUtc(); }, parent) {}

NodeDetailCardModel::NodeDetailCardModel(NodeCardReads reads, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), reads_(std::move(reads)), now_(std::move(now)) {}

NodeDetailCardModel::~NodeDetailCardModel() = default;

void NodeDetailCardModel::setFallbacks(const QString& kind, const QString& name) {
  fallbackKind_ = kind;
  fallbackName_ = name;
  emit contentChanged();
}

void NodeDetailCardModel::setNodeId(const QString& id) {
  // Setting the same id again does not read the node a second time.
  if (id == nodeId_) return;
  nodeId_ = id;
  emit nodeIdChanged();
  // content_ keeps its former value until the result arrives; isLoading_ marks that time.
  isLoading_ = true;
  emit contentChanged();
  // The worker gets copies of the reads and the id, and a QPointer it only passes on, so the card
  // may be deleted during the read.
  cardPool().start([reads = reads_, id, card = QPointer(this)] {
    NodeCardContent content = loadNodeCardContent(reads, id.toStdString());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [card, id, content = std::move(content)]() mutable {
          if (!card || card->nodeId_ != id) return;  // the card has gone or shows another node
          card->content_ = std::move(content);
          card->isLoading_ = false;
          emit card->contentChanged();
        },
        Qt::QueuedConnection);
  });
}

QString NodeDetailCardModel::displayName() const { return content_.node ? nodeText(content_.node->name()) : fallbackName_; }
QString NodeDetailCardModel::displayKind() const { return content_.node ? nodeText(content_.node->kind()) : fallbackKind_; }

bool NodeDetailCardModel::hasDescription() const {
  return content_.node && content_.node->description() && !nodeText(*content_.node->description()).trimmed().isEmpty();
}

QString NodeDetailCardModel::displayDescription() const {
  return hasDescription() ? nodeText(*content_.node->description()).trimmed() : QStringLiteral("No description");
}

// Only an action node that has a phase gets this text; otherwise it is empty.
QString NodeDetailCardModel::phaseText() const {
  if (!content_.node || content_.node->kindValue() != gs::NodeKind::action || !content_.node->phase()) return {};
  return phaseDisplayText(*content_.node->phase());
}

QString NodeDetailCardModel::updatedText() const {
  if (!content_.node) return QStringLiteral("Unknown");
  const QString updated = nodeText(content_.node->updated_at());
  const auto date = parseCardDate(updated);
  // A date that does not parse is shown as stored. now_ is asked at each call, so the text ages
  // only when it is read again.
  return date ? relativeTimeText(*date, now_()) : updated;
}

QVariantList NodeDetailCardModel::edgeGroupList() const {
  QVariantList groups;
  for (const auto& group : content_.groups) {
    QVariantList rows;
    for (const auto& row : group.rows) {
      rows.append(QVariantMap{{"id", row.id},
                              {"label", row.label},
                              {"targetId", row.target.id},
                              {"targetKind", row.target.kind},
                              {"targetName", row.target.name}});
    }
    groups.append(QVariantMap{{"label", group.label}, {"rows", rows}});
  }
  return groups;
}

}  // namespace kivo
