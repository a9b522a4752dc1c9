#include "Attic/Sections/LogViewerCard/LiveLogTailModel.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace kivo::attic {

namespace detail {

namespace {

constexpr qint64 kBackwardBlock = 16384;
constexpr int kReopenDelayMs = 200;

QString decodeLine(QByteArrayView bytes) {
  if (bytes.endsWith('\r')) bytes.chop(1);
  return QString::fromUtf8(bytes);  // invalid sequences become U+FFFD
}

QList<LogLine> parsedLines(const QList<QByteArrayView>& pieces) {
  QList<LogLine> lines;
  lines.reserve(pieces.size());
  for (const QByteArrayView piece : pieces) lines.append(LogLine::make(0, decodeLine(piece)));
  return lines;
}

// The complete lines of `bytes` (views into it), without their newlines; the bytes after the last
// newline go to `rest` (empty when the bytes end with one).
QList<QByteArrayView> splitLines(const QByteArray& bytes, QByteArray& rest) {
  QList<QByteArrayView> pieces;
  qsizetype from = 0;
  for (qsizetype nl = bytes.indexOf('\n'); nl >= 0; from = nl + 1, nl = bytes.indexOf('\n', from))
    pieces.append(QByteArrayView(bytes).sliced(from, nl - from));
  rest = bytes.sliced(from);
  return pieces;
}

// The (device, inode) of a path or an open descriptor; none when it cannot be read.
using FileIdentity = std::pair<dev_t, ino_t>;
std::optional<FileIdentity> identityOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}
std::optional<FileIdentity> identityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

// Everything that touches the open file, the watcher, the offset and the unterminated last line;
// lives on the model's thread. It hands whole lists to the model through the two publishers.
class TailWorker : public QObject {
 public:
  // Each list goes out with the run it belongs to (the model's count at the start that began it).
  using Publish = std::function<void(quint64 run, QList<LogLine>)>;

  TailWorker(QString path, int initialLineLimit, int maxBufferedLines, Publish replace, Publish append)
      : path_(std::move(path)),
        folder_(QFileInfo(path_).absolutePath()),
        initialLineLimit_(initialLineLimit),
        maxBufferedLines_(maxBufferedLines),
        publishReplace_(std::move(replace)),
        publishAppend_(std::move(append)) {}
  ~TailWorker() override { teardown(); }

  void start(quint64 run) {
    running_ = true;
    run_ = run;
    ++epoch_;
    startFollowing();
  }
  void stop() {
    running_ = false;
    ++epoch_;
    teardown();
  }

 private:
  void startFollowing() {
    if (!running_) return;
    teardown();
    // The folder is watched before the file is looked at, so that nothing that happens to it after
    // the look goes unseen.
    watcher().addPath(folder_);
    if (!QFileInfo::exists(path_)) {
      waitingForFile_ = true;
      publishReplace({});
      return;
    }
    auto file = std::make_unique<QFile>(path_);
    if (!file->open(QIODevice::ReadOnly)) return fail();
    fileIdentity_ = identityOf(file->handle());
    watcher().addPath(path_);  // without it, what was read stays as it is
    const qint64 size = file->size();
    auto tail = readLastLines(*file, size, initialLineLimit_);
    if (!tail) return fail();
    file_ = std::move(file);
    offset_ = size;
    publishReplace(std::move(*tail));
    readAppendedData();
  }

  void fail() {
    publishReplace({});
    teardown();
  }

  // The last `limit` complete lines before `size`, read backwards in blocks only until more than
  // `limit` newlines were seen; keeps the unterminated last line for later. None on a read error.
  std::optional<QList<LogLine>> readLastLines(QFile& file, qint64 size, int limit) {
    partial_.clear();
    if (size == 0 || limit < 0) return QList<LogLine>{};
    qint64 offset = size;
    qint64 newlines = 0;
    QList<QByteArray> blocks;
    while (true) {
      const qint64 chunk = std::min(offset, kBackwardBlock);
      offset -= chunk;
      if (!file.seek(offset)) return std::nullopt;
      QByteArray block = file.read(chunk);
      if (block.isNull() && file.error() != QFileDevice::NoError) return std::nullopt;
      if (block.isEmpty()) break;
      newlines += block.count('\n');
      blocks.prepend(std::move(block));
      if (offset == 0 || newlines > limit) break;
    }
    const QByteArray joined = blocks.join();
    QList<QByteArrayView> pieces = splitLines(joined, partial_);
    if (offset > 0 && !pieces.isEmpty()) pieces.removeFirst();  // may be cut in the middle
    if (pieces.size() > limit) pieces.remove(0, pieces.size() - limit);
    return parsedLines(pieces);
  }

