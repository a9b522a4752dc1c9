/*
 * Keeps one shared connection record per harness definition and reconciles them with the database
 * on reload, opens and closes them, sends on them and looks up their credentials. The map's lock
 * guards the table of handles, and each record's own lock guards its state. Handles are copied out
 * under the map's lock, so connecting and disconnecting run without it, and a record replaced by a
 * reload lives on for whoever still holds it. Background connects are spawned on the shared
 * services with a stop token. Shutdown waits a bounded time for outstanding holds, then closes the
 * records, and the services last.
 */
#include "core/harness_manager/manager.hpp"
#include "core/harness_manager/zeroclaw.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/credentials/store.hpp"
#include "core/db/harness/harnesses.hpp"
#include "link.hpp"

namespace kivo::harness_manager {

namespace {
constexpr std::string_view kManagerLog = "harness_manager";

bool connected(const HarnessConnection& c) { return std::holds_alternative<Connected>(c.state); }
// Open, or being opened (a connect or a reconnect loop under way).
bool wanted(const HarnessConnection& c) {
  // `reconnect_enabled` is needed in each of these states: a record with reconnecting switched off
  // is not wanted even while its socket is open, so a reload does not move it to a new address.
  return c.reconnect_enabled && (connected(c) || std::holds_alternative<Connecting>(c.state) || std::holds_alternative<Reconnecting>(c.state));
}
}  // namespace

// `held` counts the tokens hold_for_quit has given out and not yet got back. It is read and
// changed only under `mu`, and shutdown waits on `cv` for it to reach 0.
struct HarnessManager::QuitHolds {
  std::mutex mu;
  std::condition_variable cv;
  size_t held = 0;
};

HarnessManager::HarnessManager(db::KivoDbPool db, std::shared_ptr<ConnectionServices> services)
    : db_(std::move(db)), services_(std::move(services)), quit_holds_(std::make_shared<QuitHolds>()) {}

// Destroying the manager can block, since shutdown waits for holds. This also runs after an
// explicit shutdown, so shutdown has to bear being called twice.
HarnessManager::~HarnessManager() { shutdown(); }

// A fresh Idle record per definition, keyed by id. The definitions come with their transport rows
// from the same query, so a record is built without reading its harness again.
HvExpected<std::map<std::string, ConnectionHandle>> HarnessManager::build_records(const char* phase) const {
  // A database failure at any point returns the error and drops the records built so far, so the
  // caller gets a complete set or none.
  auto conn = db_.get();
  if (!conn) return std::unexpected(conn.error());
  auto defs = db::harness::get_all_harnesses(*conn);
  if (!defs) return std::unexpected(defs.error());
  base::log::info(kManagerLog, "HarnessManager::{} loaded harness definitions harness_definition_count={}", phase, defs->size());
  std::map<std::string, ConnectionHandle> records;
  for (db::HarnessDefinition& d : *defs) {
    auto c = std::make_shared<HarnessConnection>();
    c->harness_id = d.id;
    c->harness_name = std::move(d.name);
    c->transport_type = std::move(d.transport);
    c->transport_config = std::move(d.transport_config);
    // Without a transport row there is nothing to ask about, and the three flags keep the record's
    // defaults.
    if (c->transport_config) {
      auto trusted = db::harness::transport_trusted(*conn, d.id);
      if (!trusted) return std::unexpected(trusted.error());
      c->transport_trusted = *trusted;
      auto by_user = db::harness::transport_set_by_user(*conn, d.id);
      if (!by_user) return std::unexpected(by_user.error());
      c->transport_set_by_user = *by_user;
      auto chosen = db::harness::transport_chosen(*conn, d.id);
      if (!chosen) return std::unexpected(chosen.error());
      c->transport_chosen = *chosen;
    }
    c->binary_name = std::move(d.binary_name);
    c->configured_binary_path = std::move(d.configured_binary_path);
    c->services = services_;
    // The id is moved out only here, because the lookups above still read it.
    records[std::move(d.id)] = std::move(c);
  }
  return records;
}

HvExpected<std::shared_ptr<HarnessManager>> HarnessManager::create(db::KivoDbPool db, ConnectionSettings settings) {
  std::shared_ptr<HarnessManager> m(
      new HarnessManager(std::move(db), std::make_shared<ConnectionServices>(std::move(settings))));
  auto records = m->build_records("new");
  if (!records) return std::unexpected(records.error());
  // The map is filled without its lock, since nobody else has the manager yet. Nothing is
  // connected here; that takes a later call.
  for (auto& [id, c] : *records) {
    m->connections_.emplace(id, c);
    base::log::info(kManagerLog, "HarnessManager::new inserted harness connection harness_id={} connection_count={}", id,
                    m->connections_.size());
  }
  base::log::info(kManagerLog, "HarnessManager::new completed final_connection_count={}", m->connections_.size());
  return m;
}

// The fresh records are built before the map is touched, so a database failure leaves the current
// connections as they are. Each id then gets its old record or the fresh one, and the order of the
// branches decides which.
HvExpected<void> HarnessManager::reload() {
  auto fresh = build_records("reload");
  if (!fresh) return std::unexpected(fresh.error());
  std::vector<ConnectionHandle> retired;
  std::vector<ConnectionHandle> moved;
  std::vector<std::string> removed;
  size_t final_count = 0;
  {
    std::unique_lock lk(map_lock_);
    // Matched ids are taken out of `old`, so what is left after the loop has no definition any
    // more. With a and b before and b and c now, b is matched, c is added and a is retired.
    auto old = std::move(connections_);
    // A moved-from map is valid but its content is unspecified; clearing makes it certainly empty.
    connections_.clear();
    for (auto& [id, record] : *fresh) {
      auto it = old.find(id);
      if (it == old.end()) {
        connections_.emplace(id, record);
        continue;
      }
      ConnectionHandle existing = std::move(it->second);
      old.erase(it);
      // Tried, not waited for: waiting on a busy record would hold up everyone who needs the map.
      // A record that is locked stays as it is, without the new row's data.
      std::shared_lock rl(existing->lock, std::try_to_lock);
      if (!rl.owns_lock()) {
        base::log::warn(kManagerLog,
                        "HarnessManager::reload could not inspect existing harness state; preserving existing connection "
                        "harness_id={} error=record is locked",
                        id);
        connections_.emplace(id, std::move(existing));
      } else if (connected(*existing) && existing->transport_type == "zeroclaw-gateway") {
        // A shared lock cannot be turned into an exclusive one, and asking for the second while
        // holding the first would block this thread on itself. This branch stands before the
        // address test, so a changed address updates the open record in place and does not replace
        // it.
        rl.unlock();
        // A ZeroClaw record holds no socket: where its gateway is reached follows the row.
        {
          std::unique_lock wl(existing->lock);
          existing->transport_config = record->transport_config;
          existing->transport_set_by_user = record->transport_set_by_user;
        }
        connections_.emplace(id, std::move(existing));
      } else if (wanted(*existing) && existing->transport_config != record->transport_config) {
        // A saved address is the address: a connection that is open (or wanted) moves there, and
        // a server Kivo launched for the old one is stopped with it and started anew.
        base::log::info(kManagerLog, "HarnessManager::reload moves a connection to its new address harness_id={}", id);
        rl.unlock();
        connections_.emplace(id, record);
        retired.push_back(std::move(existing));
        moved.push_back(record);
      } else if (connected(*existing) || std::holds_alternative<Connecting>(existing->state)) {
        // Open, or opening (a launched server it waits for): it stays and finishes.
        connections_.emplace(id, std::move(existing));
      } else {
        // A record that was reconnecting to an unchanged address lands here too. Its replacement
        // starts Idle, and reload does not connect it, since only records in `moved` are connected
        // below.
        rl.unlock();
        // A server Kivo launched where the new record points too is the new record's.
        if (existing->transport_config == record->transport_config) {
          std::unique_lock el(existing->lock);
          // Taken over before the old record is disconnected, so closing that one finds no server
          // to stop. The fresh record needs no lock, as it cannot be reached until the map's lock
          // is released.
          record->launched = std::exchange(existing->launched, nullptr);
        }
        connections_.emplace(id, record);
        retired.push_back(std::move(existing));
      }
    }
    for (auto& [id, record] : old) {
      removed.push_back(id);
      retired.push_back(std::move(record));
    }
    final_count = connections_.size();
  }
  // Outside the map's lock: a replaced or removed record keeps no socket, reader or loop.
  for (const auto& c : retired) disconnect_connection(c);
  // Started only after the retired records were disconnected, so the old connection is closed
  // before the new one opens. The task keeps its own handle, so a further reload cannot free the
  // record during the connect. A failure is only logged, because reload does not wait for the
  // outcome.
  for (const auto& c : moved)
    services_->spawn([c](std::stop_token stop) {
      if (auto r = connect_connection(c, stop); !r)
        base::log::warn(kManagerLog, "HarnessManager::reload could not connect at the new address harness_id={} error={}", c->harness_id,
                        r.error().to_string());
    });
  if (!removed.empty()) {
    std::sort(removed.begin(), removed.end());
    base::log::info(kManagerLog, "HarnessManager::reload removed harnesses no longer present in DB removed_harness_ids=[{}]",
                    fmt::join(removed, ", "));
  }
  base::log::info(kManagerLog, "HarnessManager::reload completed final_connection_count={}", final_count);
  return {};
}

// Null means an unknown id, and the callers here turn that into their own error or empty result.
// The known ids are copied so that the sorting and the warning happen after the lock is released.
ConnectionHandle HarnessManager::get_connection(const std::string& harness_id) const {
  std::vector<std::string> known;
  {
    std::shared_lock lk(map_lock_);
    if (auto it = connections_.find(harness_id); it != connections_.end()) return it->second;
    for (const auto& [id, _] : connections_) known.push_back(id);
  }
  std::sort(known.begin(), known.end());
  base::log::warn(kManagerLog,
                  "HarnessManager::get_connection returned None requested_harness_id={} connection_count={} "
                  "known_harness_ids=[{}]",
                  harness_id, known.size(), fmt::join(known, ", "));
  return nullptr;
}

std::optional<HarnessStatus> HarnessManager::get_status(const std::string& harness_id) const {
  auto c = get_connection(harness_id);
  if (!c) return std::nullopt;
  std::shared_lock lk(c->lock);
  return to_status(*c);
}

std::vector<HarnessStatus> HarnessManager::list_statuses() const {
  std::vector<ConnectionHandle> handles;
  {
    std::shared_lock lk(map_lock_);
    handles.reserve(connections_.size());
    for (const auto& [_, c] : connections_) handles.push_back(c);
  }
  std::vector<HarnessStatus> out;
  out.reserve(handles.size());
  // The records are locked one after another, so the list is not a single snapshot: one harness
  // may change state while the next is read.
  for (const auto& c : handles) {
    std::shared_lock lk(c->lock);
    out.push_back(to_status(*c));
  }
  // Equal names are ordered by id, so two harnesses with the same name keep their places from call
  // to call.
  std::stable_sort(out.begin(), out.end(), [](const HarnessStatus& a, const HarnessStatus& b) {
    if (a.harness_name != b.harness_name) return a.harness_name < b.harness_name;
    return a.harness_id < b.harness_id;
  });
  return out;
}

// Takes the record's lock itself, so the caller must not hold it exclusively. A host of nothing
// but spaces, or a missing port, counts as no address.
bool opens_without_asking(const HarnessConnection& c) {
  std::shared_lock lk(c.lock);
  // A row the registry wrote without the user is where the registry, not the user, chose to send
  // this harness's turns: it waits until the user sets or accepts an address.
  return (c.transport_type == "websocket" || c.transport_type == "gateway-api") && c.transport_config && c.transport_trusted &&
         !base::trim_unicode(c.transport_config->host).empty() && c.transport_config->port.has_value();
}

// Calls connect_connection whatever the transport and the trust flag say; open_connection is the
// one that chooses by transport.
HvExpected<void> HarnessManager::connect(const std::string& harness_id) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  return connect_connection(c);
}

