#pragma once
// Follows one log file as it grows: reads its last lines at start, then every complete line appended
// to it, keeping at most a bounded number. Truncation is followed by reading again from the start
// of the file; deletion or renaming by reopening the path 0.2 s later; a missing file as soon as it
// appears in its folder. All file work runs on the model's own thread; `lines` changes only on the
// thread the model lives on (the GUI thread).
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include "Attic/Sections/LogViewerCard/LogLine.h"

namespace kivo::attic {

namespace detail {
class TailWorker;
}

class LiveLogTailModel : public QObject {
  Q_OBJECT

 public:
  explicit LiveLogTailModel(QString filePath, int initialLineLimit = 500, int maxBufferedLines = 750,
                            QObject* parent = nullptr);
  // Stops and joins the file thread first, so nothing it publishes reaches a destroyed model.
  ~LiveLogTailModel() override;

  // The lines shown, oldest first; ids rise in list order and start again at 0 on every replace.
  const QList<LogLine>& lines() const { return lines_; }
  const QString& filePath() const { return filePath_; }
  bool isRunning() const { return running_; }

  // Both do nothing when already in the state asked for; they take effect in call order. Once stop
  // returns, `lines` stays as it is until the next start.
  void start();
  void stop();

 signals:
  // Once per replace and once per batch of appended lines.
  void linesChanged();

 private:
  void publishReplace(QList<LogLine> lines);
  void publishAppend(QList<LogLine> lines);

  QString filePath_;
  int maxBufferedLines_;
  QList<LogLine> lines_;
  qint64 nextLineId_ = 0;
  bool running_ = false;
  quint64 run_ = 0;  // counts the starts; the worker's lists carry the one they were read in
  QThread thread_;
  detail::TailWorker* worker_;
};

}  // namespace kivo::attic
