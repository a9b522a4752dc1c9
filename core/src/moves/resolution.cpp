// Planning a move's callbacks and the record of those that already ran.
#include "core/moves/resolution.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/ids.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/validation.hpp"

namespace kivo::moves {

namespace {

using base::json::Kind;
using base::json::Node;

constexpr std::string_view kResolutionLog = "moves";

const std::string* string_member(const Node& object, std::string_view key) {
  const Node* n = vinrow::validation::member(object, key);
  return n && n->kind == Kind::String ? &n->text : nullptr;
}

// The children of a block whose "type" is exactly "section", when they form an array.
const Node* section_children(const Node& block) {
  const std::string* type = string_member(block, "type");
  if (!type || *type != "section") return nullptr;
  const Node* children = vinrow::validation::member(block, "children");
  return children && children->kind == Kind::Array ? children : nullptr;
}

std::expected<base::json::Document, std::string> read_blocks(std::string_view blocks) {
  auto doc = base::json::parse(blocks);
  if (!doc) return std::unexpected(fmt::format("Invalid blocks JSON: {}", doc.error().to_string()));
  if (doc->trailing) return std::unexpected(fmt::format("Invalid blocks JSON: {}", doc->trailing->to_string()));
  if (doc->root.kind != Kind::Array)
    return std::unexpected(fmt::format("Invalid blocks JSON: {}", base::json::invalid_type(doc->root, "a sequence").to_string()));
  return std::move(*doc);
}

}  // namespace

std::optional<OnResponseDefinition> find_block_callback(const Node& block, std::string_view block_id) {
  if (const std::string* id = string_member(block, "id"); id && *id == block_id) {
    const Node* on_response = vinrow::validation::member(block, "on_response");
    if (!on_response) return std::nullopt;
    auto decoded = decode_on_response(*on_response);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  if (const Node* children = section_children(block))
    for (const Node& child : children->items)
      if (auto found = find_block_callback(child, block_id)) return found;
  return std::nullopt;
}

void collect_callback_targets(const Node& block, std::vector<CallbackTarget>& targets) {
  if (const Node* on_response = vinrow::validation::member(block, "on_response")) {
    auto decoded = decode_on_response(*on_response);
    if (!decoded) {
      base::log::warn(kResolutionLog, "Skipping on_response callback: invalid callback payload error={}", decoded.error().to_string());
    } else if (const std::string* id = string_member(block, "id")) {
      targets.emplace_back(*id, std::move(*decoded));
    } else {
      base::log::warn(kResolutionLog, "Skipping on_response callback: block has no id");
    }
  }
  if (const Node* children = section_children(block))
    for (const Node& child : children->items) collect_callback_targets(child, targets);
}

std::vector<std::pair<std::string, std::string>> read_answers(std::optional<std::string_view> response) {
  std::vector<std::pair<std::string, std::string>> answers;
  if (!response) return answers;
  auto doc = base::json::parse(*response);
  if (!doc || doc->trailing || doc->root.kind != Kind::Object) return answers;
  std::unordered_map<std::string_view, size_t> position;
  for (const base::json::Member& m : doc->root.members) {
    std::string text;
    switch (m.value.kind) {
      case Kind::String: text = m.value.text; break;
      case Kind::Bool: text = m.value.boolean ? "true" : "false"; break;
      case Kind::PosInt: text = std::to_string(m.value.uint); break;
      case Kind::NegInt: text = std::to_string(m.value.sint); break;
      case Kind::Float: text = base::json::to_value(m.value).dump(); break;
      default: continue;
    }
    // A repeated key keeps its last answer, as a map does.
    if (auto [at, fresh] = position.emplace(m.key, answers.size()); fresh)
      answers.emplace_back(std::string(m.key), std::move(text));
    else
      answers[at->second].second = std::move(text);
  }
  return answers;
}

CallbacksRun::CallbacksRun(std::vector<std::pair<std::string, std::string>> keys, std::vector<CallbackStep> steps,
                           std::map<CallbackStep, std::string> step_messages)
    : keys_(std::move(keys)), steps_(std::move(steps)) {
  index_.insert(keys_.begin(), keys_.end());
  step_index_.insert(steps_.begin(), steps_.end());
  for (auto& [step, message] : step_messages)
    if (step_index_.contains(step)) step_messages_.emplace(step, std::move(message));
}

bool CallbacksRun::contains(std::string_view block_id, std::string_view answer) const {
  return index_.contains(std::pair<std::string, std::string>(block_id, answer));
}

bool CallbacksRun::contains_step(std::string_view block_id, std::string_view answer, uint64_t step,
                                 std::string_view digest) const {
  CallbackStep key{std::string(block_id), std::string(answer), step, std::string(digest)};
  if (step_index_.contains(key)) return true;
  key.digest.clear();
  return step_index_.contains(key);
}

std::optional<std::string> CallbacksRun::step_message(std::string_view block_id, std::string_view answer, uint64_t step,
                                                      std::string_view digest) const {
  auto it = step_messages_.find(CallbackStep{std::string(block_id), std::string(answer), step, std::string(digest)});
  if (it == step_messages_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::vector<CallbackInvocation>, std::string> collect_resolution_callback_invocations(
    std::string_view move_id, std::string_view blocks, std::optional<std::string_view> response,
    const CallbacksRun& already_run) {
  auto doc = read_blocks(blocks);
  if (!doc) return std::unexpected(doc.error());
  const auto answers = read_answers(response);
  std::vector<CallbackInvocation> out;
  if (answers.empty()) return out;
  std::vector<CallbackTarget> targets;
  for (const Node& block : doc->root.items) collect_callback_targets(block, targets);
  std::unordered_map<std::string_view, std::string_view> by_block;
  by_block.reserve(answers.size());
  for (const auto& [key, text] : answers) by_block.emplace(key, text);
  for (auto& [block_id, on_response] : targets) {
    auto answer = by_block.find(block_id);
    if (answer == by_block.end() || already_run.contains(block_id, answer->second)) continue;
    out.push_back(CallbackInvocation{std::move(on_response.callback), std::string(move_id), block_id,
                                     std::string(answer->second), on_response.mode});
  }
  return out;
}

std::expected<CallbackInvocation, std::string> build_single_callback_invocation(std::string_view move_id,
                                                                                std::string_view blocks,
                                                                                std::string_view block_id,
                                                                                std::string_view value) {
  auto doc = read_blocks(blocks);
  if (!doc) return std::unexpected(doc.error());
  for (const Node& block : doc->root.items)
    if (auto found = find_block_callback(block, block_id))
      return CallbackInvocation{std::move(found->callback), std::string(move_id), std::string(block_id), std::string(value),
                                found->mode};
  return std::unexpected(fmt::format("Block '{}' does not define an on_response callback", block_id));
}

std::string move_revision(std::string_view blocks) { return base::sha256_hex(blocks); }

std::string move_changed_text(std::string_view move_id) {
  return fmt::format("Move '{}' changed since it was shown", move_id);
}

namespace {

std::expected<std::optional<std::string>, std::string> stored_record(const vinrow::Graph& graph, std::string_view move_id) {
  auto r = graph.query(fmt::format("MATCH (m:MOVE {{id: $id}}) RETURN m.{} AS r", kCallbacksRunProperty),
                       {{"id", zazazizid::Value::string(std::string(move_id))}});
  if (!r) return std::unexpected(r.error().display());
  for (const auto& row : r->rows)
    if (const zazazizid::Value* v = row.get_value("r"); v && v->kind() == zazazizid::Value::Kind::String)
      return std::optional<std::string>(v->as_string());
  return std::optional<std::string>();
}

CallbacksRun parse_record(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<CallbackStep> steps;
  std::map<CallbackStep, std::string> messages;
  auto doc = base::json::parse(text);
  if (!doc || doc->root.kind != Kind::Array) return CallbacksRun{};
  for (const Node& entry : doc->root.items) {
    if (entry.kind != Kind::Array || entry.items.size() < 2 || entry.items[0].kind != Kind::String ||
        entry.items[1].kind != Kind::String)
      continue;
    if (entry.items.size() == 2)
      keys.emplace_back(entry.items[0].text, entry.items[1].text);
    else if (entry.items.size() == 4 && entry.items[2].kind == Kind::PosInt && entry.items[3].kind == Kind::String)
      steps.push_back(CallbackStep{entry.items[0].text, entry.items[1].text, entry.items[2].uint, entry.items[3].text});
    // A step recorded without the digest of its child (as the build before the digest wrote it):
    // its request was sent, and sending it again is the worse mistake, so it stays done as that
    // build held it, whatever the step holds now (an empty digest).
    else if (entry.items.size() == 3 && entry.items[2].kind == Kind::PosInt)
      steps.push_back(CallbackStep{entry.items[0].text, entry.items[1].text, entry.items[2].uint, std::string()});
    // The message a recorded step's success gave.
    else if (entry.items.size() == 5 && entry.items[2].kind == Kind::PosInt && entry.items[3].kind == Kind::String &&
             entry.items[4].kind == Kind::String)
      messages.emplace(CallbackStep{entry.items[0].text, entry.items[1].text, entry.items[2].uint, entry.items[3].text}, entry.items[4].text);
  }
  return CallbacksRun(std::move(keys), std::move(steps), std::move(messages));
}

std::expected<void, std::string> write_record(const vinrow::Graph& graph, std::string_view move_id, const CallbacksRun& run) {
  nlohmann::json record = nlohmann::json::array();
  for (const auto& [b, a] : run.keys()) record.push_back({b, a});
  for (const CallbackStep& s : run.steps()) record.push_back({s.block_id, s.answer, s.step, s.digest});
  for (const auto& [s, message] : run.step_messages()) record.push_back({s.block_id, s.answer, s.step, s.digest, message});
  auto r = graph.query(fmt::format("MATCH (m:MOVE {{id: $id}}) SET m.{} = $record", kCallbacksRunProperty),
                       {{"id", zazazizid::Value::string(std::string(move_id))},
                        {"record", zazazizid::Value::string(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))}});
  if (!r) return std::unexpected(r.error().display());
  return {};
}

}  // namespace

std::expected<CallbacksRun, std::string> read_callbacks_run(const vinrow::Graph& graph, std::string_view move_id) {
  auto stored = stored_record(graph, move_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return CallbacksRun{};
  return parse_record(**stored);
}

std::expected<void, std::string> record_callback_run(const vinrow::Graph& graph, std::string_view move_id,
                                                     std::string_view block_id, std::string_view answer) {
  auto current = read_callbacks_run(graph, move_id);
  if (!current) return std::unexpected(current.error());
  if (current->contains(block_id, answer)) return {};
  auto keys = current->keys();
  keys.emplace_back(block_id, answer);
  // The pair covers the whole composition from now on: its steps are no longer needed (the
  // constructor keeps the messages of the steps kept only).
  std::vector<CallbackStep> steps;
  for (const CallbackStep& s : current->steps())
    if (s.block_id != block_id || s.answer != answer) steps.push_back(s);
  return write_record(graph, move_id, CallbacksRun(std::move(keys), std::move(steps), current->step_messages()));
}

std::expected<void, std::string> record_callback_step(const vinrow::Graph& graph, std::string_view move_id,
                                                      std::string_view block_id, std::string_view answer, uint64_t step,
                                                      std::string_view digest, const std::optional<std::string>& message) {
  auto current = read_callbacks_run(graph, move_id);
  if (!current) return std::unexpected(current.error());
  if (current->contains(block_id, answer) || current->contains_step(block_id, answer, step, digest)) return {};
  // What the step held before is no longer there: only the child that just succeeded counts.
  std::vector<CallbackStep> steps;
  for (const CallbackStep& s : current->steps())
    if (s.block_id != block_id || s.answer != answer || s.step != step) steps.push_back(s);
  CallbackStep done{std::string(block_id), std::string(answer), step, std::string(digest)};
  steps.push_back(done);
  std::map<CallbackStep, std::string> messages = current->step_messages();
  if (message) messages.insert_or_assign(std::move(done), *message);
  return write_record(graph, move_id, CallbacksRun(current->keys(), std::move(steps), std::move(messages)));
}

}  // namespace kivo::moves
