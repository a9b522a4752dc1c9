/*
 * Shows the tail model's lines in the viewer's text document, narrowed to the chosen level. Each
 * linesChanged signal, filter change or new document leads to refresh, which filters the lines
 * again, hands them to the text controller and announces the new content. File reads and
 * truncation run on the thread pool and come back to the application's thread before touching the
 * clipboard or the model. The path has to be set before the first start, because the model is
 * built with it and kept from then on.
 */
#include "Attic/Sections/LogViewerCard/LiveLogViewerController.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>

namespace kivo::attic {

QString rawValue(LogLevelFilter filter) {
  switch (filter) {
    case LogLevelFilter::all:
      return QStringLiteral("ALL");
    case LogLevelFilter::debug:
      return QStringLiteral("DEBUG");
    case LogLevelFilter::info:
      return QStringLiteral("INFO");
    case LogLevelFilter::warn:
      return QStringLiteral("WARN");
    case LogLevelFilter::error:
      return QStringLiteral("ERROR");
  }
  return {};
}

namespace {
// The order here is the order the filter names are offered in. A level left out of this table
// could not be selected by name either, since the lookup below walks the same table.
constexpr LogLevelFilter kFilters[] = {LogLevelFilter::all, LogLevelFilter::debug, LogLevelFilter::info, LogLevelFilter::warn,
                                       LogLevelFilter::error};
}  // namespace

std::optional<LogLevelFilter> logLevelFilterFromRaw(const QString& raw) {
  for (LogLevelFilter f : kFilters)
    if (rawValue(f) == raw) return f;
  return std::nullopt;
}

// Severities are compared by their numeric order, so a warn line passes debug, info and warn but
// not error. A line without a recognised level, such as the continuation of a multi-line message,
// appears only under `all`.
bool includes(LogLevelFilter filter, const LogLine& line) {
  switch (filter) {
    case LogLevelFilter::all:
      return true;
    case LogLevelFilter::debug:
      return line.parsed.level.has_value();
    case LogLevelFilter::info:
      return line.parsed.level && *line.parsed.level >= LogSeverity::info;
    case LogLevelFilter::warn:
      return line.parsed.level && *line.parsed.level >= LogSeverity::warn;
    case LogLevelFilter::error:
      return line.parsed.level && *line.parsed.level >= LogSeverity::error;
  }
  return false;
}

LiveLogViewerController::LiveLogViewerController(QObject* parent) : QObject(parent) {
  // The default scheduler uses one single-shot timer per call, owned by this object so that it
  // cannot fire after the controller is gone. setScheduler can replace it with another source of
  // delays.
  scheduler_ = [this](int ms, std::function<void()> work) -> std::function<void()> {
    QPointer<QTimer> timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [timer, work = std::move(work)] {
      timer->deleteLater();
      work();
    });
    timer->start(ms);
    // The QPointer turns null once the timer has been deleted, so calling the cancel function late
    // does nothing.
    return [timer] {
      if (timer) {
        timer->stop();
        timer->deleteLater();
      }
    };
  };
}

LiveLogViewerController::~LiveLogViewerController() { stop(); }

void LiveLogViewerController::setFilePath(const QString& path) {
  // Once the model exists it follows the path it was made with, so a new path here would leave the
  // copy and clear actions working on a different file from the one shown.
  if (model_ || path == filePath_) return;
  filePath_ = path;
  emit filePathChanged();
}

QStringList LiveLogViewerController::filters() {
  QStringList out;
  for (LogLevelFilter f : kFilters) out << rawValue(f);
  return out;
}

void LiveLogViewerController::setSelectedFilter(const QString& raw) {
  const auto filter = logLevelFilterFromRaw(raw);
  // An unknown name leaves the current filter in place, and choosing the same filter again causes
  // no redraw.
  if (!filter || *filter == filter_) return;
  filter_ = *filter;
  emit selectedFilterChanged();
  refresh();
}

// Builds a new list on every call and is empty before the first start. Callers needing several
// values from one state should filter once and pass the list on, as refresh does.
QList<LogLine> LiveLogViewerController::filteredLines() const {
  QList<LogLine> out;
  if (!model_) return out;
  for (const LogLine& line : model_->lines())
    if (includes(filter_, line)) out.append(line);
  return out;
}

QString LiveLogViewerController::emptyStateMessage() const { return emptyStateMessageFor(filteredLines()); }

QString LiveLogViewerController::autoScrollToken() const { return autoScrollTokenFor(filteredLines()); }

QString LiveLogViewerController::emptyStateMessageFor(const QList<LogLine>& lines) const {
  if (!lines.isEmpty()) return {};
  return filter_ == LogLevelFilter::all ? QStringLiteral("Waiting for log output...") : QStringLiteral("No logs.");
}

QString LiveLogViewerController::autoScrollTokenFor(const QList<LogLine>& lines) const {
  // The last id is needed beside the count: when the model is at its line limit the count can stay
  // at 750 while the id goes from 1249 to 1259, and only the id shows that lines arrived. An
  // unfiltered empty list gives "ALL-0--1".
  return QStringLiteral("%1-%2-%3").arg(rawValue(filter_)).arg(lines.size()).arg(lines.isEmpty() ? -1 : lines.last().id);
}

