#pragma once
// The status vocabulary of graph entities: eight cases, one of which (unknown) carries a text.
// Each case has a lower-case label, a colour for lists and badges, a colour for graph drawings and
// a sort rank. Colours are palette entries with an opacity, so a view resolves them in its own
// appearance.
#include <QColor>
#include <QString>
#include <cstdint>
#include <optional>

#include "Theme/PaletteColors.h"

namespace kivo {

// A palette colour at an opacity; `name` is the palette member's name, as views look it up.
struct PaletteTint {
  const char* name = "textSecondary";
  const DynamicColor* color = &Color::Kivo::textSecondary;
  double opacity = 1.0;

  QColor resolve(bool isDark) const;
  bool operator==(const PaletteTint& other) const {
    return color == other.color && opacity == other.opacity;
  }
};

class EntityStatus {
 public:
  enum class Case { unknown, draft, queued, active, blocked, paused, completed, pending };

  // Any case but unknown (which needs its text: use unknown()).
  EntityStatus(Case c = Case::draft) : case_(c) {}  // NOLINT: a case is a status
  static EntityStatus unknown(QString text);
  // -1 draft, 0 active, 1 completed; any other number is unknown carrying its decimal text.
  static EntityStatus fromPhase(int64_t phase);
  // A missing phase counts as -1.
  static EntityStatus fromPhase(std::optional<int64_t> phase) { return fromPhase(phase.value_or(-1)); }

  Case kind() const { return case_; }
  // The text of unknown; empty for every other case.
  const QString& text() const { return text_; }

  QString label() const;
  PaletteTint uiColor() const;
  PaletteTint graphNodeColor() const;
  PaletteTint graphPathColor() const { return graphNodeColor(); }
  // completed 0, active 1, blocked 2, every other case 3.
  int pathOrder() const;
  bool isActive() const { return case_ == Case::active; }
  bool isBlocked() const { return case_ == Case::blocked; }
  bool isCompleted() const { return case_ == Case::completed; }

  bool operator==(const EntityStatus& other) const { return case_ == other.case_ && text_ == other.text_; }

 private:
  Case case_ = Case::draft;
  QString text_;
};

}  // namespace kivo