HvExpected<void> HarnessManager::open_connection(const std::string& harness_id) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  std::string transport;
  {
    // The transport is copied so that no record lock is held through the connect, which may wait
    // for a server to start.
    std::shared_lock lk(c->lock);
    transport = c->transport_type;
  }
  if (transport == "zeroclaw-gateway") return connect_gateway(c);
  if (transport == "opencode") return start_server(harness_id);
  if (transport != "websocket" && transport != "gateway-api") {
    return hv_message(fmt::format("Harness '{}' uses transport '{}', which has no connection to open", harness_id, transport));
  }
  return connect_connection(c);
}

// open_connection has no trust test of its own, so the path a turn takes adds one here, before
// anything is opened.
HvExpected<void> HarnessManager::open_connection_for_turn(const std::string& harness_id) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  bool trusted = false;
  {
    std::shared_lock lk(c->lock);
    trusted = c->transport_trusted;
  }
  if (!trusted)
    return hv_message(fmt::format("Harness {}'s address came from the registry and waits for your answer in Attic > Harness",
                                  harness_id));
  return open_connection(harness_id);
}

// Only an unknown id is an error; a harness that has no open connection still gives success.
HvExpected<void> HarnessManager::disconnect(const std::string& harness_id) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  disconnect_connection(c);
  return {};
}

