/*
 * Judges strings and whole JSON values by their size in bytes and answers ok, warning or error.
 * One iterative walk serves the JSON functions: when counting it visits the whole value and sums
 * its compact size, otherwise it stops soon after the first string that earns a verdict. Log lines
 * are gathered during the walk and written by the caller, which may also drop them. Limits are
 * compared with a strict "greater than", so a size exactly at a limit still passes it.
 */
#include "core/tools/size_check.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/log.hpp"

namespace kivo::tools::validation {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLogTarget = "kivo::tools::validation";

std::string kb(size_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1024.0); }
std::string mb(size_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

// Bytes each input byte takes in a JSON string: the quote, the reverse solidus and \b \t \n \f \r
// take two, other control characters six (\u00xx), everything else one.
constexpr std::array<uint8_t, 256> kEscapedWidth = [] {
  std::array<uint8_t, 256> w{};
  // The defaults come first and the short escapes overwrite them: a line feed gets 6 here and 2 on
  // the next line. Bytes from 0x80 up count one each, as UTF-8 text is written unescaped.
  for (size_t c = 0; c < 256; ++c) w[c] = c < 0x20 ? 6 : 1;
  for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) w[c] = 2;
  return w;
}();

size_t quoted_size(std::string_view s) {
  // Starts at 2 for the surrounding quotes: the three bytes a"b give 2 + 1 + 2 + 1 = 6.
  size_t n = 2;
  for (unsigned char c : s) n += kEscapedWidth[c];
  return n;
}

size_t scalar_size(const Json& v) {
  // Room enough that the conversions below need no error check: a 64-bit integer takes at most 20
  // characters.
  char buf[64];
  switch (v.type()) {
    case Json::value_t::null: return 4;
    case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
    case Json::value_t::string: return quoted_size(v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return static_cast<size_t>(std::to_chars(buf, buf + 64, v.get<int64_t>()).ptr - buf);
    case Json::value_t::number_unsigned: return static_cast<size_t>(std::to_chars(buf, buf + 64, v.get<uint64_t>()).ptr - buf);
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return 4;  // written as null
      // The JSON library's own formatter, so that the count matches what it writes: 1.0 is three
      // characters there, where std::to_chars would give "1".
      return static_cast<size_t>(nlohmann::detail::to_chars(buf, buf + 64, d) - buf);
    }
    // Arrays and objects never get here, because enter() puts them on the stack; binary values are
    // measured by writing them out.
    default: return v.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  }
}

// One walk over a value, without recursion (a value built in-process may nest without bound):
// it adds up the compact size and, while no verdict has been found, judges each string. Paths are
// only spelled out for strings large enough to be reported.
class Walk {
 public:
  Walk(std::string_view root_path, bool count) : root_(root_path), count_(count) {}

