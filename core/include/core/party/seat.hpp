#pragma once
// What a coding-agent program seated in a party session gets from the session and leaves in it:
// the session's working folder (where its programs work), the seat's model, the party posts it
// has not seen (the catch-up of its prompt), and, for an answer it did not share, a line in the
// party feed that leads to its private reply.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/agents/transport.hpp"
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/inference/types.hpp"
#include "core/party/request.hpp"
#include "core/party/tools.hpp"

namespace kivo::party {

// The session's working folder as set for it ("working_directory" in the session's metadata);
// none when it was never set.
HvExpected<std::optional<std::string>> session_working_directory_setting(db::KivoDb& db, const std::string& session_id);
// The folder the session's programs work in: the one set for it, else the app's current folder.
// A set folder that is gone is an error, never another folder in its place.
HvExpected<std::string> session_working_directory(db::KivoDb& db, const std::string& session_id);
// Sets the session's working folder (an absolute path to an existing folder, `~` expanded; stored
// in its normal form), or clears it with none or a blank text. Other metadata is kept.
HvExpected<void> set_session_working_directory(db::KivoDb& db, const std::string& session_id, const std::optional<std::string>& folder);

// The model and working folder of a harness seat's turn: the seat's resolved model and its
// provider (the seat's override, else the agent's), and the session's folder.
HvExpected<void> apply_seat_settings(db::KivoDb& db, const std::string& session_id, const std::string& agent_id,
                                     const std::optional<std::string>& provider_override, const inference::ModelId& model,
                                     transport::TransportRequest& request);

// The party posts of others since the seat's last turn (at most `limit`), as one text for its
// prompt; none when there are none. What the seat has seen is remembered in its private thread's
// metadata ("party_seen_up_to": the newest party message when the prompt was made), so the next
// turn starts there. The user's own posts are left out: they reach each seat in its own thread.
// `from_start`: every post Kivo holds (at most `limit`), for a program that remembers nothing of
// the turns before.
HvExpected<std::optional<std::string>> harness_seat_catch_up(db::KivoDb& db, const std::string& session_id,
                                                             const std::string& private_conversation_id,
                                                             const std::string& participant_id, uint32_t limit,
                                                             bool from_start = false);
// Puts the catch-up before the message that started the turn (its last user message).
void insert_catch_up(inference::InferenceRequest& request, std::string text);

// Everything of a harness seat's turn request that comes from the session: the prompt (the
// request's messages, the catch-up before the last one), the model and the working folder. The
// session's newest party message before the turn, read before the catch-up (which goes up to it,
// so a post written meanwhile waits for the next turn), for `seat_posted_since` once it has ended.
// `program_keeps_conversation` false: the catch-up is the party from its start (see above).
// `program_tells_what_it_holds` (see transport::Transport::tells_what_it_holds): the prompt is the
// whole thread with the party from its start, and `prompt_since_last_turn` only what came after
// the seat's last turn the program took (remember_program_turn), without the instructions, which
// are `instructions` with where they last went (`instructions_at`); none when no such turn is
// known or nothing came since.
HvExpected<std::optional<std::string>> prepare_seat_request(db::KivoDb& db, const std::string& session_id,
                                                            const PartyInvocationRequest& built,
                                                            const std::string& private_conversation_id, uint32_t catch_up_limit,
                                                            transport::TransportRequest& request,
                                                            bool program_keeps_conversation = true,
                                                            bool program_tells_what_it_holds = false);

// Remembers, in the private thread's metadata, that the program took the seat's turn built as
// `built` (it now holds the thread up to its last message), whose reply Kivo keeps as
// `reply_item_id`, with the party's newest post `party_up_to` when the prompt was made, and where the
// turn put the instructions (transport::HeldTurn; none: where the last turn that carried them did).
HvExpected<void> remember_program_turn(db::KivoDb& db, const std::string& private_conversation_id, const PartyInvocationRequest& built,
                                       const std::optional<std::string>& reply_item_id, const std::optional<std::string>& party_up_to,
                                       std::optional<uint64_t> instructions_at = std::nullopt);
// Kivo no longer knows what the seat's program holds: its next turn sends the whole thread.
HvExpected<void> forget_program_turn(db::KivoDb& db, const std::string& private_conversation_id);

// The seats whose program holds an item, by their private threads' marks: for an item of a seat's
// thread, that seat when the item was sent in (or is the reply of) a turn the program took; for a
// party post of another seat, each seat whose marked turn's catch-up reached it.
struct HoldingSeat {
  std::string conversation_id;  // the seat's private thread
  std::string participant_id;
  std::string agent_id;
};
HvExpected<std::vector<HoldingSeat>> seats_holding(db::KivoDb& db, const std::string& item_id);
class SeatTurns;
// What the card says before deleting the item when a seat's program holds it and keeps the seat's
// conversation (a ZeroClaw gateway with persistence): that the program's session of the seat (or of
// each seat) goes too, and, when such a seat's turn runs (`turns`) and may carry the item, that the
// deletion waits for it and keeps its answer; none when the deletion stays in Kivo. For a user's
// party post this counts its copies in the seats' threads.
HvExpected<std::optional<std::string>> deletion_note(db::KivoDb& db, const std::string& item_id,
                                                     std::shared_ptr<transport::HarnessConnections> connections,
                                                     SeatTurns* turns = nullptr);
// How a deletion waits for the turns that run: those of `turns`, until `limit`, `stop` ending the
// wait sooner; `on_wait` is told once, before it waits.
struct DeletionWait {
  SeatTurns* turns = nullptr;
  std::stop_token stop;
  std::chrono::milliseconds limit{std::chrono::minutes(15)};
  std::function<void()> on_wait;
};
// Deletes an item; a user's party post goes with its copies in the seats' threads. An item a seats'
// program holds is first forgotten there (each program drops its seat's conversation,
// transport::Transport::forget_conversation) and Kivo forgets the seat's mark, so the seat's next
// turn sends the thread as Kivo then holds it; when a program cannot be told, the item is kept and
// the error says why. Before that the deletion waits for the turn of each such seat that may carry
// the item (ZeroClaw's session delete would cancel the turn, and the turn's mark would name an item
// that is gone), taking the seats before any turn that waits for them, so it then reaches what that
// turn left; a wait that ends before the turn keeps the item and says why.
HvExpected<void> delete_seat_item(const db::KivoDbPool& pool, const std::string& item_id,
                                  std::shared_ptr<transport::HarnessConnections> connections, const DeletionWait& wait = {});

// One turn of a seat at a time: a program holding the seat's conversation (and the mark of what it
// holds) would otherwise get two prompts built from the same mark, the second resending what the
// first carried. A turn takes its seat before its prompt is built and keeps it until the mark is
// written. A deletion that reaches the seat's program takes the seat too, before the turns that
// wait for it.
class SeatTurns {
 public:
  class Hold {
   public:
    Hold(SeatTurns* turns, std::string participant_id) : turns_(turns), participant_id_(std::move(participant_id)) {}
    Hold(Hold&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)), participant_id_(std::move(other.participant_id_)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    SeatTurns* turns_;
    std::string participant_id_;
  };
  // Takes the seat, waiting while another turn holds it (`on_wait` is told once, before the wait);
  // none when `stop` ends the wait.
  std::optional<Hold> take(const std::string& participant_id, std::stop_token stop, const std::function<void()>& on_wait = {});
  // Whether the seat is taken (its turn runs).
  bool running(const std::string& participant_id);
  // Takes the seats for a deletion, each as soon as its turn ends (before a turn that waits for
  // it), in one order, so two deletions never each hold a seat the other waits for; `on_wait` is
  // told once when one is taken. None, holding nothing, when `stop` or `deadline` comes first.
  std::optional<std::vector<Hold>> take_for_deletion(std::vector<std::string> participant_ids, std::stop_token stop,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const std::function<void()>& on_wait = {});

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::set<std::string> busy_;
  std::map<std::string, size_t> deleting_;  // the deletions waiting for each seat
};

// The words a broken answer kept in the seat's private thread.
struct KeptWords {
  std::string conversation_id, item_id, role;
};
// A turn that failed leaves a line in the session (outside every seat's context) saying who
// could not answer and why, so the failure is still there when the session is opened again. With
// `kept`, its metadata "failed_reply" also names the thread and item that keep the words that came.
// A seat's line names, as "answers" in its metadata, the user's post its turn answered (the newest
// when the turn began), so that the feed draws it under that post, also when later posts were
// stored before it.
// With `draft_post`, the party post of the share the turn held back for a revision that did not
// land: the line says it went out as it stood and names it ("post_id").
HvExpected<void> post_failed_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                        const std::string& agent_id, const std::string& agent_name, const std::string& error_text,
                                        const std::optional<KeptWords>& kept = std::nullopt,
                                        const std::optional<std::string>& answers = std::nullopt,
                                        const std::optional<std::string>& draft_post = std::nullopt);

