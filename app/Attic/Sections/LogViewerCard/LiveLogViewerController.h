#pragma once
// The logic behind the live log viewer: it owns the tail model of one file (made when the viewer
// first starts), filters its lines by level, keeps the viewer's text document up to date through the
// text controller, and runs the copy and clear actions with their "Copied" feedback.
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "Attic/Sections/LogViewerCard/LiveLogTailModel.h"
#include "Attic/Sections/LogViewerCard/LogTextController.h"

namespace kivo::attic {

// Which lines the viewer shows: all, those with a level, those at info, warning or error or above.
enum class LogLevelFilter { all, debug, info, warn, error };
QString rawValue(LogLevelFilter filter);
std::optional<LogLevelFilter> logLevelFilterFromRaw(const QString& raw);  // exact, case-sensitive
bool includes(LogLevelFilter filter, const LogLine& line);

class LiveLogViewerController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
  Q_PROPERTY(QStringList filters READ filters CONSTANT)
  Q_PROPERTY(QString selectedFilter READ selectedFilter WRITE setSelectedFilter NOTIFY selectedFilterChanged)
  Q_PROPERTY(QString emptyStateMessage READ emptyStateMessage NOTIFY contentChanged)
  Q_PROPERTY(QString autoScrollToken READ autoScrollToken NOTIFY contentChanged)
  Q_PROPERTY(bool didCopyLast100 READ didCopyLast100 NOTIFY didCopyLast100Changed)
  Q_PROPERTY(bool didCopyLog READ didCopyLog NOTIFY didCopyLogChanged)
  Q_PROPERTY(QQuickTextDocument* textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
  Q_PROPERTY(bool isDark READ isDark WRITE setDark NOTIFY isDarkChanged)

 public:
  // Runs `work` after `ms` on this thread; the function returned cancels it until then.
  using Scheduler = std::function<std::function<void()>(int ms, std::function<void()> work)>;
  static constexpr int kCopiedFeedbackMs = 1500;

  explicit LiveLogViewerController(QObject* parent = nullptr);
  ~LiveLogViewerController() override;

  const QString& filePath() const { return filePath_; }
  void setFilePath(const QString& path);  // taken before the first start; later changes are ignored
  static QStringList filters();
  QString selectedFilter() const { return rawValue(filter_); }
  void setSelectedFilter(const QString& raw);
  LogLevelFilter filter() const { return filter_; }

  QList<LogLine> filteredLines() const;
  QString emptyStateMessage() const;
  QString autoScrollToken() const;
  bool didCopyLast100() const { return didCopyLast100_; }
  bool didCopyLog() const { return didCopyLog_; }
  QQuickTextDocument* textDocument() const { return textDocument_; }
  void setTextDocument(QQuickTextDocument* document);
  bool isDark() const { return dark_; }
  void setDark(bool dark);
  LiveLogTailModel* model() const { return model_.get(); }
  void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

  // On screen: the tail model starts (made on the first call). Off screen: it stops and the pending
  // feedback resets are dropped.
  Q_INVOKABLE void start();
  Q_INVOKABLE void stop();
  // The raw text of the last 100 lines that pass the filter, joined by line feeds.
  Q_INVOKABLE void copyLast100Lines();
  // The whole file as it is on disk (empty when it cannot be read), read off the GUI thread.
  Q_INVOKABLE void copyEntireLog();
  // Empties the file (creating it when missing) off the GUI thread, then reads it anew.
  Q_INVOKABLE void clearLogFile();
  // The next (or previous) place of `text` in the shown text from `position`, wrapping around at the
  // end: its start, or -1 when the text is nowhere.
  Q_INVOKABLE int findText(const QString& text, int position, bool backward) const;

 signals:
  void filePathChanged();
  void selectedFilterChanged();
  void contentChanged();
  void didCopyLast100Changed();
  void didCopyLogChanged();
  void textDocumentChanged();
  void isDarkChanged();
  // After the text changed: the view shows its end.
  void scrollToEndRequested();

 private:
  enum class Feedback { last100, fullLog };
  void refresh();
  QString emptyStateMessageFor(const QList<LogLine>& lines) const;
  QString autoScrollTokenFor(const QList<LogLine>& lines) const;
  void showCopiedFeedback(Feedback button);
  void setCopied(Feedback button, bool copied);
  // Runs `work` on the thread pool, then `done` on this object's thread while it still exists.
  void runOffThread(std::function<QByteArray()> work, std::function<void(QByteArray)> done);

  QString filePath_;
  LogLevelFilter filter_ = LogLevelFilter::all;
  bool didCopyLast100_ = false;
  bool didCopyLog_ = false;
  std::function<void()> cancelLast100Reset_;
  std::function<void()> cancelLogReset_;
  std::unique_ptr<LiveLogTailModel> model_;
  QPointer<QQuickTextDocument> textDocument_;
  LogTextController text_;
  bool dark_ = true;
  Scheduler scheduler_;
};

}  // namespace kivo::attic
