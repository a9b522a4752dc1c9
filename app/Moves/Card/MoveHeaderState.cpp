/*
 * Turns an agent id, a creation time and plain numbers into the texts and icon names a move's
 * header and number fields show. The header's values are worked out on each read from the stored
 * id and times, so every setter and each tick of the shared time publisher emits the same changed
 * signal to have them read again. Names come from the agent service first and are otherwise made
 * from the id.
 */
#include "Moves/Card/MoveHeaderState.h"

#include <QLocale>
#include <QStringList>
#include <array>
#include <utility>

#include "Models/DateFormatter.h"
#include "Services/Entries/TimeTickPublisher.h"
#include "Services/Glue/Core/Roster.h"

namespace kivo {

namespace card {

QString agentIcon(const std::optional<QString>& agentId) {
  static constexpr std::array<std::pair<const char*, const char*>, 7> icons{{
      {"claude", "brain"},
      {"vantorel", "antenna.radiowaves.left.and.right"},
      {"gpt", "sparkles"},
      {"gemini", "star"},
      {"moondream", "moon.stars"},
      {"ob1", "waveform"},
      {"ob-1", "waveform"},
  }};
  // Matched without regard to case. A missing id becomes "system", which is not in the table and
  // so gets the general icon.
  const QString key = agentId.value_or(QStringLiteral("System")).toLower();
  for (const auto& [id, icon] : icons)
    if (key == QLatin1String(id)) return QString::fromLatin1(icon);
  return QStringLiteral("cpu");
}

QString agentName(const std::optional<QString>& agentId,
                  const std::function<std::optional<QString>(const QString&)>& lookup) {
  const QString id = agentId.value_or(QStringLiteral("System"));
  // A name found by the lookup is used as it is; only without one is the id reshaped, "my-agent"
  // becoming "My Agent".
  if (const auto name = lookup(id)) return *name;
  QStringList words = QString(id).replace(u'-', u' ').split(u' ');
  const QLocale locale;
  for (QString& word : words) {
    // Two hyphens in a row leave an empty word, which has no first letter to raise.
    if (word.isEmpty()) continue;
    word = locale.toUpper(word.left(1)) + locale.toLower(word.mid(1));
  }
  return words.join(u' ');
}

std::optional<QString> facadeAgentName(const QString& id) {
  const auto agent = GlueService::getAgent(id.toStdString());
  // Two levels are tested: the lookup's result itself, and then the agent it holds.
  if (!agent || !*agent) return std::nullopt;
  return QString::fromStdString((*agent)->name);
}

}  // namespace card

MoveHeaderState::MoveHeaderState(QObject* parent) : QObject(parent) {
  // The age text grows old without any property being set, so the tick has to trigger a new
  // reading.
  connect(TimeTickPublisher::shared(), &TimeTickPublisher::tickChanged, this, &MoveHeaderState::changed);
}

void MoveHeaderState::setAgentId(const QVariant& id) {
  const bool text = id.isValid() && !id.isNull();
  agent_id_ = text ? std::optional(id.toString()) : std::nullopt;
  emit changed();
}

void MoveHeaderState::setCreatedAt(const QDateTime& at) {
  created_at_ = at;
  emit changed();
}

void MoveHeaderState::setNow(const QDateTime& now) {
  now_ = now;
  emit changed();
}

QString MoveHeaderState::agentIcon() const { return card::agentIcon(agent_id_); }

QString MoveHeaderState::agentName() const { return card::agentName(agent_id_, card::facadeAgentName); }

QString MoveHeaderState::timeAgo() const {
  if (!created_at_.isValid()) return {};
  // A time given through setNow() holds still until replaced; with an invalid one the current time
  // is used.
  return DateFormatter::relative(created_at_, now_.isValid() ? now_ : QDateTime::currentDateTimeUtc(),
                                 DateFormatter::Style::shortStyle);
}

// Rounds to no decimals and ignores the locale: 12.6 gives "13", and large values get no exponent
// or group separators.
QString MoveCardFormat::whole(double value) const { return QString::asprintf("%.0f", value); }

QString MoveCardFormat::localNumber(double value) const {
  // The fewest digits that still read back as the same number, written with the locale's decimal
  // sign, such as "0,5" in German.
  return QLocale().toString(value, 'g', QLocale::FloatingPointShortest);
}

QVariant MoveCardFormat::readLocalNumber(const QString& text) const {
  bool ok = false;
  const double value = QLocale().toDouble(text.trimmed(), &ok);
  // Text that is no number in the locale gives undefined, so a caller can tell it from a typed 0.
  return ok ? QVariant(value) : QVariant();
}

}  // namespace kivo
