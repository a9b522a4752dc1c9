/*
 * Adapts the free functions of the block rules and moments to QML: arguments that may be undefined
 * become optionals, and result structs become maps with named keys. The state is the clock's three
 * overrides and a revision counter; the setters change an override and then call touch(), while
 * the moment methods read the clock through now(), locale() and zone(). QML does not track what an
 * invokable method reads, so a binding that calls one of those must also read clockRevision to
 * follow a change.
 */
#include "Moves/Blocks/DisplayBlocks.h"

#include "Moves/Blocks/BlockMoments.h"
#include "Moves/Blocks/BlockText.h"
#include "Moves/Blocks/DisplayRules.h"
#include "Moves/Blocks/MoveBlocks.h"

namespace kivo::blocks {

namespace {
QVariantMap lookMap(const SignalLook& look) {
  return {{QStringLiteral("symbol"), look.symbol},
          {QStringLiteral("tint"), look.tint},
          {QStringLiteral("semibold"), look.semibold}};
}
}  // namespace

void DisplayBlocks::setPinnedNow(const QDateTime& now) {
  // QDateTime equality compares instants, so the same moment expressed in another zone changes
  // nothing and emits no signal.
  if (now == pinnedNow_) return;
  pinnedNow_ = now;
  touch();
}

void DisplayBlocks::setZoneId(const QString& id) {
  if (id == zoneId_) return;
  zoneId_ = id;
  touch();
}

void DisplayBlocks::setLocaleName(const QString& name) {
  if (name == localeName_) return;
  localeName_ = name;
  touch();
}

// Called after the new value is stored. The counter rises before the signal, so bindings that the
// signal wakes already read the new revision.
void DisplayBlocks::touch() {
  ++revision_;
  emit clockChanged();
}

QDateTime DisplayBlocks::now() const {
  return pinnedNow_.isValid() ? pinnedNow_ : QDateTime::currentDateTimeUtc();
}

QTimeZone DisplayBlocks::zone() const {
  return zoneId_.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zoneId_.toUtf8());
}

// A default-constructed QLocale is the application's default locale, which is the system's unless
// QLocale::setDefault was called.
QLocale DisplayBlocks::locale() const { return localeName_.isEmpty() ? QLocale() : QLocale(localeName_); }

QColor DisplayBlocks::tone(const QString& role, bool dark) const {
  if (role == u"systemRed") return colors::red.resolve(dark);
  for (const PaletteName& entry : paletteNames()) {
    if (role == QLatin1String(entry.name)) return entry.color->resolve(dark);
  }
  // An unknown role gives an invalid QColor, which callers can tell from a real colour with
  // isValid().
  return {};
}

QVariantMap DisplayBlocks::alertLook(const QVariant& severity) const {
  const auto name = optionalText(severity);
  // An absent severity and an unknown name both end as nullopt and share one look. The `blocks::`
  // qualifier is needed here and below: inside the class the bare name finds the method, not the
  // free function.
  return lookMap(blocks::alertLook(name ? alertSeverityNamed(*name) : std::nullopt));
}

QVariantMap DisplayBlocks::warningLook() const { return lookMap(blocks::warningLook()); }

QVariantMap DisplayBlocks::urgencyLook(const QString& level) const {
  // The block format knows only the four levels; any other text is drawn as the lowest.
  const UrgencyLook look = blocks::urgencyLook(urgencyLevelNamed(level).value_or(UrgencyLevel::low));
  return {{QStringLiteral("symbol"), look.symbol},
          {QStringLiteral("color"), look.color},
          {QStringLiteral("label"), look.label}};
}

QVariantMap DisplayBlocks::progressLook(double value, const QVariant& max) const {
  std::optional<double> maximum;
  // Undefined arrives as an invalid variant and null as a null one; both mean no maximum. A
  // maximum of 0 is passed on as given.
  if (max.isValid() && !max.isNull()) maximum = max.toDouble();
  const ProgressLook look = blocks::progressLook(value, maximum);
  return {{QStringLiteral("fraction"), look.fraction},
          {QStringLiteral("percentText"), look.percentText},
          {QStringLiteral("complete"), look.complete},
          {QStringLiteral("counter"), look.counter ? QVariant(*look.counter) : QVariant()}};
}

QString DisplayBlocks::unknownText(const QString& type) const { return unknownBlockText(type); }

QVariantMap DisplayBlocks::timelineRow(int index, int count) const {
  const TimelineRowLook look = timelineRowLook(index, count);
  return {{QStringLiteral("accentDot"), look.accentDot},
          {QStringLiteral("hasLine"), look.hasLine},
          {QStringLiteral("bottomInset"), look.bottomInset}};
}

QString DisplayBlocks::filePathIcon(const QString& path) const { return blocks::filePathIcon(path); }

QString DisplayBlocks::filePathTint(const QVariant& exists) const {
  // Keeps three states apart: true, false and not reported, the last for undefined or null.
  return blocks::filePathTint(exists.isValid() && !exists.isNull() ? std::optional(exists.toBool()) : std::nullopt);
}

QString DisplayBlocks::linkTitle(const QString& href, const QVariant& label) const {
  return blocks::linkTitle(href, optionalText(label));
}

QVariantMap DisplayBlocks::moment(const QString& iso) const {
  // The clock is read once, so the fallback, the relative text and the tint all measure from the
  // same instant.
  const QDateTime current = now();
  const QDateTime moment = momentOr(iso, current);
  const MomentTexts texts = momentTexts(moment, current, locale(), zone());
  return {{QStringLiteral("month"), texts.month},       {QStringLiteral("day"), texts.day},
          {QStringLiteral("date"), texts.date},         {QStringLiteral("time"), texts.time},
          {QStringLiteral("relative"), texts.relative}, {QStringLiteral("tint"), momentTint(moment, current)}};
}

double DisplayBlocks::secondsRemaining(const QString& expiresAt) const {
  const QDateTime current = now();
  // With the current moment as the fallback, an unreadable text counts as expiring now and leaves
  // 0 seconds.
  return blocks::secondsRemaining(momentOr(expiresAt, current), current);
}

QString DisplayBlocks::countdownText(double seconds) const { return blocks::countdownText(seconds); }

QString DisplayBlocks::countdownTint(double seconds) const { return blocks::countdownTint(seconds); }

QString DisplayBlocks::expiryText(const QString& expiresAt) const {
  const QDateTime current = now();
  return blocks::expiryText(momentOr(expiresAt, current), locale(), zone());
}

}  // namespace kivo::blocks