// An answer that stopped early (cut off, declined, filtered, ...) leaves a line in the session
// (outside every seat's context), "<agent> — <notice>", whose metadata "stopped_reply" names the
// seat (participant_id, agent_id, role), the reason, the notice, and the private thread and item
// that keep the text; it is there, with its own time, when the session is opened again. The item
// kept is marked as cut (mark_cut_short). A stop that kept no words names no item, and its line
// says that none came. With `draft_post` (as post_failed_reply_line's), the post is marked not
// revised with the notice too (mark_not_revised).
HvExpected<void> post_stopped_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                         const std::string& agent_id, const std::string& agent_name, const std::string& reason,
                                         const std::string& notice, const std::string& private_conversation_id,
                                         const std::optional<std::string>& reply_item_id, const std::optional<std::string>& answers = std::nullopt,
                                         const std::optional<std::string>& draft_post = std::nullopt);

// Marks the words an answer kept when it stopped early: status "incomplete" and, beside the item's
// other metadata, "stopped_early": {reason, notice}, so its thread says they were cut, and why.
HvExpected<void> mark_cut_short(db::KivoDb& db, const std::string& item_id, const std::string& reason, const std::string& notice);

// A share a seat drafted and held back for a revision that did not land, posted to the party as it
// stood, in the seat's name and with the attachments its share would have carried, marked not
// revised (mark_not_revised).
HvExpected<PostedPartyMessage> post_unrevised_draft(db::KivoDb& db, const ShareToPartyContext& share, const std::string& draft,
                                                    const std::string& reason, const std::string& notice);
