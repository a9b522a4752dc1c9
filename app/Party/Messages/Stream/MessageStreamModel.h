#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <optional>
#include <vector>

#include "Party/State/PartyListModels.h"
#include "Party/State/PartyModels.h"
#include "Party/State/PartyState.h"

namespace kivo {

// One row of the conversation: an item by itself, or a tool or computer call together with the
// output that directly follows it. Its id is the id of its primary message (the call of a pair),
// so a call keeps its row when its output arrives.
struct MessageStreamEntry {
  enum class Kind { single, pairedTool, pairedComputer };
  Kind kind = Kind::single;
  PartyMessage message;                     // the primary message
  std::optional<PartyMessage> outputMessage;  // pairs only
  std::optional<QString> senderName;          // a live row's own label
  // The row the entry is shown in when it is not its own id: a stored reply takes over the row of
  // the live reply it replaces, so its card is not made again.
  QString rowKey;
  // A post the user sent while the answers to an earlier one run: it goes out once they end.
  bool waiting = false;

  const QString& id() const { return message.id(); }
  const QString& key() const { return rowKey.isEmpty() ? id() : rowKey; }
  bool operator==(const MessageStreamEntry&) const = default;
};

namespace message_stream {

// Groups the items, oldest first, into entries in one pass: a call is paired only with the output
// right after it carrying the same call id; everything else stands alone. Nothing is dropped.
std::vector<MessageStreamEntry> buildStreamEntries(const std::vector<PartyMessage>& messages);

// The items in the order the feed shows them: a seat's line (a system item whose metadata names,
// as "answers", the user's post its turn answered) stands under that post, before the user's next
// post when that one was stored first; everything else keeps its order.
std::vector<PartyMessage> placeSeatLines(const std::vector<PartyMessage>& messages);

QString kindText(MessageStreamEntry::Kind kind);

// The author's name as the card shows it: the agent's name for user and assistant items when the
// author is a known agent, else a name by role.
QString senderName(const PartyMessage& message, const AgentConfig* agent);
// The text "Copy Message" puts on the clipboard.
QString copyText(const PartyMessage& message);
QString copyText(const MessageStreamEntry& entry);

}  // namespace message_stream

struct MessageStreamEntryTraits {
  static const QString& key(const MessageStreamEntry& e) { return e.key(); }
  static bool same(const MessageStreamEntry& a, const MessageStreamEntry& b) { return a == b; }
  // The roles of MessageStreamModel whose values differ between two versions of an entry: a
  // streamed piece changes the message and its copy text, not the card's name, kind or time.
  static QList<int> changedRoles(const MessageStreamEntry& before, const MessageStreamEntry& after);
};

// The entries of the current conversation for the stream view, with what each card shows worked
// out (sender, time, copy text). Fed either by `state` (the party state: its current messages, its
// live rows after them, and its agents, followed) or directly with setMessages/setAgents. Rows are
// kept by entry id across changes, so delegates and their state survive (a live reply keeps its row
// as it grows); `messageCount` is the number of items and live rows (not entries), which the view
// watches to scroll.
class MessageStreamModel : public KeyedListModel<MessageStreamEntry, MessageStreamEntryTraits> {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::PartyState* state READ state WRITE setState NOTIFY stateChanged)
  Q_PROPERTY(int messageCount READ messageCount NOTIFY messageCountChanged)
  Q_PROPERTY(bool hasAgents READ hasAgents NOTIFY hasAgentsChanged)

 public:
  enum Role {
    EntryIdRole = Qt::UserRole + 1,
    KindRole,
    MessageRole,
    OutputMessageRole,
    ItemTypeRole,
    SenderNameRole,
    AgentAccentRole,
    TimestampStringRole,
    CopyTextRole,
    IsChatMessageRole,
    WaitingRole,
  };
  Q_ENUM(Role)

  explicit MessageStreamModel(QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  PartyState* state() const;
  void setState(PartyState* state);
  // The stored items, then the live rows after them; the items of `waiting` are posts that wait
  // for the answers under way.
  void setMessages(const std::vector<PartyMessage>& messages, const std::vector<PartyLiveRow>& live = {},
                   const QSet<QString>& waiting = {});
  void setAgents(std::map<QString, AgentConfig> agents);

  int messageCount() const { return messageCount_; }
  bool hasAgents() const { return !agents_.empty(); }
  // The row of an entry id, or -1.
  Q_INVOKABLE int rowOf(const QString& entryId) const;
  // Puts the entry's copy text on the clipboard as plain text (the old content goes, even when the
  // text is empty).
  Q_INVOKABLE void copyToClipboard(const QString& entryId) const;
  // What deleting the entry's message does beyond Kivo, said before it is deleted: "" when nothing.
  Q_INVOKABLE QString deletionNote(const QString& entryId) const;

 signals:
  void stateChanged();
  void messageCountChanged();
  void hasAgentsChanged();

 private:
  void scheduleReload();
  // Live rows change with every streamed piece: the view takes them at most once a frame.
  void scheduleFrameReload();
  void reloadFromState();
  const AgentConfig* agentFor(const PartyMessage& message) const;

  QPointer<PartyState> state_;
  std::vector<QMetaObject::Connection> connections_;
  // Hands the rows of live replies that are gone to the stored items that replaced them (the same
  // role and text, new since the last change), and keeps those rows for as long as the items stay.
  void keepRowsOfFinishedReplies(std::vector<MessageStreamEntry>& entries);

  std::map<QString, AgentConfig> agents_;
  std::map<QString, QString> rowKeys_;  // item id -> the live row's key it took over
  int messageCount_ = 0;
  bool reloadPending_ = false;
  QTimer frameReload_;
  QElapsedTimer sinceReload_;
};

}  // namespace kivo
