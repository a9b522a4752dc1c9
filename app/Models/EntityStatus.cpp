/*
 * Turns a phase number into a status, and a status into its word, its tints and its sort rank.
 * Each mapping is a switch over the case; the carried text matters only to the label and to
 * equality.
 */
#include "Models/EntityStatus.h"

namespace kivo {

namespace {
// Stores the address of `color`, so pass a palette entry that outlives the tint, not a temporary.
PaletteTint tint(const char* name, const DynamicColor& color, double opacity = 1.0) {
  return PaletteTint{name, &color, opacity};
}
}  // namespace

QColor PaletteTint::resolve(bool isDark) const {
  QColor c = color->resolve(isDark);
  // Replaces the alpha of the resolved colour instead of multiplying it.
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// Keeps the text as given; label() lowers it when asked.
EntityStatus EntityStatus::unknown(QString text) {
  EntityStatus status(Case::unknown);
  status.text_ = std::move(text);
  return status;
}

EntityStatus EntityStatus::fromPhase(int64_t phase) {
  switch (phase) {
    case -1:
      return Case::draft;
    case 0:
      return Case::active;
    case 1:
      return Case::completed;
    default:
      // Phase 7 becomes unknown with the text "7", which is also its label.
      return unknown(QString::number(phase));
  }
}

QString EntityStatus::label() const {
  switch (case_) {
    case Case::unknown:
      return text_.toLower();
    case Case::draft:
      return QStringLiteral("draft");
    case Case::queued:
      return QStringLiteral("queued");
    case Case::active:
      return QStringLiteral("active");
    case Case::blocked:
      return QStringLiteral("blocked");
    case Case::paused:
      return QStringLiteral("paused");
    case Case::completed:
      return QStringLiteral("completed");
    case Case::pending:
      return QStringLiteral("pending");
  }
  // Reached only by a value outside the enumerators, since the switch names them all.
  return {};
}

PaletteTint EntityStatus::uiColor() const {
  using namespace Color::Kivo;
  // Five cases share one grey and differ by opacity: draft 0.3, pending 0.4, unknown and queued
  // 0.5, paused 1.0.
  switch (case_) {
    case Case::draft:
      return tint("textSecondary", textSecondary, 0.3);
    case Case::unknown:
    case Case::queued:
      return tint("textSecondary", textSecondary, 0.5);
    case Case::pending:
      return tint("textSecondary", textSecondary, 0.4);
    case Case::paused:
      return tint("textSecondary", textSecondary);
    case Case::active:
      return tint("accent", accent);
    case Case::blocked:
      return tint("blocked", blocked);
    case Case::completed:
      return tint("success", success);
  }
  return {};
}

PaletteTint EntityStatus::graphNodeColor() const {
  using namespace Color::Kivo;
  switch (case_) {
    case Case::active:
      return tint("accent", accent);
    case Case::blocked:
      return tint("blocked", blocked);
    case Case::completed:
      return tint("success", success);
    // Draft, queued, paused, pending and unknown look alike in a graph.
    default:
      return tint("info", info);
  }
}

int EntityStatus::pathOrder() const {
  switch (case_) {
    case Case::completed:
      return 0;
    case Case::active:
      return 1;
    case Case::blocked:
      return 2;
    // These cases tie, so their order among themselves is left to the sort that uses the rank.
    default:
      return 3;
  }
}

}  // namespace kivo
