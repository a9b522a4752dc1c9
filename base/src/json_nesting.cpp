#include "base/json_nesting.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/ids.hpp"

namespace base::json {

std::optional<std::string> nesting_error(std::string_view text, size_t limit) {
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // To the string's closing quote: a backslash takes the character after it along.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return fmt::format("JSON nested deeper than {} levels (at byte {})", limit, i + 1);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

namespace {

using OJ = nlohmann::ordered_json;

// Up to this many members, walking an object's own list finds a key faster than hashing it.
constexpr size_t kWalkedMembers = 16;
constexpr uint32_t kEmptySlot = UINT32_MAX;

// Keys are hashed with a key of this process's own, so no text chosen ahead can make them collide.
std::pair<uint64_t, uint64_t> hash_key() {
  static const std::pair<uint64_t, uint64_t> key = [] {
    const std::string bytes = base::random_bytes(16);
    std::pair<uint64_t, uint64_t> k{};
    for (size_t i = 0; i < 8; ++i) {
      k.first |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
      k.second |= uint64_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
    }
    return k;
  }();
  return key;
}

// Where the members of one open object are, by key: nothing while the object is small, then an
// open-addressing table of their positions, at most half full.
class MemberIndex {
 public:
  // The position of `key` among `members`, or none.
  std::optional<size_t> find(const OJ::object_t& members, std::string_view key) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < members.size(); ++i)
        if ((members.begin() + i)->first == key) return i;
      return std::nullopt;
    }
    for (size_t s = slot_of(key);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s] == kEmptySlot) return std::nullopt;
      if ((members.begin() + slots_[s])->first == key) return slots_[s];
    }
  }

  // Takes in the member just appended (the last of `members`), found by find() to be new.
  void added(const OJ::object_t& members) {
    if (members.size() <= kWalkedMembers) return;
    if (2 * members.size() > slots_.size()) {
      // The first time and on each doubling: every member placed afresh.
      size_t capacity = 4 * kWalkedMembers;
      while (capacity < 4 * members.size()) capacity *= 2;
      slots_.assign(capacity, kEmptySlot);
      for (size_t i = 0; i < members.size(); ++i) place((members.begin() + i)->first, i);
      return;
    }
    place(members.back().first, members.size() - 1);
  }

 private:
  std::vector<uint32_t> slots_;  // a power of two in size, or empty

  size_t slot_of(std::string_view key) const {
    const auto [k0, k1] = hash_key();
    return static_cast<size_t>(base::siphash13(key, k0, k1)) & (slots_.size() - 1);
  }
  void place(std::string_view key, size_t position) {
    size_t s = slot_of(key);
    while (slots_[s] != kEmptySlot) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = static_cast<uint32_t>(position);
  }
};

// nlohmann's own tree builder (json_sax_dom_parser), with each object's keys found through a
// MemberIndex instead of ordered_map's walk of its list.
class OrderedBuilder {
 public:
  OrderedBuilder(OJ& root, const OrderedParse& how) : root_(root), how_(how) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(OJ::number_integer_t v) { return put(v); }
  bool number_unsigned(OJ::number_unsigned_t v) { return put(v); }
  bool number_float(OJ::number_float_t v, const OJ::string_t&) { return put(v); }
  bool string(OJ::string_t& v) { return put(std::move(v)); }
  bool binary(OJ::binary_t& v) { return put(std::move(v)); }

  bool start_object(std::size_t) {
    open_.push_back(place(OJ::value_t::object));
    indexes_.emplace_back();
    return true;
  }
  bool key(OJ::string_t& k) {
    auto& members = open_.back()->get_ref<OJ::object_t&>();
    MemberIndex& index = indexes_.back();
    if (const auto at = index.find(members, k)) {
      if (how_.refuse_repeated_keys) return refuse_repeat(k);
      element_ = &(members.begin() + *at)->second;
      return true;
    }
    if (members.size() >= kEmptySlot) return fail(nlohmann::detail::out_of_range::create(408, "excessive object size", nullptr));
    members.emplace_back(std::move(k), nullptr);
    index.added(members);
    element_ = &members.back().second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    indexes_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(place(OJ::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    return fail(e);
  }

  bool failed() const { return failed_; }

 private:
  OJ& root_;
  const OrderedParse& how_;
  std::vector<OJ*> open_;  // the arrays and objects being filled, innermost last
  std::vector<MemberIndex> indexes_;  // one for each open object, innermost last
  OJ* element_ = nullptr;  // the member the last key named
  bool failed_ = false;

  template <class V>
  OJ* place(V&& v) {
    if (open_.empty()) {
      root_ = OJ(std::forward<V>(v));
      return &root_;
    }
    if (open_.back()->is_array()) {
      auto& items = open_.back()->get_ref<OJ::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *element_ = OJ(std::forward<V>(v));
    return element_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  template <class Exception>
  bool fail(const Exception& e) {
    failed_ = true;
    if (how_.allow_exceptions) throw e;
    return false;
  }
  bool refuse_repeat(const std::string& k) {
    failed_ = true;
    if (how_.allow_exceptions) throw RepeatedKey(fmt::format("duplicate field `{}`", k));
    return false;
  }
};

}  // namespace

nlohmann::ordered_json parse_ordered(std::string_view text, const OrderedParse& how) {
  OJ root;
  OrderedBuilder builder(root, how);
  const bool read = OJ::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, how.ignore_comments);
  if (!read || builder.failed()) return OJ(OJ::value_t::discarded);
  return root;
}

}  // namespace base::json
