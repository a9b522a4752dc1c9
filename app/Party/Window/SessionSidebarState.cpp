/*
 * Turns clicks on rows into selection changes or session requests, and keeps the rename field's
 * text and focus in step. A plain click clears the selection and asks to open the row, while Shift
 * and Ctrl clicks change only the selection and its anchor. The property setters return early on
 * an equal value, so a binding that writes back the same value causes no further signals. Renaming
 * starts in beginRenaming and ends in cancelRenaming, which both a commit and a loss of focus go
 * through.
 */
#include "Party/Window/SessionSidebarState.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

namespace kivo {

namespace {
std::optional<QString> optionalSessionId(const QVariant& v) {
  // Undefined and null from QML both mean no session. Without this test toString would make them
  // an empty id, which is not the same as none.
  if (!v.isValid() || v.isNull()) return std::nullopt;
  return v.toString();
}
}  // namespace

SessionSidebarState::SessionSidebarState(QObject* parent) : QObject(parent) {}

void SessionSidebarState::setOrder(const QStringList& order) {
  if (order == order_) return;
  order_ = order;
  emit orderChanged();
  emit selectionChanged();  // the display order of the selection may have changed
}

void SessionSidebarState::setCurrentSessionId(std::optional<QString> id) {
  if (id == currentSessionId_) return;
  currentSessionId_ = std::move(id);
  emit currentSessionIdChanged();
}

void SessionSidebarState::setCurrentSessionIdValue(const QVariant& id) { setCurrentSessionId(optionalSessionId(id)); }

void SessionSidebarState::setExpanded(bool expanded) {
  // Unset differs from false here: a first false is stored and announced although isExpanded()
  // already read false. Only a later collapse clears the selection.
  const bool first = !isExpanded_;
  if (!first && *isExpanded_ == expanded) return;
  isExpanded_ = expanded;
  emit isExpandedChanged();
  if (!first && !expanded) setSelection({});
}

QStringList SessionSidebarState::multiSelectedIdList() const {
  QStringList ids;
  // The set has no order of its own, so order_ is walked instead: rows a, b, c with c and a
  // selected give a, c. An id missing from order_ is left out.
  for (const QString& id : order_)
    if (multiSelected_.contains(id)) ids.push_back(id);
  return ids;
}

void SessionSidebarState::setRenameText(const QString& text) {
  if (text == renameText_) return;
  renameText_ = text;
  emit renameTextChanged();
}

void SessionSidebarState::setFocusedRenameSessionId(std::optional<QString> id) {
  if (id == focusedRenameSessionId_) return;
  focusedRenameSessionId_ = std::move(id);
  emit focusedRenameSessionIdChanged();
  // With row a being renamed, focus on a changes nothing, while focus on b cancels the edit and
  // leaves the focus at none, not at b.
  if (renamingSessionId_ && focusedRenameSessionId_ != renamingSessionId_) cancelRenaming();
}

void SessionSidebarState::setFocusedRenameSessionIdValue(const QVariant& id) { setFocusedRenameSessionId(optionalSessionId(id)); }

void SessionSidebarState::click(const QString& sessionId, int modifiers) {
  if (modifiers & Qt::ShiftModifier) {
    const qsizetype clicked = order_.indexOf(sessionId);
    if (clicked < 0) return;
    const std::optional<QString> anchor = lastClickedId_ ? lastClickedId_ : currentSessionId_;
    const qsizetype from = anchor ? order_.indexOf(*anchor) : -1;
    // No anchor, or one no longer in the list, leaves no range to span, so the clicked row is
    // selected alone.
    if (from < 0) {
      setSelection({sessionId});
      return;
    }
    QSet<QString> range;
    // min and max let the range run either way. With rows a to d and anchor c, Shift on a selects
    // a, b, c. The anchor is not moved, so Shift on d next selects c, d.
    for (qsizetype i = std::min(from, clicked); i <= std::max(from, clicked); ++i) range.insert(order_[i]);
    setSelection(std::move(range));
    return;
  }
  if (modifiers & Qt::ControlModifier) {
    QSet<QString> ids = multiSelected_;
    // The open session counts as selected when a Ctrl selection starts: with a open, Ctrl on b
    // gives a and b, and Ctrl on a itself adds and then removes it, leaving nothing.
    if (ids.isEmpty() && currentSessionId_) ids.insert(*currentSessionId_);
    if (!ids.remove(sessionId)) ids.insert(sessionId);
    setSelection(std::move(ids));
    setLastClicked(sessionId);
    return;
  }
  // Selection and anchor are settled before the signal, so a directly connected receiver sees the
  // new state. The current session changes only when it is set from outside.
  setSelection({});
  setLastClicked(sessionId);
  emit selectSession(sessionId);
}

void SessionSidebarState::prepareContextMenu(const QString& sessionId) {
  // A row inside the selection leaves it whole, so the bulk menu can act on all of it.
  if (multiSelected_.contains(sessionId)) return;
  setSelection({sessionId});
  setLastClicked(sessionId);
}

void SessionSidebarState::archiveSelected() {
  const QStringList ids = multiSelectedIdList();
  if (ids.size() < 2) return;
  emit archiveSessions(ids);
  setSelection({});
}

void SessionSidebarState::archiveFromRow(const QString& sessionId) {
  if (showsBulkMenu(sessionId)) {
    archiveSelected();
    return;
  }
  emit archiveSession(sessionId);
}

bool SessionSidebarState::showsBulkMenu(const QString& sessionId) const {
  return multiSelected_.size() > 1 && multiSelected_.contains(sessionId);
}

void SessionSidebarState::beginRenaming(const QString& sessionId, const QString& displayTitle) {
  // Starting again on the same row emits nothing here, but the text below is still reset to the
  // title.
  if (renamingSessionId_ != sessionId) {
    renamingSessionId_ = sessionId;
    emit renamingChanged();
  }
  setRenameText(displayTitle);
  // The field exists only once the row has switched to it.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer(this), sessionId] {
        // By the time this runs the object may be gone, or the rename cancelled or moved to
        // another row; focus must not be set for a stale request.
        if (self && self->renamingSessionId_ == sessionId) self->setFocusedRenameSessionId(sessionId);
      },
      Qt::QueuedConnection);
}

void SessionSidebarState::cancelRenaming() {
  const bool wasRenaming = renamingSessionId_.has_value();
  // Cleared before the focus, so that setFocusedRenameSessionId finds no rename in progress and
  // does not call back into this method.
  renamingSessionId_.reset();
  if (wasRenaming) emit renamingChanged();
  setRenameText(QString());
  setFocusedRenameSessionId(std::nullopt);
}

void SessionSidebarState::commitRename(const QString& sessionId) {
  // The text must go out first, because cancelRenaming empties it.
  emit renameSession(sessionId, renameText_);
  cancelRenaming();
}

void SessionSidebarState::newSession() {
  setSelection({});
  emit newSessionRequested();
}

void SessionSidebarState::setSelection(QSet<QString> ids) {
  if (ids == multiSelected_) return;
  multiSelected_ = std::move(ids);
  emit selectionChanged();
}

void SessionSidebarState::setLastClicked(const QString& id) {
  lastClickedId_ = id;
}

}  // namespace kivo
