/*
 * Runs the two ways a user's message reaches agents. send_party_message stores a post in the
 * party, fans it out and hands the invocations to the dispatcher. invoke_in_private writes to one
 * agent's private thread only and runs the dispatch itself, wave by wave, until nothing is queued.
 * PrivateInvocation puts that second path on background threads and relays its events to a
 * callback. A stop token links cancel() to the running work.
 */
#include "core/party/flow.hpp"

#include <fmt/format.h>

#include <set>

#include "base/text.hpp"
#include "core/db/party/store.hpp"
#include "core/party/format.hpp"

namespace kivo::party {

namespace store = db::party;

// Returns once the work is submitted, not when the agents have answered; their progress arrives
// through event_tx. Text that is blank after trimming is refused before anything is written.
HvExpected<void> send_party_message(db::KivoDb& db, const std::string& session_id, const std::string& text,
                                    const std::vector<Attachment>& attachments, PartyRoundOptions options, PartyDispatcher& dispatcher,
                                    base::Sender<PartyEvent> event_tx) {
  const std::string trimmed(base::trim_unicode(text));
  if (trimmed.empty()) return hv_fail(HvError::invalid_argument("Party message content cannot be empty"));
  auto self = store::get_self_participant_id_for_conversation(db, session_id);
  if (!self) return std::unexpected(self.error());
  if (!*self) return hv_message(fmt::format("Self participant missing for conversation {}", session_id));
  store::NewItem item;
  item.conversation_id = session_id;
  item.status = "completed";
  item.role = store::ItemRole::user;
  item.author_id = **self;
  item.content = trimmed;
  // The post has to be stored before the fan-out: its id marks the copies, and party_post_copies
  // looks for items written after it.
  auto added = store::add_item(db, item);
  if (!added) return std::unexpected(added.error());
  if (auto r = persist_message_attachments(db, added->id, attachments); !r) return r;
  // The seats are chosen by the "forum" format whatever options.format_id holds; options itself
  // goes on to the dispatcher.
  auto invocations = fanout_user_message(db, session_id, trimmed, attachments, formats::resolve("forum"), added->id);
  if (!invocations) return std::unexpected(invocations.error());
  auto state = session_state_from_db(db, session_id);
  if (!state) return std::unexpected(state.error());
  dispatcher.submit(session_id, std::move(*invocations), std::move(*state), std::move(event_tx), std::move(options), trimmed);
  return {};
}

// Blocks until the agent and all follow-ups are done. A stop request ends it without an error and
// without the round_completed event, so callers must check the token to tell the two apart.
HvExpected<void> invoke_in_private(const PartyPrivateInvokeOptions& options, const std::string& session_id, const std::string& agent_id,
                                   const std::string& content, const std::vector<Attachment>& attachments,
                                   const PartyDispatcherResources& resources, base::Sender<PartyEvent> event_tx, std::stop_token stop) {
  const Format& format = formats::resolve(options.format_id);
  const std::string trimmed(base::trim_unicode(content));
  if (trimmed.empty()) return hv_fail(HvError::invalid_argument("Private invocation content cannot be empty"));
  Invocation first;
  SharedSessionState state;
  {
    // The block limits how long the connection is held: it goes out of scope before the agent runs
    // start.
    auto db = resources.pool.get();
    if (!db) return std::unexpected(db.error());
    // This look-up ignores the format's role filter, so an agent left out of the fan-out can still
    // be invoked privately.
    auto seat = find_fanout_target_by_agent_id(*db, session_id, agent_id, format);
    if (!seat) return std::unexpected(seat.error());
    if (!*seat) return hv_fail(HvError::invalid_argument(fmt::format("Agent {} is not seated in party {}", agent_id, session_id)));
    auto thread = ensure_private_thread_for_participant(*db, session_id, (*seat)->participant_id, (*seat)->role);
    if (!thread) return std::unexpected(thread.error());
    auto self = store::get_self_participant_id_for_conversation(*db, *thread);
    if (!self) return std::unexpected(self.error());
    if (!*self) return hv_message(fmt::format("Self participant missing for conversation {}", *thread));
    store::NewItem item;
    item.conversation_id = *thread;
    item.status = "completed";
    item.role = store::ItemRole::user;
    item.author_id = **self;
    item.content = trimmed;
    auto added = store::add_item(*db, item);
    if (!added) return std::unexpected(added.error());
    if (auto r = persist_message_attachments(*db, added->id, attachments); !r) return r;
    auto loaded = session_state_from_db(*db, session_id);
    if (!loaded) return std::unexpected(loaded.error());
    state = std::move(*loaded);
    first = Invocation{(*seat)->agent_id, (*seat)->participant_id, (*seat)->role, *thread, added->id, std::nullopt};
  }
  std::vector<Invocation> queue{std::move(first)};
  while (!queue.empty()) {
    auto wave = std::move(queue);
    queue.clear();
    auto [runs, deferred] = split_wave(std::move(wave));
    // Deferred invocations enter the queue before new follow-ups. If A and B run, C is deferred
    // and A brings up D, the next wave is C, D.
    queue = std::move(deferred);
    for (const auto& inv : runs) {
      if (stop.stop_requested()) return {};
      auto starter = inference_starter(resources);
      if (!starter) return std::unexpected(starter.error());
      // Runs go one after another, and all of them share state. The sender is passed by copy
      // because later runs and the final event still need it.
      auto follow = run_dispatch(inv, session_id, resources, *starter, state, event_tx, options, stop);
      for (auto& f : follow) queue.push_back(std::move(f));
    }
  }
  if (stop.stop_requested()) return {};
  event_tx.try_send(PartyEvent::round_completed(session_id));
  return {};
}

PrivateInvocation::PrivateInvocation(PartyPrivateInvokeOptions options, std::string session_id, std::string agent_id, std::string content,
                                     std::vector<Attachment> attachments, std::shared_ptr<const PartyDispatcherResources> resources,
                                     EventCallback on_event) {
  // Started in the body, when cancel_ is already built, because the thread reads it through this;
  // the object must therefore stay at its address. The callback runs on this thread, not the
  // caller's. The jthread's own token is ignored, so only cancel() stops the work.
  thread_ = std::jthread([this, options = std::move(options), session_id = std::move(session_id), agent_id = std::move(agent_id),
                          content = std::move(content), attachments = std::move(attachments), resources = std::move(resources),
                          on_event = std::move(on_event)](std::stop_token) {
    const auto stop = cancel_.get_token();
    auto [tx, rx] = base::make_channel<PartyEvent>();
    std::optional<HvExpected<void>> outcome;
    // The worker uses these locals by reference, so it must end before they do. The sender is
    // moved in, leaving this thread to receive only.
    std::jthread worker([&, tx = std::move(tx)](std::stop_token) mutable {
      outcome = invoke_in_private(options, session_id, agent_id, content, attachments, *resources, std::move(tx), stop);
    });
    while (true) {
      auto e = rx.recv(std::chrono::hours(24), stop);
      if (!e) break;
      on_event(*e);
      if (e->type == PartyEvent::Type::RoundCompleted) break;
    }
    // Joining comes before outcome is read, as the worker writes it without a lock.
    worker.join();
    // A cancelled run ends with this note and drops events still in the channel. That holds even
    // if the stop came after the round had completed.
    if (stop.stop_requested()) {
      on_event(PartyEvent::moderator_note("Cancelled", agent_id));
      return;
    }
    // An error sends no round_completed, so this note is how the callback learns of it. Events
    // still waiting are delivered after it.
    if (outcome && !*outcome) on_event(PartyEvent::moderator_note(fmt::format("Private invocation failed: {}", (*outcome).error().to_string())));
    while (auto e = rx.try_recv()) on_event(*e);
  });
}

// Waits for the work but does not cancel it; call cancel() first to end early.
PrivateInvocation::~PrivateInvocation() {
  if (thread_.joinable()) thread_.join();
}

// Only raises the request and returns at once; use wait() to know the thread has ended.
void PrivateInvocation::cancel() { cancel_.request_stop(); }

// Can be called again later, as a joined thread is no longer joinable. Do not call it from
// on_event: a thread cannot join itself.
void PrivateInvocation::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kivo::party
