#pragma once
// The reactions under a chat message: the buckets as the gutter shows them, and the names of the
// reactors for the pills' tooltips, read from the core off the GUI thread.
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Party/State/PartyModels.h"
#include "Services/Glue/Core/Reactions.h"

namespace kivo {

// What tells whether the names must be read again: the message id, then per bucket in order
// "emoji:count:true|false", all joined by "|".
QString reactionTaskKey(const PartyMessage& message);

// Reactor names per emoji, in the order the records came, each name once (exact text), joined by
// ", ".
QHash<QString, QString> reactorNamesByEmoji(const std::vector<GlueService::ReactionRecord>& records);

// The tooltip of one bucket: its names when known and not empty, else "1 reactor" / "N reactors".
QString reactionTooltipText(const QString& emoji, int64_t count, const QHash<QString, QString>& names);

// The pill's count: "x" and the count from two reactors on, nothing for one.
QString reactionCountText(int64_t count);

// The state behind one `ReactionGutter`: its buckets for QML and the tooltip names. A change of the
// task key (or of the conversation) starts a new read on a worker; a read that was superseded by
// a newer one stores nothing, so the tooltips always belong to the latest buckets.
class ReactionTooltips : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::PartyMessage message READ message WRITE setMessage NOTIFY messageChanged)
  // The conversation's id as text; anything else (undefined, null, an empty text) means none.
  Q_PROPERTY(QVariant conversationId READ conversationId WRITE setConversationId NOTIFY conversationIdChanged)
  // [{emoji, count, viewerSelected}] in the message's order.
  Q_PROPERTY(QVariantList buckets READ buckets NOTIFY messageChanged)
  Q_PROPERTY(QString taskKey READ taskKey NOTIFY messageChanged)
  // Bumped whenever the names change, for bindings on tooltipText().
  Q_PROPERTY(int revision READ revision NOTIFY namesChanged)

 public:
  // Reads every reaction record of a message (conversation id, message id); empty on failure.
  using Loader = std::function<std::vector<GlueService::ReactionRecord>(const std::string&, const std::string&)>;

  explicit ReactionTooltips(QObject* parent = nullptr);

  const PartyMessage& message() const { return message_; }
  void setMessage(const PartyMessage& message);
  QVariant conversationId() const { return conversationId_; }
  void setConversationId(const QVariant& id);
  QVariantList buckets() const;
  QString taskKey() const { return taskKey_; }
  int revision() const { return revision_; }
  const QHash<QString, QString>& names() const { return names_; }

  Q_INVOKABLE QString tooltipText(const QString& emoji, qint64 count) const;
  Q_INVOKABLE QString countText(qint64 count) const { return reactionCountText(count); }

  // The process's reader (the facade's by default); returns the one it replaces. For tests.
  static Loader setLoader(Loader loader);

 signals:
  void messageChanged();
  void conversationIdChanged();
  void namesChanged();
  // Every read's end, whether it stored its names or was superseded.
  void readFinished();

 private:
  void refreshIfNeeded();
  void storeNames(QHash<QString, QString> names);

  PartyMessage message_;
  QVariant conversationId_;
  QString taskKey_;
  QString loadedFor_;  // the key and conversation of the latest refresh
  QHash<QString, QString> names_;
  uint64_t generation_ = 0;
  int revision_ = 0;
};

}  // namespace kivo