  // The file's own events tell of writes; its folder's of a deletion, a rename, a file replaced by
  // another under the same name, or the file appearing.
  QFileSystemWatcher& watcher() {
    if (!watcher_) {
      watcher_ = new QFileSystemWatcher(this);
      QObject::connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { handleFileEvent(); });
      QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { handleFolderEvent(); });
    }
    return *watcher_;
  }

  bool fileIsGone() const {
    const auto now = identityOf(path_);
    return !now || now != fileIdentity_;
  }

  void handleFileEvent() {
    if (!running_ || !file_) return;
    if (fileIsGone()) return scheduleReopen();
    readAppendedData();
  }

  void handleFolderEvent() {
    if (!running_) return;
    if (file_) {
      if (fileIsGone()) scheduleReopen();
      return;
    }
    if (waitingForFile_ && QFileInfo::exists(path_)) startFollowing();
  }

  // What was read stays on screen; the file at the path 0.2 s later is read from scratch.
  void scheduleReopen() {
    teardown();
    if (!running_) return;
    QTimer::singleShot(kReopenDelayMs, this, [this, epoch = epoch_] {
      if (running_ && epoch == epoch_) startFollowing();
    });
  }

  void readAppendedData() {
    if (!file_) return;
    const qint64 size = file_->size();
    if (size < offset_) {  // truncated: the new content follows the lines already shown
      offset_ = 0;
      partial_.clear();
    }
    if (!file_->seek(offset_)) return;
    const QByteArray bytes = file_->readAll();
    if (bytes.isEmpty()) return;
    offset_ += bytes.size();
    QList<LogLine> lines = consumeIncomingData(bytes);
    if (!lines.isEmpty()) publishAppend_(run_, std::move(lines));
  }

  QList<LogLine> consumeIncomingData(const QByteArray& bytes) {
    const QByteArray buffer = partial_ + bytes;
    QByteArray rest;
    QList<LogLine> lines = parsedLines(splitLines(buffer, rest));
    partial_ = std::move(rest);
    return lines;
  }

  void publishReplace(QList<LogLine> lines) {
    if (lines.size() > maxBufferedLines_) lines.remove(0, lines.size() - maxBufferedLines_);
    publishReplace_(run_, std::move(lines));
  }

  void teardown() {
    if (watcher_) {
      const QStringList watched = watcher_->files() + watcher_->directories();
      if (!watched.isEmpty()) watcher_->removePaths(watched);
    }
    waitingForFile_ = false;
    file_.reset();
    fileIdentity_.reset();
    offset_ = 0;
    partial_.clear();
  }

  const QString path_;
  const QString folder_;
  const int initialLineLimit_;
  const int maxBufferedLines_;
  const Publish publishReplace_;
  const Publish publishAppend_;
  bool running_ = false;
  quint64 run_ = 0;
  quint64 epoch_ = 0;  // every start and stop makes a pending reopen stale
  bool waitingForFile_ = false;
  QFileSystemWatcher* watcher_ = nullptr;
  std::unique_ptr<QFile> file_;
  std::optional<FileIdentity> fileIdentity_;
  qint64 offset_ = 0;
  QByteArray partial_;
};

}  // namespace detail

LiveLogTailModel::LiveLogTailModel(QString filePath, int initialLineLimit, int maxBufferedLines, QObject* parent)
    : QObject(parent), filePath_(std::move(filePath)), maxBufferedLines_(maxBufferedLines) {
  // The worker posts to this object, which is alive until the thread has been joined.
  // What the worker read before it saw a stop (or a later start) reaches this thread after the
  // call: lists of a run that is no longer the current one are dropped here.
  const auto post = [this](void (LiveLogTailModel::*publish)(QList<LogLine>)) {
    return [this, publish](quint64 run, QList<LogLine> lines) {
      QMetaObject::invokeMethod(
          this,
          [this, publish, run, lines = std::move(lines)]() mutable {
            if (running_ && run == run_) (this->*publish)(std::move(lines));
          },
          Qt::QueuedConnection);
    };
  };
  worker_ = new detail::TailWorker(filePath_, initialLineLimit, maxBufferedLines,
                                   post(&LiveLogTailModel::publishReplace), post(&LiveLogTailModel::publishAppend));
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.setObjectName(QStringLiteral("com.vantorel.kivo.attic.logtail"));
  thread_.start(QThread::LowPriority);
}

LiveLogTailModel::~LiveLogTailModel() {
  thread_.quit();
  thread_.wait();
}

void LiveLogTailModel::start() {
  if (running_) return;
  running_ = true;
  QMetaObject::invokeMethod(worker_, [w = worker_, run = ++run_] { w->start(run); }, Qt::QueuedConnection);
}

void LiveLogTailModel::stop() {
  if (!running_) return;
  running_ = false;
  QMetaObject::invokeMethod(worker_, [w = worker_] { w->stop(); }, Qt::QueuedConnection);
}

void LiveLogTailModel::publishReplace(QList<LogLine> lines) {
  for (qsizetype i = 0; i < lines.size(); ++i) lines[i].id = i;
  nextLineId_ = lines.size();
  lines_ = std::move(lines);
  emit linesChanged();
}

void LiveLogTailModel::publishAppend(QList<LogLine> lines) {
  for (LogLine& line : lines) line.id = nextLineId_++;
  lines_.append(std::move(lines));
  if (lines_.size() > maxBufferedLines_) lines_.remove(0, lines_.size() - maxBufferedLines_);
  emit linesChanged();
}

}  // namespace kivo::attic
