#pragma once
// The view records of the roster: one agent as the screens show it, and the skills and integrations
// its active loadout equips. They are plain values built by the agent store on every load: every
// property is read-only, and a changed record is a new one (`withPartySlot`), so a copy handed to a
// view or another thread never changes under it.
#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <optional>

namespace kivo {

class SkillConfig {
  Q_GADGET
  QML_VALUE_TYPE(skillConfig)
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QVariant description READ descriptionValue CONSTANT)
  Q_PROPERTY(bool eager READ eager CONSTANT)

 public:
  SkillConfig() = default;
  SkillConfig(QString id, QString name, std::optional<QString> description, bool eager)
      : id_(std::move(id)), name_(std::move(name)), description_(std::move(description)), eager_(eager) {}

  const QString& id() const { return id_; }
  const QString& name() const { return name_; }
  const std::optional<QString>& description() const { return description_; }
  bool eager() const { return eager_; }
  QVariant descriptionValue() const;
  bool operator==(const SkillConfig&) const = default;

 private:
  QString id_;
  QString name_;
  std::optional<QString> description_;
  bool eager_ = false;
};

class MCPConfig {
  Q_GADGET
  QML_VALUE_TYPE(mcpConfig)
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QVariant description READ descriptionValue CONSTANT)
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(qint64 toolCount READ toolCount CONSTANT)

 public:
  MCPConfig() = default;
  MCPConfig(QString id, QString name, std::optional<QString> description, QString icon, int64_t toolCount)
      : id_(std::move(id)), name_(std::move(name)), description_(std::move(description)), icon_(std::move(icon)),
        toolCount_(toolCount) {}

  const QString& id() const { return id_; }
  const QString& name() const { return name_; }
  const std::optional<QString>& description() const { return description_; }
  const QString& icon() const { return icon_; }
  qint64 toolCount() const { return toolCount_; }
  QVariant descriptionValue() const;
  bool operator==(const MCPConfig&) const = default;

 private:
  QString id_;
  QString name_;
  std::optional<QString> description_;
  QString icon_;
  qint64 toolCount_ = 0;
};

// Everything an agent record holds, with the defaults a record starts from. The first block has no
// meaningful default and is always filled by whoever builds the record.
struct AgentFields {
  QString id;
  QString name;
  QString avatarRef;
  QColor accentColor;
  std::optional<QString> accentColorName;
  int64_t evolutionTier = 0;
  int64_t level = 0;
  double xp = 0;
  bool avatarTintable = false;
  std::optional<int64_t> partySlot;
  std::optional<QString> pendingUpdateJson;
  QString loadoutId;
  QString loadoutName = QStringLiteral("Default");
  QString providerId = QStringLiteral("ambrel");
  QString modelId = QStringLiteral("unknown");
  std::optional<QString> modelVersionId;
  std::optional<QString> storedBackendModel;
  std::optional<QString> harnessId;
  QList<MCPConfig> equippedMCPs;
  QList<SkillConfig> equippedSkills;
  int64_t maxSkillSlots = 8;
  QStringList a2aPeers;
  std::optional<double> temperature;
  std::optional<int64_t> maxTokens;
  std::optional<double> topP;
  std::optional<int64_t> topK;
  std::optional<double> minP;
  std::optional<double> frequencyPenalty;
  std::optional<double> presencePenalty;
  std::optional<double> repetitionPenalty;
  std::optional<int64_t> repetitionContextSize;
  std::optional<QString> stopSequences;
  std::optional<int64_t> seed;
  bool reasoning = false;
  std::optional<QString> reasoningEffort;
  QString systemPrompt;
  std::optional<QString> partyPrompt;

  bool operator==(const AgentFields&) const = default;
};

