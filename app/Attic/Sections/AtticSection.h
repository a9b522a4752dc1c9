#pragma once
// The seven sections of the settings drawer, in sidebar order. A section's raw value is its id and
// its sidebar title; its icon is a symbol name of the application's icon set.
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace kivo::attic {

enum class AtticSection { general, intelligence, integrations, harness, party, ambrel, quorvel };

// Every section, in sidebar order.
inline constexpr std::array<AtticSection, 7> kAtticSections = {
    AtticSection::general, AtticSection::intelligence, AtticSection::integrations, AtticSection::harness,
    AtticSection::party,   AtticSection::ambrel,       AtticSection::quorvel};

QString rawValue(AtticSection section);
QString iconName(AtticSection section);
// The section whose raw value is exactly `raw` (case-sensitive); none for any other text.
std::optional<AtticSection> atticSectionFromRawValue(QStringView raw);

}  // namespace kivo::attic