// Marks a post as sent without its revision: "not_revised": {reason, notice} beside the item's other
// metadata, so the feed says so, and why, when the session is opened again.
HvExpected<void> mark_not_revised(db::KivoDb& db, const std::string& post_id, const std::string& reason, const std::string& notice);

// A turn the user ended with "Refuse and stop" leaves "<program> — refused and stopped by you:
// <what was refused>" in the session (outside every seat's context), metadata "refused_and_stopped"
// naming the seat and what was refused.
HvExpected<void> post_refused_and_stopped_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                               const std::string& agent_id, const std::string& program_name, const std::string& refused);

// Whether the seat posted in the party after the message `since` (all of the party without one).
HvExpected<bool> seat_posted_since(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                   const std::optional<std::string>& since);
// The feed's line for an answer the seat kept in its private thread: a system item of the session
// by the seat, out of every agent's context, whose metadata "private_reply" names the seat
// (participant_id, role), the private thread and the reply item.
HvExpected<void> post_private_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                         const std::string& role, const std::string& agent_name,
                                         const std::string& private_conversation_id, const std::string& reply_item_id,
                                         const std::optional<std::string>& answers = std::nullopt);
// The user's newest post in the session, the one a turn that begins now answers; none without one.
HvExpected<std::optional<std::string>> newest_user_post(db::KivoDb& db, const std::string& session_id);

}  // namespace kivo::party
