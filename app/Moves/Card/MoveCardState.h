#pragma once
// The interactive move card's state (`MoveCardState`): the answers keyed by block id, the state of
// each block's immediate callback, the sections' collapse flags, and the rules that turn a view's
// value into an answer text and back. The QML card (MoveView) draws from it and writes through it.
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Models/Move.h"
#include "Moves/BlockRows.h"
#include "Services/Moves/MoveService.h"

namespace kivo::card {

using Answers = std::map<QString, QString>;

// A multi-choice answer: the chosen options sorted by code point and joined with ",".
QString joinChoices(QStringList chosen);
// The chosen options of a stored answer. Options are matched first, longest first, so an option
// holding a comma stays one; what no option matches is split at ",", empty parts dropped.
QStringList splitChoices(const QString& stored, const QStringList& options);
// A number as stored: the shortest text that reads back the same, whole numbers with ".0".
QString numberText(double value);
// A stored number: the whole text read as a floating-point number; 0 for none or anything else.
double numberFrom(const std::optional<QString>& stored);
// Whether a section with this condition shows, given the answers.
bool conditionHolds(const std::optional<BlockCondition>& condition, const Answers& answers);
// Every block by id, sections' children included; where an id repeats, the first one depth first.
// The pointers stay valid while the blocks are not changed.
using BlockIndex = QHash<QString, const MoveBlock*>;
BlockIndex indexBlocks(const std::vector<MoveBlock>& blocks);
}  // namespace kivo::card

class QQmlEngine;

