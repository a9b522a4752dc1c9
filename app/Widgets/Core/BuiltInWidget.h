#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <concepts>
#include <optional>

namespace kivo {

// What every cockpit widget tells about itself: a stable text id, a name for people and an icon
// name from the app's icon set. (Widgets also build a full-size and a mini view; those come with
// the views.)
template <class W>
concept HUDWidget = requires(const W& w) {
  { w.id() } -> std::convertible_to<QString>;
  { w.displayName() } -> std::convertible_to<QString>;
  { w.icon() } -> std::convertible_to<QString>;
};

// The five widgets of the cockpit. The id is the text stored in the HUD layout; ids are parsed by
// exact match only (no other letter case, no display name).
class BuiltInWidget {
 public:
  enum Case { timeline, lifeMap, roster, actions, command };

  constexpr BuiltInWidget(Case value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  static std::optional<BuiltInWidget> fromId(QStringView id);
  // Every widget, in catalogue order.
  static constexpr std::array<BuiltInWidget, 5> allCases() { return {timeline, lifeMap, roster, actions, command}; }

  constexpr Case value() const { return value_; }
  QString id() const;
  QString displayName() const;
  QString icon() const;

  friend constexpr bool operator==(BuiltInWidget, BuiltInWidget) = default;

 private:
  Case value_;
};

static_assert(HUDWidget<BuiltInWidget>);

}  // namespace kivo

template <>
struct std::hash<kivo::BuiltInWidget> {
  size_t operator()(kivo::BuiltInWidget widget) const noexcept { return std::hash<int>{}(widget.value()); }
};
