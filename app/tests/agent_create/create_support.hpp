#pragma once
// The create screen's tests: a scripted core for the draft (a small model catalogue, a content store
// of two references, the real image reader on files in a temporary folder) and an agent record.
#include <QCoreApplication>
#include <QFuture>
#include <QImage>
#include <QTemporaryDir>

#include <map>

#include "../support/event_wait.hpp"
#include "Stores/AgentCreationDraft.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"
#include "Widgets/Roster/AgentDetail/AvatarImages.h"

namespace create_test {

using namespace kivo;

inline AgentConfig agentRecord(const QString& id) {
  AgentFields f;
  f.id = id;
  f.name = "Ada";
  f.avatarRef = "kivo://content/" + id + ".png";
  f.accentColor = QColor("#336699");
  f.accentColorName = QString("#336699");
  f.level = 3;
  f.xp = 0.5;
  f.avatarTintable = true;
  f.providerId = "openai";
  f.modelId = "model-a";
  return AgentConfig(f);
}

// Version v1 is "api-openai" on openai and " api-xai " on xai; kivo://content/a1.png is a 4 x 4
// PNG and kivo://content/broken.png a text file.
struct FakeCore {
  FakeCore() {
    imageFile = dir.filePath("face.png");
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(QColor("#ff8800"));
    image.save(imageFile);
    textFile = dir.filePath("notes.png");
    QFile text(textFile);
    text.open(QIODevice::WriteOnly);
    text.write("not an image");
  }

  DraftServices services() {
    return {
        [this](const QString& version, const QString& provider) -> std::optional<QString> {
          ++lookups;
          const std::map<std::pair<QString, QString>, QString> catalogue{
              {{"v1", "openai"}, "api-openai"}, {{"v1", "xai"}, " api-xai "}, {{"v1", "anthropic"}, "  "}};
          const auto found = catalogue.find({version, provider});
          if (found == catalogue.end()) return std::nullopt;
          return found->second;
        },
        [this](const QString& ref) -> std::optional<QString> {
          if (ref == "kivo://content/a1.png") return imageFile;
          if (ref == "kivo://content/broken.png") return textFile;
          return std::nullopt;
        },
        [](const QString& path) { return avatar::decodeFile(path); },
    };
  }

  QTemporaryDir dir;
  QString imageFile;
  QString textFile;
  int lookups = 0;
};

// Runs the GUI thread's events until the future is over and its continuations have run.
template <class T>
QFuture<T> settle(QFuture<T> future) {
  kivo_test::waitFor([&] { return future.isFinished(); });
  QCoreApplication::processEvents();
  return future;
}

}  // namespace create_test
