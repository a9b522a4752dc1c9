#include "Widgets/Roster/AgentDetail/AgentConfig.h"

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
}  // namespace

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