// Blocks until each connect has ended. The result holds one entry per harness that qualified, and
// those passed over do not appear in it.
std::vector<std::pair<std::string, HvExpected<void>>> HarnessManager::connect_all(std::stop_token stop) {
  std::vector<ConnectionHandle> handles;
  {
    std::shared_lock lk(map_lock_);
    for (const auto& [_, c] : connections_) handles.push_back(c);
  }
  std::vector<std::pair<std::string, HvExpected<void>>> results;
  std::vector<ConnectionHandle> chosen;
  std::vector<bool> launch;
  for (const auto& c : handles) {
    if (!opens_without_asking(*c)) continue;
    std::shared_lock lk(c->lock);
    // The three vectors grow together, so index i means the same harness in all of them. The
    // success stored here is overwritten by that harness's thread.
    results.emplace_back(c->harness_id, HvExpected<void>{});
    chosen.push_back(c);
    launch.push_back(c->transport_chosen);
  }
  // All at once: one server's launch and readiness wait does not hold back the others.
  {
    // The jthread destructors join at the end of this block, so `results` is complete before it is
    // returned and the captured references stay valid. No lock is needed: each thread writes its
    // own element, and the vector no longer grows.
    std::vector<std::jthread> connects;
    connects.reserve(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i)
      connects.emplace_back([&, i] {
        // A stop requested before this thread gets going skips the connect; a later one reaches it
        // through the token.
        results[i].second = stop.stop_requested() ? HvExpected<void>(hv_message("stopped before connecting"))
                                                  : connect_connection(chosen[i], stop, launch[i]);
      });
  }
  return results;
}

