#pragma once
// The session sidebar's own state: which rows are multi-selected, the anchor of Shift ranges, and
// the row being renamed. It never touches the store; it reports what the user asked for through
// its signals, which the party window turns into store operations. Rows are known by session id;
// `order` is the display order (pinned sessions, then the others). GUI thread only.
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kivo {

class SessionSidebarState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QStringList order READ order WRITE setOrder NOTIFY orderChanged)
  Q_PROPERTY(QVariant currentSessionId READ currentSessionIdValue WRITE setCurrentSessionIdValue NOTIFY currentSessionIdChanged)
  Q_PROPERTY(bool isExpanded READ isExpanded WRITE setExpanded NOTIFY isExpandedChanged)
  Q_PROPERTY(QStringList multiSelectedIds READ multiSelectedIdList NOTIFY selectionChanged)
  Q_PROPERTY(int multiSelectedCount READ multiSelectedCount NOTIFY selectionChanged)
  Q_PROPERTY(QVariant renamingSessionId READ renamingSessionIdValue NOTIFY renamingChanged)
  Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
  Q_PROPERTY(QVariant focusedRenameSessionId READ focusedRenameSessionIdValue WRITE setFocusedRenameSessionIdValue NOTIFY focusedRenameSessionIdChanged)

 public:
  explicit SessionSidebarState(QObject* parent = nullptr);

  const QStringList& order() const { return order_; }
  void setOrder(const QStringList& order);
  const std::optional<QString>& currentSessionId() const { return currentSessionId_; }
  void setCurrentSessionId(std::optional<QString> id);
  bool isExpanded() const { return isExpanded_.value_or(false); }
  // Turning false drops the multi-selection; the first value set is taken without a change.
  void setExpanded(bool expanded);

  const QSet<QString>& multiSelectedIds() const { return multiSelected_; }
  QStringList multiSelectedIdList() const;  // in display order
  int multiSelectedCount() const { return int(multiSelected_.size()); }
  const std::optional<QString>& lastClickedId() const { return lastClickedId_; }
  const std::optional<QString>& renamingSessionId() const { return renamingSessionId_; }
  const QString& renameText() const { return renameText_; }
  void setRenameText(const QString& text);
  const std::optional<QString>& focusedRenameSessionId() const { return focusedRenameSessionId_; }
  // Focus leaving the rename field (to nothing or to another row) discards the edit.
  void setFocusedRenameSessionId(std::optional<QString> id);

  // A click on a row: Shift selects the range from the anchor (Shift wins over Ctrl), Ctrl toggles
  // the row, a plain click opens the session.
  Q_INVOKABLE void click(const QString& sessionId, int modifiers);
  // Before a row's context menu is read: a row outside the selection becomes the selection.
  Q_INVOKABLE void prepareContextMenu(const QString& sessionId);
  // Archives the selected rows in display order when there are at least two.
  Q_INVOKABLE void archiveSelected();
  Q_INVOKABLE void archiveFromRow(const QString& sessionId);
  // Starts renaming with the row's shown title; the field gets the focus one event-loop turn later.
  Q_INVOKABLE void beginRenaming(const QString& sessionId, const QString& displayTitle);
  Q_INVOKABLE void cancelRenaming();
  // The rename field was submitted: the text goes out as typed.
  Q_INVOKABLE void commitRename(const QString& sessionId);
  Q_INVOKABLE void newSession();
  Q_INVOKABLE bool isMultiSelected(const QString& sessionId) const { return multiSelected_.contains(sessionId); }
  // Whether the row's menu is the single bulk-archive entry.
  Q_INVOKABLE bool showsBulkMenu(const QString& sessionId) const;

  QVariant currentSessionIdValue() const { return currentSessionId_ ? QVariant(*currentSessionId_) : QVariant(); }
  void setCurrentSessionIdValue(const QVariant& id);
  QVariant renamingSessionIdValue() const { return renamingSessionId_ ? QVariant(*renamingSessionId_) : QVariant(); }
  QVariant focusedRenameSessionIdValue() const {
    return focusedRenameSessionId_ ? QVariant(*focusedRenameSessionId_) : QVariant();
  }
  void setFocusedRenameSessionIdValue(const QVariant& id);

 signals:
  void selectSession(const QString& sessionId);
  void archiveSession(const QString& sessionId);
  void archiveSessions(const QStringList& sessionIds);
  void renameSession(const QString& sessionId, const QString& title);
  void newSessionRequested();

  void orderChanged();
  void currentSessionIdChanged();
  void isExpandedChanged();
  void selectionChanged();
  void renamingChanged();
  void renameTextChanged();
  void focusedRenameSessionIdChanged();

 private:
  void setSelection(QSet<QString> ids);
  void setLastClicked(const QString& id);

  QStringList order_;
  std::optional<QString> currentSessionId_;
  std::optional<bool> isExpanded_;
  QSet<QString> multiSelected_;
  std::optional<QString> lastClickedId_;
  std::optional<QString> renamingSessionId_;
  QString renameText_;
  std::optional<QString> focusedRenameSessionId_;
};

}  // namespace kivo
