#pragma once
// What the block views compute from their fields, kept apart from drawing: the snippet's icon,
// line label and gutter, the excerpt's copied text, the diff's line counts, and how the answer
// blocks read and write the card's recorded answers.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace kivo::blocks {

// The symbol of a file by its extension (compared in lower case); "doc" for any other or none.
QString fileIcon(QStringView path);

// "L<start>", or "L<start>-<end>" when an end is given and differs; none without a start.
std::optional<QString> lineRangeLabel(std::optional<int64_t> startLine, std::optional<int64_t> endLine);

// One number per line of `content`, counting from `startLine`; a number past the largest 64-bit
// integer is left blank.
QStringList gutterNumbers(QStringView content, int64_t startLine);

// The excerpt as copied: the quotation in straight double quotes, then a line "— <source>".
QString excerptCopyText(const QString& content, const QString& source);

// The distinct lines of `after` missing from `before`, and the other way round. Lines are split
// at every separator and compared after canonical composition.
struct DiffCounts {
  qsizetype added = 0;
  qsizetype removed = 0;
  bool operator==(const DiffCounts&) const = default;
};
DiffCounts diffCounts(QStringView before, QStringView after);

// Answer blocks. The card records every answer as text under the block id.
namespace answers {
// The option text a choice block writes when it appears: the default option's, but only while
// nothing is recorded and the index lies inside the options.
std::optional<QString> choiceDefault(const std::optional<QString>& recorded, const QStringList& options,
                                     std::optional<int64_t> defaultOption);
// A row is chosen when the recorded text equals its option text.
bool isChosen(const std::optional<QString>& recorded, const QString& option);
// The switch: the default while nothing is recorded, else on exactly when "true" is recorded.
bool toggleIsOn(const std::optional<QString>& recorded, bool defaultValue);
QString toggleText(bool on);
// The free-text field: the recorded text, or "" while none is.
QString freeformText(const std::optional<QString>& recorded);
// The field's prompt: the block's placeholder (an empty one shows none), else "Enter your response...".
QString freeformPrompt(const std::optional<QString>& placeholder);
}  // namespace answers

}  // namespace kivo::blocks