namespace {
// The link of a connected record, or the "not connected" error.
HvExpected<std::pair<std::shared_ptr<Link>, std::shared_ptr<ThreadTable>>> live(const HarnessConnection& c) {
  std::shared_lock lk(c.lock);
  const auto* conn = std::get_if<Connected>(&c.state);
  if (!conn) return hv_message(fmt::format("Harness {} is not connected", c.harness_id));
  // A record can be Connected with no link, as a ZeroClaw one is, so the pointer is tested before
  // anyone sends through it.
  if (!conn->link) return hv_message(fmt::format("Harness {} opens a chat socket per turn, not one shared connection", c.harness_id));
  // Shared pointers are handed out, so the link and the thread table stay alive after the lock is
  // released even if the record is disconnected meanwhile.
  return std::pair{conn->link, conn->threads};
}
}  // namespace

HvExpected<void> HarnessManager::send_message(const std::string& harness_id, const Json& message) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  auto l = live(*c);
  if (!l) return std::unexpected(l.error());
  std::string text;
  try {
    // The default dump throws on a string that is not valid UTF-8, so such a message is refused
    // here and not sent altered. This happens before the send lock is taken.
    text = message.dump();
  } catch (const nlohmann::json::exception& e) {
    return hv_fail(HvError::json(e.what()));
  }
  // Sends through this method go one at a time per record. It is not the record's state lock, so a
  // slow send does not hold up those reading the status.
  std::lock_guard send(c->send_lock);
  if (auto s = l->first->client->send_text(text, services_->settings().send_timeout); !s)
    return hv_message(fmt::format("Failed sending websocket message for {}: {}", harness_id, s.error()));
  return {};
}

