/*
 * Checks a JSON array of blocks against a fixed table of block types, and collects the content
 * references held in such an array. Both jobs read their text through read_block_array, so they
 * accept the same input, but on unreadable input validate_blocks reports an error while
 * extract_content_refs gives an empty list. Validation here covers a block's shape, its type and
 * the presence of required fields. The FieldRule entries are carried in the table for callers that
 * look types up; validate_blocks does not apply them.
 */
#include "vinrow/validation.hpp"

#include <array>

namespace vinrow::validation {

using base::json::Kind;
using base::json::Node;

namespace {

using R = std::string_view;
using F = FieldCheck;

constexpr R kContent[] = {"content"};
constexpr R kRefFilename[] = {"ref", "filename"};
constexpr R kRows[] = {"rows"};
constexpr R kBeforeAfter[] = {"before", "after"};
constexpr R kRef[] = {"ref"};
constexpr R kMessage[] = {"message"};
constexpr R kQuestionOptions[] = {"question", "options"};
constexpr R kQuestion[] = {"question"};
constexpr R kName[] = {"name"};
constexpr R kQuestionItems[] = {"question", "items"};
constexpr R kPathContent[] = {"path", "content"};
constexpr R kContentSource[] = {"content", "source"};
constexpr R kLevel[] = {"level"};
constexpr R kChildrenLabel[] = {"children", "label"};
constexpr R kLatLng[] = {"lat", "lng"};
constexpr R kIso[] = {"iso"};
constexpr R kEvents[] = {"events"};
constexpr R kValue[] = {"value"};
constexpr R kHref[] = {"href"};
constexpr R kPath[] = {"path"};
constexpr R kNode[] = {"node_type", "node_id"};
constexpr R kExpiresAt[] = {"expires_at"};
constexpr R kLeftRight[] = {"left", "right"};

// A rule may name a field outside the type's required list: a data block must have rows, while
// headers is only constrained when given.
constexpr FieldRule kDataChecks[] = {{"rows", F::StringTable}, {"headers", F::OptionalStringArray}};
constexpr FieldRule kChoiceChecks[] = {{"options", F::StringArray}, {"default_option", F::OptionalInteger}};
constexpr FieldRule kMultiChoiceChecks[] = {{"options", F::StringArray}, {"default_options", F::OptionalIntegerArray}};
constexpr FieldRule kToggleChecks[] = {{"default_value", F::OptionalBoolean}};
constexpr FieldRule kNumericChecks[] = {{"min", F::OptionalNumber}, {"max", F::OptionalNumber}, {"step", F::OptionalNumber}};
constexpr FieldRule kRankingChecks[] = {{"items", F::StringArray}};
constexpr FieldRule kSnippetChecks[] = {{"start_line", F::OptionalInteger}, {"end_line", F::OptionalInteger}};
constexpr FieldRule kLocationChecks[] = {{"lat", F::RequiredNumber}, {"lng", F::RequiredNumber}};
constexpr FieldRule kTimelineChecks[] = {{"events", F::Events}};
constexpr FieldRule kProgressChecks[] = {{"value", F::RequiredNumber}, {"max", F::OptionalNumber}};

// The block types of a move, as the application renders them; snippet, excerpt and section are
// known only to the tools' validator.
const std::array<BlockType, 33> kBlockTypes = {{
    {"text", kContent, {}},
    {"code", kContent, {}},
    {"terminal", kContent, {}},
    {"file", kRefFilename, {}},
    {"data", kRows, kDataChecks},
    {"diff", kBeforeAfter, {}},
    {"image", kRef, {}},
    {"video", kRef, {}},
    {"audio", kRef, {}},
    {"alert", kMessage, {}},
    {"warning", kMessage, {}},
    {"confirmation", kMessage, {}},
    {"choice", kQuestionOptions, kChoiceChecks},
    {"multi_choice", kQuestionOptions, kMultiChoiceChecks},
    {"toggle", kQuestion, kToggleChecks},
    {"numeric", kQuestion, kNumericChecks},
    {"freeform", kQuestion, {}},
    {"person", kName, {}},
    {"ranking", kQuestionItems, kRankingChecks},
    {"snippet", kPathContent, kSnippetChecks, false},
    {"excerpt", kContentSource, {}, false},
    {"urgency", kLevel, {}},
    {"section", kChildrenLabel, {}, false},
    {"location", kLatLng, kLocationChecks},
    {"datetime", kIso, {}},
    {"timeline", kEvents, kTimelineChecks},
    {"progress", kValue, kProgressChecks},
    {"url", kHref, {}},
    {"file_path", kPath, {}},
    {"graph_node", kNode, {}},
    {"expiration", kExpiresAt, {}},
    {"before_after", kBeforeAfter, {}},
    {"side_by_side", kLeftRight, {}},
}};

}  // namespace

std::span<const BlockType> block_types() { return kBlockTypes; }

// Exact, case-sensitive match. The pointer refers into the static table, so the caller must not
// free it; an unknown name gives nullptr.
const BlockType* find_block_type(std::string_view name) {
  for (const BlockType& t : kBlockTypes) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// The result points into `object` and is valid only as long as that node is. A node that is no
// object gives nullptr, just as an absent key does.
const Node* member(const Node& object, std::string_view key) {
  if (object.kind != Kind::Object) return nullptr;
  // Searching from the back makes the last duplicate win: {"type":"text","type":"code"} reads as
  // code.
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

base::json::ReadResult<base::json::Document> read_block_array(std::string_view blocks_json) {
  auto doc = base::json::parse(blocks_json);
  if (!doc) return doc;
  // The root's type is tested before trailing text, so an object followed by stray characters is
  // reported as a wrong type.
  if (doc->root.kind != Kind::Array) return std::unexpected(base::json::invalid_type(doc->root, "a sequence"));
  if (doc->trailing) return std::unexpected(*doc->trailing);
  return doc;
}

// Tests presence only: a field set to null or to a value of the wrong kind counts as present.
void require_field(std::vector<ValidationError>& errors, size_t block_index, const Node& block, std::string_view field) {
  if (member(block, field)) return;
  errors.push_back({"Missing required field '" + std::string(field) + "'", std::string(field), block_index});
}

BlockValidation validate_blocks(std::string_view blocks_json) {
  BlockValidation out;
  auto doc = read_block_array(blocks_json);
  if (!doc) {
    out.valid = false;
    // The failure concerns the whole text, so there is no field and index 0 is only a filler.
    out.errors.push_back({"Invalid JSON: " + doc.error().to_string(), std::nullopt, 0});
    return out;
  }
  const auto& blocks = doc->root.items;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Node& block = blocks[i];
    if (block.kind != Kind::Object) {
      out.errors.push_back({"Block must be an object", std::nullopt, i});
      continue;
    }
    const Node* type = member(block, "type");
    if (!type || type->kind != Kind::String) {
      out.errors.push_back({"Block must have a 'type' field", std::string("type"), i});
      continue;
    }
    const BlockType* known = find_block_type(type->text);
    // Unknown types pass without error, and so do types whose graph_checked is false:
    // {"type":"snippet"} alone is accepted.
    if (!known || !known->graph_checked) continue;
    // Adds one error per absent field, in table order: {"type":"diff"} yields one for before, then
    // one for after.
    for (std::string_view field : known->required) require_field(out.errors, i, block, field);
  }
  out.valid = out.errors.empty();
  return out;
}

// Walks depth first in document order. `skip` is compared by address, so it leaves out that one
// node with its subtree, not other nodes of equal content.
void extract_refs_from_value(const Node& value, std::vector<std::string>& out, const Node* skip) {
  if (&value == skip) return;
  switch (value.kind) {
    case Kind::String:
      // The prefix must open the string, and the whole string is kept. Repeated references are not
      // merged.
      if (value.text.starts_with(kContentPrefix)) out.push_back(value.text);
      return;
    case Kind::Array:
      for (const Node& item : value.items) extract_refs_from_value(item, out, skip);
      return;
    case Kind::Object:
      // Visits values, not keys, and includes earlier duplicates that member() would pass over.
      for (const auto& m : value.members) extract_refs_from_value(m.value, out, skip);
      return;
    default: return;
  }
}

std::vector<std::string> extract_content_refs(std::string_view blocks_json) {
  std::vector<std::string> out;
  auto doc = read_block_array(blocks_json);
  if (!doc) return out;
  // Elements need not be valid blocks: a bare string in the array is examined too.
  for (const Node& block : doc->root.items) extract_refs_from_value(block, out);
  return out;
}

}  // namespace vinrow::validation
