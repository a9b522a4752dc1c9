#include "Widgets/Roster/AgentDetail/AgentConfig.h"

#include <QJSValue>
#include <QMetaProperty>
#include <type_traits>

namespace kivo {
namespace {
template <class T>
QVariant optionalValue(const std::optional<T>& value) {
  return value ? QVariant::fromValue(*value) : QVariant();
}
template <class T>
QVariantList listValue(const QList<T>& items) {
  QVariantList out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(QVariant::fromValue(item));
  return out;
}

// A dictionary entry read as a field of type T; none when it is missing, null or of another type.
template <class T>
std::optional<T> read(const QVariantMap& map, const char* key) {
  const QVariant value = map.value(QLatin1String(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  const bool text = value.typeId() == QMetaType::QString;
  if constexpr (std::is_same_v<T, QColor>) {
    if (value.canConvert<QColor>() && value.value<QColor>().isValid()) return value.value<QColor>();
  } else if constexpr (std::is_same_v<T, double>) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (ok && !text && value.typeId() != QMetaType::Bool) return number;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (ok && !text && value.typeId() != QMetaType::Bool) return number;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
  } else if constexpr (std::is_same_v<T, QString>) {
    if (text) return value.toString();
  } else if constexpr (std::is_same_v<T, QStringList>) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
  } else {
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    T items;
    for (const QVariant& item : value.toList())
      if (item.metaType() == QMetaType::fromType<typename T::value_type>())
        items.push_back(item.value<typename T::value_type>());
    return items;
  }
  return std::nullopt;
}
template <class T>
void take(const QVariantMap& map, const char* key, T& field) {
  if (auto value = read<T>(map, key)) field = *value;
}
template <class T>
void take(const QVariantMap& map, const char* key, std::optional<T>& field) {
  if (auto value = read<T>(map, key)) field = std::move(value);
}

}  // namespace

QVariantMap AgentConfig::toVariantMap() const {
  QVariantMap map;
  const QMetaObject& meta = staticMetaObject;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty property = meta.property(i);
    const QVariant value = property.readOnGadget(this);
    if (value.isValid()) map.insert(QString::fromLatin1(property.name()), value);
  }
  return map;
}

std::optional<AgentConfig> AgentConfig::fromVariant(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<AgentConfig>()) return value.value<AgentConfig>();
  // A dictionary handed through QML arrives as a script value.
  if (value.metaType() == QMetaType::fromType<QJSValue>()) return fromVariant(value.value<QJSValue>().toVariant());
  if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = value.toMap();
  AgentFields f;
  take(map, "id", f.id);
  if (f.id.isEmpty()) return std::nullopt;
  take(map, "name", f.name);
  take(map, "avatarRef", f.avatarRef);
  take(map, "accentColor", f.accentColor);
  take(map, "accentColorName", f.accentColorName);
  take(map, "evolutionTier", f.evolutionTier);
  take(map, "level", f.level);
  take(map, "xp", f.xp);
  take(map, "avatarTintable", f.avatarTintable);
  take(map, "partySlot", f.partySlot);
  take(map, "pendingUpdateJson", f.pendingUpdateJson);
  take(map, "loadoutId", f.loadoutId);
  take(map, "loadoutName", f.loadoutName);
  take(map, "providerId", f.providerId);
  take(map, "modelId", f.modelId);
  take(map, "modelVersionId", f.modelVersionId);
  take(map, "storedBackendModel", f.storedBackendModel);
  take(map, "harnessId", f.harnessId);
  take(map, "equippedMCPs", f.equippedMCPs);
  take(map, "equippedSkills", f.equippedSkills);
  take(map, "maxSkillSlots", f.maxSkillSlots);
  take(map, "a2aPeers", f.a2aPeers);
  take(map, "temperature", f.temperature);
  take(map, "maxTokens", f.maxTokens);
  take(map, "topP", f.topP);
  take(map, "topK", f.topK);
  take(map, "minP", f.minP);
  take(map, "frequencyPenalty", f.frequencyPenalty);
  take(map, "presencePenalty", f.presencePenalty);
  take(map, "repetitionPenalty", f.repetitionPenalty);
  take(map, "repetitionContextSize", f.repetitionContextSize);
  take(map, "stopSequences", f.stopSequences);
  take(map, "seed", f.seed);
  take(map, "reasoning", f.reasoning);
  take(map, "reasoningEffort", f.reasoningEffort);
  take(map, "systemPrompt", f.systemPrompt);
  take(map, "partyPrompt", f.partyPrompt);
  return AgentConfig(std::move(f));
}

QVariant SkillConfig::descriptionValue() const { return optionalValue(description_); }
QVariant MCPConfig::descriptionValue() const { return optionalValue(description_); }

AgentConfig AgentConfig::withPartySlot(std::optional<int64_t> slot) const {
  AgentFields fields = f_;
  fields.partySlot = slot;
  return AgentConfig(std::move(fields));
}

QVariant AgentConfig::accentColorNameValue() const { return optionalValue(f_.accentColorName); }
QVariant AgentConfig::partySlotValue() const { return optionalValue(f_.partySlot); }
QVariant AgentConfig::pendingUpdateJsonValue() const { return optionalValue(f_.pendingUpdateJson); }
QVariant AgentConfig::modelVersionIdValue() const { return optionalValue(f_.modelVersionId); }
QVariant AgentConfig::storedBackendModelValue() const { return optionalValue(f_.storedBackendModel); }
QVariant AgentConfig::harnessIdValue() const { return optionalValue(f_.harnessId); }
QVariantList AgentConfig::equippedMCPsValue() const { return listValue(f_.equippedMCPs); }
QVariantList AgentConfig::equippedSkillsValue() const { return listValue(f_.equippedSkills); }
QVariant AgentConfig::temperatureValue() const { return optionalValue(f_.temperature); }
QVariant AgentConfig::maxTokensValue() const { return optionalValue(f_.maxTokens); }
QVariant AgentConfig::topPValue() const { return optionalValue(f_.topP); }
QVariant AgentConfig::topKValue() const { return optionalValue(f_.topK); }
QVariant AgentConfig::minPValue() const { return optionalValue(f_.minP); }
QVariant AgentConfig::frequencyPenaltyValue() const { return optionalValue(f_.frequencyPenalty); }
QVariant AgentConfig::presencePenaltyValue() const { return optionalValue(f_.presencePenalty); }
QVariant AgentConfig::repetitionPenaltyValue() const { return optionalValue(f_.repetitionPenalty); }
QVariant AgentConfig::repetitionContextSizeValue() const { return optionalValue(f_.repetitionContextSize); }
QVariant AgentConfig::stopSequencesValue() const { return optionalValue(f_.stopSequences); }
QVariant AgentConfig::seedValue() const { return optionalValue(f_.seed); }
QVariant AgentConfig::reasoningEffortValue() const { return optionalValue(f_.reasoningEffort); }
QVariant AgentConfig::partyPromptValue() const { return optionalValue(f_.partyPrompt); }

}  // namespace kivo