HvExpected<ThreadReceiver> HarnessManager::register_thread(const std::string& harness_id, const std::string& thread_key) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  auto l = live(*c);
  if (!l) return std::unexpected(l.error());
  auto [tx, rx] = base::make_channel<Json>();
  // Registering a key again replaces the earlier sender. The old one is moved out to this
  // variable, declared outside the locked block, so it is destroyed only after the table's lock is
  // released.
  ThreadSender replaced;
  {
    std::unique_lock lk(l->second->lock);
    replaced = std::exchange(l->second->senders[thread_key], std::move(tx));
  }
  return std::move(rx);
}

HvExpected<void> HarnessManager::deregister_thread(const std::string& harness_id, const std::string& thread_key) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  auto l = live(*c);
  // With no live connection there is no table to clean, so the call succeeds, as it does for a key
  // that was not registered. Cleanup after a dropped socket therefore needs no special case.
  if (!l) return {};
  ThreadSender removed;
  {
    std::unique_lock lk(l->second->lock);
    if (auto it = l->second->senders.find(thread_key); it != l->second->senders.end()) {
      removed = std::move(it->second);
      l->second->senders.erase(it);
    }
  }
  return {};
}

// The password comes from the environment, else from the store, else a new one is made and stored.
// One given in the environment is used without being stored, and in that case no store is needed.
HvExpected<HarnessManager::ServerCredentials> HarnessManager::server_credentials(const std::string& harness_id) const {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // A variable holding only spaces counts as unset; otherwise the surrounding spaces are cut, so
    // " pw " gives "pw".
    if (!v || base::trim_unicode(v).empty()) return std::nullopt;
    return std::string(base::trim_unicode(v));
  };
  ServerCredentials out{env("OPENCODE_SERVER_USERNAME").value_or("opencode"), {}};
  if (auto given = env("OPENCODE_SERVER_PASSWORD")) {
    out.password = std::move(*given);
    return out;
  }
  const auto& store = services_->settings().credentials;
  if (!store) return hv_message("Kivo has no credential store to keep the server's password in");
  const std::string key = db::harness::server_password_key(harness_id);
  auto kept = store->get(key);
  if (!kept) return std::unexpected(kept.error());
  // An empty stored entry counts as none and is overwritten below.
  if (*kept && !(*kept)->empty()) {
    out.password = std::move(**kept);
    return out;
  }
  // 32 random bytes make 64 hex characters. The password is stored before it is returned, and a
  // failed write fails the call, so a server is not started with a password the next run could not
  // find.
  out.password = base::to_hex(base::random_bytes(32));
  if (auto stored = store->set(key, out.password); !stored) return std::unexpected(stored.error());
  return out;
}

HvExpected<void> HarnessManager::start_server(const std::string& harness_id, std::stop_token stop) {
  auto c = get_connection(harness_id);
  if (!c) return hv_message("Harness not found: " + harness_id);
  auto credentials = server_credentials(harness_id);
  if (!credentials) return std::unexpected(credentials.error());
  // The credentials are settled first, so a missing store or a failed read is reported with no
  // server started.
  return start_password_server(c, credentials->username, credentials->password, stop);
}

// Reads the mark that restart_launched_gateway leaves on the record; an unknown harness gives
// false as well.
bool HarnessManager::ended_launched_server(const std::string& harness_id) const {
  auto c = get_connection(harness_id);
  if (!c) return false;
  std::shared_lock lk(c->lock);
  return c->launched_ended;
}

HvExpected<std::optional<std::string>> HarnessManager::gateway_token(const std::string& harness_id) const {
  const auto& store = services_->settings().credentials;
  // No store means no token here, while server_credentials fails without one because it may have a
  // new password to keep.
  if (!store) return std::optional<std::string>{};
  auto secret = store->get(db::harness::gateway_token_key(harness_id));
  if (!secret) return std::unexpected(secret.error());
  return std::move(*secret);
}

std::optional<std::string> HarnessManager::agent_alias(const std::string& harness_id) const {
  const auto& choose = services_->settings().agent_alias;
  // The callback in the settings is optional, and calling an empty std::function would throw.
  if (!choose) return std::nullopt;
  return choose(harness_id);
}

