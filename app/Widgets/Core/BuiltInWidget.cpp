#include "Widgets/Core/BuiltInWidget.h"

namespace kivo {
namespace {

struct Identity {
  const char16_t* id;
  const char16_t* displayName;
  const char16_t* icon;
};

// In the order of BuiltInWidget::Case.
constexpr std::array<Identity, 5> identities{{
    {u"timeline", u"Timeline", u"signpost.right"},
    {u"lifeMap", u"Life Map", u"circle.hexagongrid"},
    {u"roster", u"Roster", u"person.2"},
    {u"actions", u"Actions", u"flag"},
    {u"command", u"Command", u"terminal"},
}};

}  // namespace

std::optional<BuiltInWidget> BuiltInWidget::fromId(QStringView id) {
  for (BuiltInWidget widget : allCases()) {
    if (id == QStringView(identities[widget.value()].id)) {
      return widget;
    }
  }
  return std::nullopt;
}

QString BuiltInWidget::id() const { return QString::fromUtf16(identities[value_].id); }
QString BuiltInWidget::displayName() const { return QString::fromUtf16(identities[value_].displayName); }
QString BuiltInWidget::icon() const { return QString::fromUtf16(identities[value_].icon); }

}  // namespace kivo
