#pragma once
// Keeps a text document showing a list of log lines: a recognised line as a short local time, two
// spaces and its message coloured by level, any other line as read; an empty-state message when the
// list is empty. When the list changes it only appends the new lines and deletes the lines that fell
// off the front, so a log growing by a few lines a second does not re-render hundreds of lines. It
// never touches a view's selection beyond what its edits of the text imply.
#include <QList>
#include <QString>
#include <QStringList>

#include "Attic/Sections/LogViewerCard/LogLine.h"

class QTextDocument;

namespace kivo::attic {

class LogTextController {
 public:
  // The document edited (not owned); a new one starts from nothing.
  void setDocument(QTextDocument* document);
  // The appearance the colours are drawn for; a change re-renders what is shown.
  void setDark(bool dark);

  // Brings the document up to `lines` (or `emptyStateMessage` when there are none). Says whether the
  // view should scroll to its end: on the first update after a document is set, and whenever
  // `autoScrollToken` differs from the last one seen.
  bool update(const QList<LogLine>& lines, const QString& emptyStateMessage, const QString& autoScrollToken);

  // The short time a recognised line shows, "h:mm:ss a" in the current locale and zone.
  static QString displayTime(const QDateTime& time);
  // The text shown for one line.
  static QString plainText(const LogLine& line);

 private:
  void applyRenderedContent(const QList<LogLine>& lines, const QString& emptyStateMessage);
  QStringList replaceAllWithLines(const QList<LogLine>& lines);
  QStringList appendLines(QList<LogLine>::const_iterator from, QList<LogLine>::const_iterator to);
  void replaceAllWithPlaceholder(const QString& message);
  void trimLeadingLines(qsizetype count);

  QTextDocument* document_ = nullptr;
  bool dark_ = true;
  bool madeView_ = false;
  QString lastAutoScrollToken_;
  QList<LogLine> renderedLines_;
  QStringList renderedPlainLines_;
  bool isShowingPlaceholder_ = false;
  QString placeholderText_;
};

}  // namespace kivo::attic