void LiveLogViewerController::setTextDocument(QQuickTextDocument* document) {
  if (document == textDocument_) return;
  textDocument_ = document;
  // The text controller forgets what it had rendered, so the refresh below fills the new document
  // from nothing instead of editing it as if it held the old lines.
  text_.setDocument(document ? document->textDocument() : nullptr);
  emit textDocumentChanged();
  refresh();
}

void LiveLogViewerController::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  // The text controller recolours what it has already rendered, so no refresh is needed and the
  // content itself does not change.
  text_.setDark(dark);
  emit isDarkChanged();
}

void LiveLogViewerController::start() {
  if (!model_) {
    // Up to 500 lines are read at the start and at most 750 are kept as the file grows. Connecting
    // here, where the model is made, keeps later starts from adding a second connection and
    // refreshing twice per batch.
    model_ = std::make_unique<LiveLogTailModel>(filePath_, 500, 750);
    connect(model_.get(), &LiveLogTailModel::linesChanged, this, &LiveLogViewerController::refresh);
  }
  model_->start();
}

void LiveLogViewerController::stop() {
  if (model_) model_->stop();
  for (auto* cancel : {&cancelLast100Reset_, &cancelLogReset_})
    if (*cancel) std::exchange(*cancel, nullptr)();
}

void LiveLogViewerController::refresh() {
  // The scroll request is queued while contentChanged is emitted directly, so the view learns of
  // the new content first and scrolls once control is back in the event loop.
  const QList<LogLine> lines = filteredLines();
  // One filtered list serves the text, the empty state and the token: this runs per appended batch.
  if (textDocument_ && text_.update(lines, emptyStateMessageFor(lines), autoScrollTokenFor(lines)))
    QMetaObject::invokeMethod(this, &LiveLogViewerController::scrollToEndRequested, Qt::QueuedConnection);
  emit contentChanged();
}

void LiveLogViewerController::copyLast100Lines() {
  const QList<LogLine> lines = filteredLines();
  QStringList raw;
  // With 250 filtered lines this copies indexes 150 to 249; with 40 the start would be -60 and is
  // raised to 0, so all 40 are copied.
  for (qsizetype i = std::max<qsizetype>(0, lines.size() - 100); i < lines.size(); ++i) raw << lines[i].rawText;
  QGuiApplication::clipboard()->setText(raw.join('\n'));
  showCopiedFeedback(Feedback::last100);
}

void LiveLogViewerController::copyEntireLog() {
  runOffThread(
      [path = filePath_] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      },
      [this](QByteArray bytes) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(bytes));
        showCopiedFeedback(Feedback::fullLog);
      });
}

void LiveLogViewerController::clearLogFile() {
  runOffThread(
      [path = filePath_] {
        QFile(path).open(QIODevice::WriteOnly | QIODevice::Truncate);  // a failure is not reported
        return QByteArray();
      },
      [this](QByteArray) {
        if (!model_) return;
        // A stop followed by a start makes the model begin a new run and read the file afresh;
        // start alone would do nothing on a running model.
        model_->stop();
        model_->start();
      });
}

int LiveLogViewerController::findText(const QString& text, int position, bool backward) const {
  if (!textDocument_ || text.isEmpty()) return -1;
  const QTextDocument* doc = textDocument_->textDocument();
  const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  QTextCursor found = doc->find(text, position, flags);
  // Second try from the far end, which is what makes the search wrap. characterCount includes the
  // final paragraph separator, so one less is the last valid cursor position. The search ignores
  // case because no case flag is passed.
  if (found.isNull()) found = doc->find(text, backward ? doc->characterCount() - 1 : 0, flags);
  return found.isNull() ? -1 : found.selectionStart();
}

void LiveLogViewerController::runOffThread(std::function<QByteArray()> work, std::function<void(QByteArray)> done) {
  QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done), guard = QPointer(this)] {
    QByteArray result = work();
    // The application object is the target because it outlives the controller. The guard is tested
    // only inside the queued call, on the thread where the controller lives, so it cannot be
    // destroyed between the test and `done`.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done, guard, result = std::move(result)]() mutable {
          if (guard) done(std::move(result));
        },
        Qt::QueuedConnection);
  });
}

void LiveLogViewerController::showCopiedFeedback(Feedback button) {
  std::function<void()>& cancel = button == Feedback::last100 ? cancelLast100Reset_ : cancelLogReset_;
  // A second click restarts the delay: with clicks at 0 and 1000 ms the feedback ends at 2500 ms.
  // Without this cancel the first timer would end it at 1500 ms.
  if (cancel) std::exchange(cancel, nullptr)();
  setCopied(button, true);
  // The callback picks its slot again from `button` and empties it first, so that a finished timer
  // is not taken for a pending one.
  cancel = scheduler_(kCopiedFeedbackMs, [this, button] {
    (button == Feedback::last100 ? cancelLast100Reset_ : cancelLogReset_) = nullptr;
    setCopied(button, false);
  });
}

void LiveLogViewerController::setCopied(Feedback button, bool copied) {
  bool& flag = button == Feedback::last100 ? didCopyLast100_ : didCopyLog_;
  // A repeated click while the feedback shows emits no signal; only the timer has been renewed.
  if (flag == copied) return;
  flag = copied;
  if (button == Feedback::last100) emit didCopyLast100Changed();
  else emit didCopyLogChanged();
}

}  // namespace kivo::attic
