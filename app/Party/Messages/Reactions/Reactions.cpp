/*
 * Offers a message's reaction buckets at once and fills in the reactors' names when a pooled read
 * returns. A new message or conversation leads to refreshIfNeeded, which compares the task key and
 * conversation with the last ones handled and, on a difference, numbers the run and reads on a
 * worker. The result returns to the object's own thread, where it is stored only if its run is
 * still the newest.
 */
#include "Party/Messages/Reactions/Reactions.h"

#include <QThreadPool>

#include "Environment/PoolTask.h"

namespace kivo {

namespace {

// A function static that setLoader can swap; refreshIfNeeded copies it, so reads already under way
// keep the loader they began with.
ReactionTooltips::Loader& tooltipLoader() {
  static ReactionTooltips::Loader current = &GlueService::partyGetMessageReactions;
  return current;
}

// Name reads of all gutters; they are short calls into the core.
QThreadPool& readerPool() {
  static QThreadPool pool;
  // At most two reads run at a time; further ones wait in the pool's queue.
  pool.setMaxThreadCount(2);
  return pool;
}

QString conversationText(const QVariant& id) {
  return id.typeId() == QMetaType::QString ? id.toString() : QString();
}

}  // namespace

// Message "m1" with three reactions "x", one of them the viewer's, gives "m1|x:3:true"; a new
// count or a toggled own reaction therefore alters the key.
QString reactionTaskKey(const PartyMessage& message) {
  QString key = message.id();
  for (const GlueService::ReactionBucket& b : message.reactions()) {
    key += u'|' + QString::fromStdString(b.emoji) + u':' + QString::number(b.count) + u':' +
           (b.viewerSelected ? QStringLiteral("true") : QStringLiteral("false"));
  }
  return key;
}

QHash<QString, QString> reactorNamesByEmoji(const std::vector<GlueService::ReactionRecord>& records) {
  QHash<QString, QStringList> lists;
  for (const GlueService::ReactionRecord& r : records) {
    QStringList& names = lists[QString::fromStdString(r.emoji)];
    const QString name = QString::fromStdString(r.reactorName);
    // Searching the list, instead of filling a set, keeps the names in order of arrival.
    if (!names.contains(name)) names.push_back(name);
  }
  QHash<QString, QString> out;
  for (auto it = lists.cbegin(); it != lists.cend(); ++it) out.insert(it.key(), it.value().join(u", "));
  return out;
}

QString reactionTooltipText(const QString& emoji, int64_t count, const QHash<QString, QString>& names) {
  const QString known = names.value(emoji);
  if (!known.isEmpty()) return known;
  return QString::number(count) + (count == 1 ? QStringLiteral(" reactor") : QStringLiteral(" reactors"));
}

QString reactionCountText(int64_t count) { return count >= 2 ? u'x' + QString::number(count) : QString(); }

ReactionTooltips::ReactionTooltips(QObject* parent) : QObject(parent) { taskKey_ = reactionTaskKey(message_); }

void ReactionTooltips::setMessage(const PartyMessage& message) {
  if (message == message_) return;
  message_ = message;
  // The key is renewed before messageChanged, because taskKey is read again on that signal.
  taskKey_ = reactionTaskKey(message_);
  emit messageChanged();
  refreshIfNeeded();
}

void ReactionTooltips::setConversationId(const QVariant& id) {
  // Going from undefined to an empty text still signals a change, although the refresh treats both
  // as no conversation.
  if (conversationText(id) == conversationText(conversationId_) && id.isValid() == conversationId_.isValid()) return;
  conversationId_ = id;
  emit conversationIdChanged();
  refreshIfNeeded();
}

QVariantList ReactionTooltips::buckets() const {
  QVariantList out;
  for (const GlueService::ReactionBucket& b : message_.reactions()) {
    out.push_back(QVariantMap{{QStringLiteral("emoji"), QString::fromStdString(b.emoji)},
                              {QStringLiteral("count"), qint64(b.count)},
                              {QStringLiteral("viewerSelected"), b.viewerSelected}});
  }
  return out;
}

QString ReactionTooltips::tooltipText(const QString& emoji, qint64 count) const {
  return reactionTooltipText(emoji, count, names_);
}

ReactionTooltips::Loader ReactionTooltips::setLoader(Loader next) {
  Loader previous = std::move(tooltipLoader());
  tooltipLoader() = std::move(next);
  return previous;
}

void ReactionTooltips::refreshIfNeeded() {
  const QString conversation = conversationText(conversationId_);
  const QString target = taskKey_ + u'\n' + conversation;
  if (target == loadedFor_) return;
  // Recorded before the read ends, so the same target does not start a second read; names that
  // came back empty are not asked for again until the target changes.
  loadedFor_ = target;
  // Raised even when there is nothing to read, so that a read still running for the previous
  // target cannot store its names later.
  const uint64_t run = ++generation_;
  if (conversation.isEmpty() || message_.reactions().empty()) {
    storeNames({});
    return;
  }
  // Loader and ids are captured by value, so the worker touches no member of this object.
  std::function<QHash<QString, QString>()> read = [load = tooltipLoader(), c = conversation.toStdString(),
                                                   m = message_.id().toStdString()] {
    return load ? reactorNamesByEmoji(load(c, m)) : QHash<QString, QString>();
  };
  runOnPool(readerPool(), std::move(read)).then(this, [this, run](const QHash<QString, QString>& names) {
    if (run == generation_) storeNames(names);
    emit readFinished();
  });
}

void ReactionTooltips::storeNames(QHash<QString, QString> names) {
  if (names == names_) return;
  names_ = std::move(names);
  ++revision_;
  emit namesChanged();
}

}  // namespace kivo