std::optional<zeroclaw::Gateway> HarnessManager::zeroclaw_gateway(const std::string& harness_id) const {
  auto c = get_connection(harness_id);
  if (!c) return std::nullopt;
  // Worked out from the record's row on each call, so an address that a reload copied into an open
  // record counts from the next call on.
  std::shared_lock lk(c->lock);
  return zeroclaw::gateway_of(c->transport_config, c->transport_set_by_user);
}

std::optional<zeroclaw::LaunchOutput> HarnessManager::zeroclaw_launch_output(const std::string& harness_id) const {
  auto c = get_connection(harness_id);
  if (!c) return std::nullopt;
  std::shared_ptr<zeroclaw::Launched> launched;
  {
    std::shared_lock lk(c->lock);
    // The handle is copied so the log is read without the record's lock, and the object stays
    // alive if a restart takes it off the record meanwhile.
    launched = c->launched_gateway;
  }
  if (!launched || launched->ended()) return std::nullopt;
  return zeroclaw::read_launch_output(launched->log);
}

// True means a restart is under way, not that the new gateway is up. False means there was nothing
// to restart: an unknown harness, no launched gateway, or one that has already ended.
bool HarnessManager::restart_launched_gateway(const std::string& harness_id) {
  auto c = get_connection(harness_id);
  if (!c) return false;
  std::shared_ptr<zeroclaw::Launched> launched;
  {
    std::unique_lock lk(c->lock);
    launched = c->launched_gateway;
    if (!launched || launched->ended()) return false;
    // Taking the handle off under the exclusive lock lets one caller do the restart: a second call
    // finds null and returns false.
    c->launched_gateway = nullptr;
    // The turn that runs on it ends with it.
    c->launched_ended = true;
  }
  base::log::info(kManagerLog, "restarting the ZeroClaw gateway Kivo started so it reads its configuration again harness_id={}", harness_id);
  // This only asks the gateway to end; ended() is the confirmation the task below waits for.
  launched->end.store(true);
  // Started again once the old one has gone: the next one reads the file as it is now.
  services_->spawn([c, launched](std::stop_token stop) {
    while (!launched->ended() && !stop.stop_requested()) kivo::harness_manager::Clock().sleep_for(std::chrono::milliseconds(100), stop);
    if (!stop.stop_requested()) (void)connect_gateway(c, stop);
  });
  return true;
}

// The pointer is a token and owns no object: its deleter lowers the count. Copies share one hold,
// which ends when the last copy goes.
std::shared_ptr<void> HarnessManager::hold_for_quit() {
  {
    std::lock_guard lk(quit_holds_->mu);
    ++quit_holds_->held;
  }
  // The holds outlive the manager when need be: the one let go last finds them.
  return std::shared_ptr<void>(quit_holds_.get(), [holds = quit_holds_](void*) {
    {
      std::lock_guard lk(holds->mu);
      --holds->held;
    }
    holds->cv.notify_all();
  });
}

// The order matters: users holding a token get up to `quit_holds_wait` to finish while their
// connections are still open, then the records are closed, then the services they share.
void HarnessManager::shutdown() {
  {
    const auto bound = services_->settings().quit_holds_wait;
    std::unique_lock lk(quit_holds_->mu);
    // Returns at once when nothing is held, and false only when holds remain at the end of the
    // bound. Shutdown then logs how many and carries on, so a forgotten hold delays quitting but
    // does not prevent it.
    if (!quit_holds_->cv.wait_for(lk, bound, [&] { return quit_holds_->held == 0; }))
      base::log::warn(kManagerLog, "harness connections closed while {} of their uses still ran after {} ms", quit_holds_->held,
                      bound.count());
  }
  std::vector<ConnectionHandle> handles;
  {
    std::shared_lock lk(map_lock_);
    for (const auto& [_, c] : connections_) handles.push_back(c);
  }
  for (const auto& c : handles) {
    // Servers that are to outlive the manager are let go before the records are closed.
    if (!services_->settings().stop_launched_servers) {
      std::unique_lock lk(c->lock);
      c->launched.reset();
      c->launched_gateway.reset();
    }
    // Called with neither the map's lock nor the record's lock held by this thread; the block
    // above releases the record's lock before this line.
    disconnect_connection(c);
  }
  services_->shutdown();
}

}  // namespace kivo::harness_manager