namespace kivo {

// Shows the card in the overlay for one pending move and lets the overlay answer and dismiss the
// move service's spotlight move (where nothing else did).
bool registerMoveCard(QQmlEngine* engine);

class MoveCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantMap move READ moveValue WRITE setMoveValue NOTIFY moveChanged)
  // The rows the card draws, in order: every block at the top level and in each shown, expanded
  // section (a section's own row first), once the card appeared. Rows come and go as sections
  // open, close, show and hide; the list view builds only those in sight.
  Q_PROPERTY(kivo::BlockRowsModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool pending READ pending NOTIFY moveChanged)
  Q_PROPERTY(QVariantMap responses READ responsesValue NOTIFY changed)
  // Whether the first showing ran (the recorded answers are in and the sections seeded).
  Q_PROPERTY(bool appeared READ appeared NOTIFY changed)
  // Whether immediate callbacks may run (from just after the first showing on).
  Q_PROPERTY(bool armed READ armed NOTIFY changed)
  // Bumped on every change of answers, callback states or sections; views read it in bindings.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  using Runner = std::function<QFuture<MoveCallbackOutcome>(const QString& blockId, const QString& value,
                                                            const QString& moveId)>;
  using Clock = std::function<std::chrono::milliseconds()>;
  // The room above the first block and below the last one.
  static constexpr int kTopInset = 16;
  // How long a typed text must stay unchanged before its callback runs.
  static constexpr std::chrono::milliseconds kTextSettle{1000};

  explicit MoveCardState(QObject* parent = nullptr);

  void setMove(const Move& move);
  const Move& move() const { return move_; }
  // A move map (moveToVariant's names, "blocks" as the blocks' JSON text); without "blocks" the
  // move service's record of that id gives them.
  void setMoveValue(const QVariantMap& map);
  QVariantMap moveValue() const { return move_map_; }
  BlockRowsModel* rows() const { return rows_; }
  bool pending() const { return move_.isPending(); }
  const card::Answers& responses() const { return responses_; }
  QVariantMap responsesValue() const;
  int revision() const { return revision_; }
  bool armed() const { return armed_; }
  bool appeared() const { return appeared_; }

  // Tests: the callback runner (the move service's by default) and the clock of the text settle.
  void setRunner(Runner runner) { runner_ = std::move(runner); }
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // First showing: the recorded answers, the sections' flags, then arming once this pass is over.
  Q_INVOKABLE void appear();

  // Readings of the answers for each view.
  Q_INVOKABLE QVariant answer(const QString& id) const;  // the text, or undefined
  Q_INVOKABLE QStringList chosenOptions(const QString& id) const;
  Q_INVOKABLE bool isChosen(const QString& id, const QString& option) const;
  Q_INVOKABLE QString text(const QString& id) const;
  Q_INVOKABLE double number(const QString& id) const;
  Q_INVOKABLE bool isOn(const QString& id, bool defaultValue) const;

  // Writes. A choice, a multi-choice option and a toggle send at once; a text after it settled
  // (or when its field loses focus: commitText); a number only when committed.
  Q_INVOKABLE void writeChoice(const QString& id, const QVariant& value);
  Q_INVOKABLE void flipOption(const QString& id, const QString& option);
  Q_INVOKABLE void writeToggle(const QString& id, bool on);
  Q_INVOKABLE void writeText(const QString& id, const QString& text);
  Q_INVOKABLE void commitText(const QString& id);
  Q_INVOKABLE void writeNumber(const QString& id, double value, bool commit);
  Q_INVOKABLE void commitNumber(const QString& id);
  // Sends every text that has stayed unchanged long enough (the settle timer calls it).
  Q_INVOKABLE void sendSettledTexts();

  Q_INVOKABLE bool sectionShown(const QString& id) const;
  Q_INVOKABLE bool isCollapsed(const QString& id) const;
  Q_INVOKABLE void flipCollapsed(const QString& id);

  // { "state": "" | "executing" | "success" | "error", "text": the line to show }
  Q_INVOKABLE QVariantMap status(const QString& id) const;

  // What a block's view keeps of its own beyond the answers (a diff's side, say), so a view built
  // again after scrolling away shows it as it was left; undefined while nothing is kept.
  Q_INVOKABLE QVariant viewValue(const QString& id, const QString& name) const;
  Q_INVOKABLE void keepViewValue(const QString& id, const QString& name, const QVariant& value);

 signals:
  void moveChanged();
  void changed();

 private:
  enum class CallState { executing, success, error };
  struct Status {
    CallState state = CallState::executing;
    QString text;
  };
  struct Settling {
    QString value;
    std::chrono::milliseconds due{};
  };

  void show(const Move& move, QVariantMap map);
  void store(const QString& id, const std::optional<QString>& value);
  void send(const QString& id, const QString& value);
  bool isImmediate(const QString& id) const;
  const MoveBlock* findBlock(const QString& id) const { return index_.value(id); }
  void initializeSections(const std::vector<MoveBlock>& blocks);
  void touch();
  // The drawn rows again after a change; a block drawn for the first time shows its default (a
  // choice's default option, sent once callbacks are armed; a toggle's default, never sent).
  void refreshRows();
  void addRows(std::vector<BlockRow>& rows, const std::vector<MoveBlock>& blocks, bool inSection) const;
  // Stores the default of a block drawn for the first time; whether anything was stored.
  bool showDefault(const MoveBlock& block, std::vector<std::pair<QString, QString>>& sends);

  Move move_;
  card::BlockIndex index_;  // move_'s blocks by id, built once per move: views look blocks up per binding
  QVariantMap move_map_;
  BlockRowsModel* rows_;
  card::Answers responses_;
  // What an untouched toggle shows (its default): read by the sections' conditions, but never the
  // user's answer, so a card of defaults sends no response.
  card::Answers shownDefaults_;
  card::Answers answersShown() const;
  std::map<QString, Status> states_;
  std::map<QString, bool> collapsed_;
  std::map<QString, QString> last_sent_;
  std::map<QString, quint64> calls_;  // the number of the newest call of each block
  std::map<QString, Settling> settling_;
  std::map<QString, QVariantMap> view_values_;
  bool appeared_ = false;
  bool armed_ = false;
  int revision_ = 0;
  Runner runner_;
  Clock clock_;
  QTimer settle_timer_;
};

}  // namespace kivo
