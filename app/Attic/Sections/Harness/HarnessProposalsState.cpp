/*
 * Lists the core's pending changes of one harness as rows and sends an accept or a dismissal back.
 * refresh() builds two records in step: changes_ for the view, and shown_ with the value an accept
 * has to name for each row. The four actions meet in run(), which lets one through at a time,
 * makes the core call on a worker and then reads the rows again, after a failure as well as a
 * success.
 */
#include "Attic/Sections/Harness/HarnessProposalsState.h"

#include <QVariantMap>

#include "Environment/PoolTask.h"
#include "Services/Glue/Core/Harnesses.h"

namespace kivo::harness {

namespace GS = GlueService;

namespace {

// An absent value and an empty one both read "None", so a row does not tell them apart.
QString shown(const std::optional<std::string>& value) {
  if (!value || value->empty()) return QStringLiteral("None");
  return QString::fromStdString(*value);
}

}  // namespace

QString proposalFieldTitle(const QString& field, bool masked) {
  if (field == u"binary_name") return QStringLiteral("Program");
  if (field == u"default_args") return QStringLiteral("Arguments");
  if (field == u"configured_binary_path") return QStringLiteral("Program Path");
  if (field == u"transport") return QStringLiteral("Transport");
  if (field == u"config_file_path") return QStringLiteral("Config File");
  if (field == u"launch_command") return QStringLiteral("Start Command");
  if (field == u"host") return QStringLiteral("Host");
  if (field == u"port") return QStringLiteral("Port");
  if (field == u"protocol") return masked ? QStringLiteral("Token") : QStringLiteral("Protocol");
  if (field == u"detection_strategy") return QStringLiteral("Detection");
  return field;
}

HarnessProposalsState::HarnessProposalsState(QObject* parent) : QObject(parent) {}

void HarnessProposalsState::setHarnessId(const QString& id) {
  if (id == harnessId_) return;
  harnessId_ = id;
  emit harnessIdChanged();
  // Cleared before the read: refresh() sets an error when reading fails but never clears one.
  setError({});
  refresh();
}

void HarnessProposalsState::refresh() {
  QVariantList rows;
  std::vector<std::pair<std::string, std::string>> seenFields;
  if (!harnessId_.isEmpty()) {
    auto all = GS::getHarnessProposals();
    if (!all) {
      setError(QStringLiteral("Failed to read harness proposals: ") + QString::fromStdString(all.error().text()));
    } else {
      for (const GS::HarnessProposal& p : *all) {
        if (QString::fromStdString(p.harnessId) != harnessId_) continue;
        for (const GS::HarnessProposalChange& c : p.changes) {
          const QString field = QString::fromStdString(c.field);
          rows.append(QVariantMap{{"field", field},
                                  {"title", proposalFieldTitle(field, c.masked)},
                                  {"oldValue", shown(c.oldValue)},
                                  {"newValue", shown(c.newValue)}});
          // The row's texts cannot serve for an accept, since shown() has turned empty values into
          // "None"; the core's own seen value is kept beside them, empty when it gave none.
          seenFields.emplace_back(c.field, c.seen.value_or(std::string()));
        }
      }
    }
  }
  // Taken over before the comparison: the seen values are not part of the rows, so they can change
  // while the rows stay equal, and an accept has to hand back the latest.
  shown_ = std::move(seenFields);
  if (rows == changes_) return;
  changes_ = std::move(rows);
  emit changesChanged();
}

// Without a field it returns every pair; with one, the pairs of that field, or none when no row
// lists it.
std::vector<std::pair<std::string, std::string>> HarnessProposalsState::shownFields(const std::optional<QString>& only) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : shown_)
    if (!only || QString::fromStdString(s.first) == *only) out.push_back(s);
  return out;
}

void HarnessProposalsState::accept(const QString& field) { run(true, std::vector<std::string>{field.toStdString()}); }
void HarnessProposalsState::acceptAll() { run(true, std::nullopt); }
void HarnessProposalsState::dismiss(const QString& field) { run(false, std::vector<std::string>{field.toStdString()}); }
void HarnessProposalsState::dismissAll() { run(false, std::nullopt); }

// No fields means all of them. A given list must not be empty, as an accept reads its front.
void HarnessProposalsState::run(bool accepting, std::optional<std::vector<std::string>> fields) {
  // One accept or dismissal at a time: the buttons are disabled meanwhile, and a click that still
  // arrives is dropped.
  if (busy_ || harnessId_.isEmpty()) return;
  busy_ = true;
  emit busyChanged();
  setError({});
  const std::string id = harnessId_.toStdString();
  // An accept names the values shown: one row's, or every row's for Accept All.
  std::vector<std::pair<std::string, std::string>> shown;
  if (accepting) {
    shown = shownFields(fields ? std::optional<QString>(QString::fromStdString(fields->front())) : std::nullopt);
    // The row is no longer listed, so there is nothing to name. No worker will run to release
    // busy_, so it is released here.
    if (shown.empty()) {
      busy_ = false;
      emit busyChanged();
      refresh();
      return;
    }
  }
  runOffThread<std::optional<QString>>(
      this,
      [accepting, id, fields = std::move(fields), shown = std::move(shown)]() -> std::optional<QString> {
        auto done = accepting ? GS::acceptHarnessProposalAsShown(id, shown) : GS::dismissHarnessProposal(id, fields);
        if (done) return std::nullopt;
        return QString::fromStdString(done.error().error.value_or(
            accepting ? "Failed to apply harness proposal." : "Failed to dismiss harness proposal."));
      },
      [this, accepting](std::optional<QString> failure) {
        busy_ = false;
        emit busyChanged();
        // Set before the refresh, which leaves the text standing unless its own read fails too.
        if (failure) setError(*failure);
        refresh();
        // Sent after the refresh, so a listener already finds the new rows.
        if (!failure && accepting) emit applied();
      });
}

void HarnessProposalsState::setError(const QString& text) {
  if (text == errorMessage_) return;
  errorMessage_ = text;
  emit errorMessageChanged();
}

}  // namespace kivo::harness
