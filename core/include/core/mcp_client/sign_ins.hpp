#pragma once
// The sign-ins of MCP servers waiting for the user's browser, by key (an integration id): what the
// user is asked to finish ("Finish signing in to <server> in your browser", the address to open or
// copy), and the Cancel that ends the wait at once. The card and a party turn's feed line read it
// while the user waits; the sign-in itself (oauth.hpp) registers its browser step here. Each wait
// that starts fires the core event "mcp_sign_in_started" (its key as integration_id, server, url,
// prompt) and each that stops "mcp_sign_in_ended", so the application need not poll.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace kivo::mcp_client {

// The step a sign-in is at: each is bounded and ended by the same Cancel.
enum class SignInStep { LookUp, Register, Browser, Token, Renew };

struct PendingSignIn {
  std::string server;  // the name the user knows the server by
  // The page that sends the browser on to the authorization address; empty at every step but the
  // browser's (Cancel already ends them).
  std::string url;
  SignInStep step = SignInStep::Browser;
  bool operator==(const PendingSignIn&) const = default;
  // What the user is shown: "Looking up how to sign in to <server>", "Registering Kivo with
  // <server>", "Finish signing in to <server> in your browser", "Finishing the sign-in to
  // <server>" or "Renewing the sign-in to <server>".
  std::string prompt() const;
  // {"server":..,"url":..,"prompt":..,"step":..}; the step "look_up", "register", "browser",
  // "token" or "renew".
  std::string to_json_text() const;
};

class SignInBoard {
 public:
  // The browser step of `key` begins: its stop token is requested by cancel() (or a later begin of
  // the same key, whose sign-in replaces this one).
  std::stop_token begin(const std::string& key, PendingSignIn pending);
  // The step of `key` ended (signed in, refused, timed out or cancelled). `token` names which one,
  // so a later sign-in of the same key is not taken off the board by an earlier one's end.
  void end(const std::string& key, const std::stop_token& token);
  // What the step begun with `token` shows now (the address once it is known, a fresh one-use page
  // after the first was used); announced as a start again. Nothing when that step has ended.
  void show(const std::string& key, const std::stop_token& token, PendingSignIn pending);
  std::optional<PendingSignIn> pending(const std::string& key) const;
  // Ends the wait of `key`; false when none was under way.
  bool cancel(const std::string& key);
  void cancel_all();
  // Kivo quits: every wait ends as its Cancel ends it, and one that begins later is ended as it
  // begins, so that the quit waits on no server of a sign-in.
  void close();

  // How the last renewal of `key`'s tokens ended: why it failed with the tokens kept, or none (it
  // renewed them, or the sign-in began afresh), so a live connection's card can say so. A change
  // is announced as "mcp_sign_in_ended" of the key: the sign-in is to be read again.
  void note_renewal(const std::string& key, std::optional<std::string> failure);
  std::optional<std::string> renewal_failure(const std::string& key) const;

 private:
  struct Entry {
    PendingSignIn shown;
    std::stop_source stop;
  };
  // The announcements go out in the order of the changes they tell of, without a lock held while
  // the application's callback runs: each change takes a turn under `mu_`, and fires when its turn
  // comes (a start shown after its cancel would leave the application a wait that never ends).
  class Turn;
  uint64_t take_turn();  // under mu_

  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::string> renewal_failures_;
  uint64_t next_turn_ = 0;
  std::mutex turn_mu_;
  std::condition_variable turn_cv_;
  uint64_t serving_ = 0;
};

}  // namespace kivo::mcp_client