class AgentConfig {
  Q_GADGET
  QML_VALUE_TYPE(agentConfig)
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString avatarRef READ avatarRef CONSTANT)
  Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)
  Q_PROPERTY(QVariant accentColorName READ accentColorNameValue CONSTANT)
  Q_PROPERTY(qint64 evolutionTier READ evolutionTier CONSTANT)
  Q_PROPERTY(qint64 level READ level CONSTANT)
  Q_PROPERTY(double xp READ xp CONSTANT)
  Q_PROPERTY(bool avatarTintable READ avatarTintable CONSTANT)
  Q_PROPERTY(QVariant partySlot READ partySlotValue CONSTANT)
  Q_PROPERTY(QVariant pendingUpdateJson READ pendingUpdateJsonValue CONSTANT)
  Q_PROPERTY(QString loadoutId READ loadoutId CONSTANT)
  Q_PROPERTY(QString loadoutName READ loadoutName CONSTANT)
  Q_PROPERTY(QString providerId READ providerId CONSTANT)
  Q_PROPERTY(QString modelId READ modelId CONSTANT)
  Q_PROPERTY(QVariant modelVersionId READ modelVersionIdValue CONSTANT)
  Q_PROPERTY(QVariant storedBackendModel READ storedBackendModelValue CONSTANT)
  Q_PROPERTY(QVariant harnessId READ harnessIdValue CONSTANT)
  Q_PROPERTY(QVariantList equippedMCPs READ equippedMCPsValue CONSTANT)
  Q_PROPERTY(QVariantList equippedSkills READ equippedSkillsValue CONSTANT)
  Q_PROPERTY(qint64 maxSkillSlots READ maxSkillSlots CONSTANT)
  Q_PROPERTY(QStringList a2aPeers READ a2aPeers CONSTANT)
  Q_PROPERTY(QVariant temperature READ temperatureValue CONSTANT)
  Q_PROPERTY(QVariant maxTokens READ maxTokensValue CONSTANT)
  Q_PROPERTY(QVariant topP READ topPValue CONSTANT)
  Q_PROPERTY(QVariant topK READ topKValue CONSTANT)
  Q_PROPERTY(QVariant minP READ minPValue CONSTANT)
  Q_PROPERTY(QVariant frequencyPenalty READ frequencyPenaltyValue CONSTANT)
  Q_PROPERTY(QVariant presencePenalty READ presencePenaltyValue CONSTANT)
  Q_PROPERTY(QVariant repetitionPenalty READ repetitionPenaltyValue CONSTANT)
  Q_PROPERTY(QVariant repetitionContextSize READ repetitionContextSizeValue CONSTANT)
  Q_PROPERTY(QVariant stopSequences READ stopSequencesValue CONSTANT)
  Q_PROPERTY(QVariant seed READ seedValue CONSTANT)
  Q_PROPERTY(bool reasoning READ reasoning CONSTANT)
  Q_PROPERTY(QVariant reasoningEffort READ reasoningEffortValue CONSTANT)
  Q_PROPERTY(QString systemPrompt READ systemPrompt CONSTANT)
  Q_PROPERTY(QVariant partyPrompt READ partyPromptValue CONSTANT)
  Q_PROPERTY(bool isInParty READ isInParty CONSTANT)
  Q_PROPERTY(bool hasPendingUpdate READ hasPendingUpdate CONSTANT)

 public:
  AgentConfig() = default;
  explicit AgentConfig(AgentFields fields) : f_(std::move(fields)) {}

  const AgentFields& fields() const { return f_; }
  // The record as a dictionary under its property names (absent optionals left out): the form the
  // overlay's notifications carry an agent in.
  Q_INVOKABLE QVariantMap toVariantMap() const;
  // A record from such a dictionary (a field missing or of another type keeps its default), or the
  // record itself; none for anything else or a dictionary without a text "id".
  static std::optional<AgentConfig> fromVariant(const QVariant& value);
  // The same record with another party seat (none: not seated).
  AgentConfig withPartySlot(std::optional<int64_t> slot) const;

  const QString& id() const { return f_.id; }
  const QString& name() const { return f_.name; }
  const QString& avatarRef() const { return f_.avatarRef; }
  QColor accentColor() const { return f_.accentColor; }
  qint64 evolutionTier() const { return f_.evolutionTier; }
  qint64 level() const { return f_.level; }
  double xp() const { return f_.xp; }
  bool avatarTintable() const { return f_.avatarTintable; }
  std::optional<int64_t> partySlot() const { return f_.partySlot; }
  const std::optional<QString>& pendingUpdateJson() const { return f_.pendingUpdateJson; }
  const QString& loadoutId() const { return f_.loadoutId; }
  const QString& loadoutName() const { return f_.loadoutName; }
  const QString& providerId() const { return f_.providerId; }
  const QString& modelId() const { return f_.modelId; }
  qint64 maxSkillSlots() const { return f_.maxSkillSlots; }
  const QStringList& a2aPeers() const { return f_.a2aPeers; }
  bool reasoning() const { return f_.reasoning; }
  const QString& systemPrompt() const { return f_.systemPrompt; }
  bool isInParty() const { return f_.partySlot.has_value(); }
  // An empty text is a pending update too; only its absence means none.
  bool hasPendingUpdate() const { return f_.pendingUpdateJson.has_value(); }

  // For QML: an absent optional reads as undefined.
  QVariant accentColorNameValue() const;
  QVariant partySlotValue() const;
  QVariant pendingUpdateJsonValue() const;
  QVariant modelVersionIdValue() const;
  QVariant storedBackendModelValue() const;
  QVariant harnessIdValue() const;
  QVariantList equippedMCPsValue() const;
  QVariantList equippedSkillsValue() const;
  QVariant temperatureValue() const;
  QVariant maxTokensValue() const;
  QVariant topPValue() const;
  QVariant topKValue() const;
  QVariant minPValue() const;
  QVariant frequencyPenaltyValue() const;
  QVariant presencePenaltyValue() const;
  QVariant repetitionPenaltyValue() const;
  QVariant repetitionContextSizeValue() const;
  QVariant stopSequencesValue() const;
  QVariant seedValue() const;
  QVariant reasoningEffortValue() const;
  QVariant partyPromptValue() const;

  bool operator==(const AgentConfig&) const = default;

 private:
  AgentFields f_;
};

}  // namespace kivo
