#include "Widgets/Roster/AgentCreate/AgentBackendChoices.h"

#include <QCollator>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <memory>

#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/Compute.h"
#include "Services/Glue/Core/Roster.h"

namespace kivo {
namespace {

const QString kLocalEngine = QStringLiteral("ambrel");

}  // namespace

BackendSources BackendSources::core() {
  return {
      [] {
        std::vector<std::pair<QString, std::optional<QString>>> out;
        for (const auto& p : GlueService::listComputeProviders(std::string("cloud"))) {
          out.emplace_back(QString::fromStdString(p.id),
                           p.activeModeId ? std::optional(QString::fromStdString(*p.activeModeId)) : std::nullopt);
        }
        return out;
      },
      [] {
        QStringList ids;
        for (const auto& p : GlueService::getAPIKeyProviders().value_or(std::vector<GlueService::ProviderInfo>{})) {
          ids << QString::fromStdString(p.provider);
        }
        return ids;
      },
      [](const QString& key) { return KeychainService::hasCredential(key.toStdString()); },
  };
}

QString providerDisplayName(const QString& id) {
  const QString lower = id.toLower();
  if (lower == QStringLiteral("xai")) return QStringLiteral("xAI");
  if (lower == QStringLiteral("z.ai")) return QStringLiteral("Z.ai");
  if (id.isEmpty()) return id;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, id);
  const qsizetype first = graphemes.toNextBoundary();
  const qsizetype split = first > 0 ? first : id.size();
  return id.left(split).toUpper() + id.mid(split);
}

std::map<QString, QString> activeModes(const std::vector<std::pair<QString, std::optional<QString>>>& providers) {
  std::map<QString, QString> modes;
  for (const auto& [id, mode] : providers) {
    if (mode && !mode->trimmed().isEmpty()) modes.emplace(id, *mode);
  }
  return modes;
}

QString credentialKey(const QString& id, const std::map<QString, QString>& modes) {
  const auto found = modes.find(id);
  return found == modes.end() ? id : found->second;
}

QStringList orderProviders(QStringList ids, const QSet<QString>& configured) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
    const bool ca = configured.contains(a);
    const bool cb = configured.contains(b);
    if (ca != cb) return ca;
    const int names = collator.compare(providerDisplayName(a), providerDisplayName(b));
    if (names != 0) return names < 0;
    return a < b;
  });
  return ids;
}

QStringList backendIds(const QStringList& ordered) {
  QStringList ids;
  for (const QString& id : ordered + QStringList{kLocalEngine}) {
    if (!ids.contains(id)) ids << id;
  }
  return ids;
}

AgentBackendChoices::AgentBackendChoices(QObject* parent) : AgentBackendChoices(BackendSources::core(), parent) {}

AgentBackendChoices::AgentBackendChoices(BackendSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)), ids_{kLocalEngine} {
  pool_.setMaxThreadCount(1);
}

AgentBackendChoices::~AgentBackendChoices() { pool_.waitForDone(); }

QVariantList AgentBackendChoices::chips() const {
  QVariantList out;
  for (const QString& id : ids_) {
    out << QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), providerDisplayName(id)},
                       {QStringLiteral("hasDot"), id != kLocalEngine},
                       {QStringLiteral("configured"), configured_.contains(id)}};
  }
  return out;
}

QSet<QString> AgentBackendChoices::configuredOf(const BackendSources& sources, const QStringList& ids,
                                                const std::map<QString, QString>& modes) {
  QSet<QString> configured;
  for (const QString& id : ids) {
    if (id != kLocalEngine && sources.hasCredential(credentialKey(id, modes))) configured.insert(id);
  }
  return configured;
}

QFuture<void> AgentBackendChoices::loadProviders() {
  return run([sources = sources_] {
    Answer answer;
    answer.modes = activeModes(sources.cloudProviders());
    const QStringList providers = sources.apiKeyProviders();
    answer.configured = configuredOf(sources, providers, answer.modes);
    answer.ids = backendIds(orderProviders(providers, answer.configured));
    return answer;
  });
}

QFuture<void> AgentBackendChoices::refreshConfigured() {
  return run([sources = sources_, ids = ids_, modes = modes_] {
    return Answer{ids, modes, configuredOf(sources, ids, modes)};
  });
}

QFuture<void> AgentBackendChoices::run(std::function<Answer()> work) {
  const quint64 generation = ++generation_;
  auto answer = std::make_shared<QPromise<Answer>>();
  answer->start();
  QFuture<Answer> ready = answer->future();
  pool_.start([answer, work = std::move(work)] {
    answer->addResult(work());
    answer->finish();
  });
  return ready.then(this, [this, generation](const Answer& a) {
    // Only the newest question publishes: an older order never replaces a newer one.
    if (generation != generation_) return;
    ids_ = a.ids;
    modes_ = a.modes;
    configured_ = a.configured;
    emit chipsChanged();
  });
}

}  // namespace kivo
