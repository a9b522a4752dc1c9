#pragma once
// The two entries of party work: a user's post to a party (stored, fanned out, queued on the
// dispatcher) and a private invocation (one agent answering in its own thread, on a thread of its
// own, its waves run one invocation after the other).
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/party/dispatcher.hpp"

namespace kivo::party {

HvExpected<void> send_party_message(db::KivoDb& db, const std::string& session_id, const std::string& text,
                                    const std::vector<Attachment>& attachments, PartyRoundOptions options, PartyDispatcher& dispatcher,
                                    base::Sender<PartyEvent> event_tx);

using PartyPrivateInvokeOptions = PartyRoundOptions;

// Runs to completion (or until stopped); sends `round_completed` when the queue is empty.
HvExpected<void> invoke_in_private(const PartyPrivateInvokeOptions& options, const std::string& session_id, const std::string& agent_id,
                                   const std::string& content, const std::vector<Attachment>& attachments,
                                   const PartyDispatcherResources& resources, base::Sender<PartyEvent> event_tx, std::stop_token stop);

// A private invocation on its own thread, its events handed to `on_event` in order. The stream ends
// after `round_completed`, after a failure note once nothing more comes, or after `cancel`, which
// sends the note "Cancelled" (about the agent) and nothing after it.
class PrivateInvocation {
 public:
  using EventCallback = std::function<void(const PartyEvent&)>;
  PrivateInvocation(PartyPrivateInvokeOptions options, std::string session_id, std::string agent_id, std::string content,
                    std::vector<Attachment> attachments, std::shared_ptr<const PartyDispatcherResources> resources, EventCallback on_event);
  ~PrivateInvocation();
  void cancel();
  // Waits until the stream has ended.
  void wait();

 private:
  std::stop_source cancel_;
  std::jthread thread_;
};

}  // namespace kivo::party