  void run(const Json& root) {
    enter(root);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      // The step to the next element waits until the current one is fully walked, so that path()
      // finds each frame's iterator and index still on the element being judged.
      if (f.started) {
        ++f.it;
        ++f.index;
      }
      f.started = true;
      if (f.it == f.container->cend()) {
        stack_.pop_back();
        continue;
      }
      // The key with its quotes, plus the colon; enter() has already counted the commas.
      if (count_ && f.container->is_object()) size_ += quoted_size(f.it.key()) + 1;
      if (!count_ && verdict_) return;
      // Must stay the last use of the frame in this round: entering a container pushes onto
      // stack_, which may reallocate and leave f dangling.
      enter(*f.it);
    }
  }

  size_t size() const { return size_; }
  const std::optional<SizeVerdict>& verdict() const { return verdict_; }
  const std::vector<std::string>& logs() const { return logs_; }

 private:
  struct Frame {
    const Json* container;
    Json::const_iterator it;
    size_t index = 0;
    bool started = false;
  };

  void enter(const Json& v) {
    if (v.is_array() || v.is_object()) {
      // Two brackets and a comma between elements: [1,2] is 2 + 1 here and 1 + 1 for its scalars,
      // 5 in all.
      if (count_) size_ += 2 + (v.empty() ? 0 : v.size() - 1);
      stack_.push_back(Frame{&v, v.cbegin()});
      return;
    }
    if (count_) size_ += scalar_size(v);
    // The first verdict stands; strings after it are neither judged nor logged, though their sizes
    // are still counted.
    if (verdict_ || !v.is_string()) return;
    const size_t length = v.get_ref<const std::string&>().size();
    if (length <= kLogThreshold) return;
    const std::string name = path();
    if (length <= kWarningThreshold) {
      logs_.push_back(fmt::format("Large payload in field '{}': {}KB", name, kb(length)));
      return;
    }
    // The length is above kWarningThreshold here, so this yields a Warning or an Error and
    // check_field writes no log line itself.
    verdict_ = check_field(name, length);
  }

  // Spells the way from the root to the current element: root "args", key "items" and index 2 give
  // "args.items[2]". With an empty root there is no leading dot.
  std::string path() const {
    std::string p(root_);
    for (const Frame& f : stack_) {
      if (f.container->is_array()) {
        p += fmt::format("[{}]", f.index);
      } else {
        if (!p.empty()) p.push_back('.');
        p += f.it.key();
      }
    }
    return p;
  }

  // A view, as the frames hold pointers: the path text and the walked value must outlive the walk,
  // and the value must not change during it.
  std::string_view root_;
  bool count_;
  size_t size_ = 0;
  std::vector<Frame> stack_;
  std::optional<SizeVerdict> verdict_;
  std::vector<std::string> logs_;
};

void write_logs(const std::vector<std::string>& logs) {
  for (const auto& line : logs) base::log::warn(kLogTarget, "{}", line);
}

}  // namespace

SizeVerdict check_field(std::string_view name, size_t length) {
  if (length > kErrorThreshold) {
    // The 10 in the message is a literal, not derived from kErrorThreshold, so the two have to be
    // changed together.
    return {SizeVerdict::Kind::Error,
            fmt::format("Field '{}' is too large ({}MB). Maximum allowed is {}MB. Use content references (kivo://content/...) "
                        "for binary data.",
                        name, mb(length), 10)};
  }
  if (length > kWarningThreshold) {
    return {SizeVerdict::Kind::Warning,
            fmt::format("Field '{}' is unusually large ({}MB). Consider using content references for large data.", name, mb(length))};
  }
  if (length > kLogThreshold) base::log::warn(kLogTarget, "Large payload in field '{}': {}KB", name, kb(length));
  return SizeVerdict::ok();
}

std::optional<SizeVerdict> check_json_fields(const Json& value, std::string_view path) {
  Walk walk(path, false);
  walk.run(value);
  write_logs(walk.logs());
  return walk.verdict();
}

// Shares the counting walk, but drops its verdict and log lines, so measuring a value writes
// nothing to the log.
size_t compact_json_size(const Json& value) {
  Walk walk("", true);
  walk.run(value);
  return walk.size();
}

SizeVerdict check_json(const Json& value) {
  // One pass measures the whole and judges the strings; the fields' log lines are written only
  // when the total passed, as if the strings had been walked after measuring.
  Walk walk("", true);
  walk.run(value);
  const size_t size = walk.size();
  if (size > kErrorThreshold) {
    return {SizeVerdict::Kind::Error, fmt::format("Total payload is too large ({}MB). Maximum allowed is {}MB.", mb(size), 10)};
  }
  write_logs(walk.logs());
  if (walk.verdict()) return *walk.verdict();
  // Comes after the strings' verdict: a single large string is reported by its field name before
  // the total is called unusual.
  if (size > kWarningThreshold) {
    return {SizeVerdict::Kind::Warning,
            fmt::format("Payload is unusually large ({}MB). Consider using content references for large data.", mb(size))};
  }
  if (size > kLogThreshold) base::log::warn(kLogTarget, "Large JSON payload: {}KB", kb(size));
  return SizeVerdict::ok();
}

}  // namespace kivo::tools::validation
