/*
 * Converts the engine's response deltas between JSON text and ResponseDelta, and frames them as
 * topic-prefixed messages. Reading runs through one Reader, whose cursor moves forward over the
 * body while record, array and optional call back into readers for single fields; a problem is
 * thrown as a Fault and becomes an error text in read_response_delta. Writing appends straight to
 * a string and leaves out what is absent, which the reader accepts in turn. The debug functions
 * print the same records for people.
 */
#include "ambrel/engine/delta.hpp"

#include <charconv>
#include <cmath>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "json_text.hpp"

namespace ambrel::ipc {
namespace {

using nlohmann::json;

// Internal to the reader and caught in read_response_delta. It does not derive from
// std::exception, so a handler for that type would miss it.
struct Fault {
  std::string message;
};

// A strict recursive-descent reader of the delta body. It reads the three records directly into
// their structs (so repeated record keys are caught) and any other value into a JSON tree. Bytes
// of 0x80 and above inside strings are kept as they are: the engine may cut a character in two.
class Reader {
 public:
  // Holds a view, so the bytes must outlive the reader. The records it returns own copies of their
  // strings.
  explicit Reader(std::string_view s) : s_(s) {}

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // The position is the cursor at the time of the throw, so it may lie one past the culprit where
  // the byte was already consumed: in `{"request_id":1;` the `;` is byte 15 and the message says
  // 16.
  [[noreturn]] void fault(const std::string& what) const {
    throw Fault{fmt::format("{} at byte {}", what, i_)};
  }
  // Skips whitespace and returns the next byte without consuming it. The end of input is a fault,
  // so callers may use the result and step over it with no bounds check of their own.
  char peek() {
    ws();
    if (i_ >= s_.size()) fault("EOF while parsing a value");
    return s_[i_];
  }
  void expect(char c) {
    if (peek() != c) fault(fmt::format("expected `{}`", c));
    ++i_;
  }
  bool at_end() {
    ws();
    return i_ >= s_.size();
  }
  // Moves the cursor only on a full match and does not look at what follows: `nullx` matches, and
  // the `x` then fails the caller's check for a separator.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) == word) {
      i_ += word.size();
      return true;
    }
    return false;
  }
  // An `n` that does not spell null is a fault and not simply false, since no other JSON value
  // starts with that letter.
  bool null_next() {
    if (peek() == 'n') {
      if (!literal("null")) fault("expected ident");
      return true;
    }
    return false;
  }

  // Appends one code point as one to four UTF-8 bytes, six bits in each continuation byte: U+20AC
  // becomes E2 82 AC. The caller has already replaced surrogates, which must not be encoded.
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits, in either case. The length is checked up front, so the loop can
  // index freely; `00e9` gives 0xE9.
  uint32_t hex4() {
    if (i_ + 4 > s_.size()) fault("EOF while parsing a string");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else fault("invalid escape");
    }
    return v;
  }

  // Reads a quoted string and decodes its escapes. After the opening quote it works on raw bytes
  // instead of peek, which would swallow spaces that belong to the text.
  std::string string() {
    if (peek() != '"') fault("invalid type: expected a string");
    ++i_;
    std::string out;
    for (;;) {
      // Copies a run of ordinary bytes in one go. The comparison is made on unsigned char, because
      // with a signed char bytes from 0x80 up would be negative and pass for control characters.
      const size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      out.append(s_.data() + start, i_ - start);
      if (i_ >= s_.size()) fault("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') return out;
      // The run above stops at a quote, a backslash or a byte below 0x20, so what is neither of
      // the first two is a raw control character, which JSON forbids inside strings.
      if (c != '\\') fault("control character (\\u0000-\\u001F) found while parsing a string");
      if (i_ >= s_.size()) fault("EOF while parsing a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const size_t save = i_;
            i_ += 2;
            const uint32_t lo = hex4();
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
          }
          put_utf8(out, cp);
          break;
        }
        default: fault("invalid escape");
      }
    }
  }

  // A JSON number's text, checked for the grammar.
  std::string_view number_text(bool& is_integer) {
    ws();
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) fault("invalid number");
    // A leading zero ends the integer part. Of `012` just `0` is taken, and the remaining `1`
    // fails where a separator is expected.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Tells how the number is written, not its value: `1.0` and `1e3` both count as non-integers.
    is_integer = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_integer = false;
      ++i_;
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) fault("invalid number");
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_integer = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) fault("invalid number");
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // The result points into the body, so it is not null-terminated; callers copy it into a
    // std::string before strtod.
    return s_.substr(start, i_ - start);
  }

  // Reads an integer that must fit T exactly. from_chars refuses values out of range, such as 300
  // for uint8_t, and a minus sign for unsigned types; `5.0` is refused earlier because of its
  // form.
  template <class T>
  T integer(const char* type_name) {
    const char c = peek();
    if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) fault(fmt::format("invalid type: expected {}", type_name));
    bool is_int = false;
    const std::string_view t = number_text(is_int);
    if (!is_int)
      fault(fmt::format("invalid type: floating point `{}`, expected {}", base::format_float(std::strtod(std::string(t).c_str(), nullptr)),
                        type_name));
    T v{};
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
      fault(fmt::format("invalid value: integer `{}`, expected {}", t, type_name));
    return v;
  }

  // Unlike integer, this accepts both forms, so a log probability may be written as `0` or as
  // `-0.5`.
  double floating() {
    const char c = peek();
    if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) fault("invalid type: expected f64");
    bool is_int = false;
    const std::string_view t = number_text(is_int);
    return std::strtod(std::string(t).c_str(), nullptr);
  }

  // A word that starts like a boolean but is misspelt, such as `tru`, falls through to the same
  // fault as any other type.
  bool boolean() {
    if (peek() == 't' && literal("true")) return true;
    if (peek() == 'f' && literal("false")) return false;
    fault("invalid type: expected a boolean");
  }

  // Any JSON value (last key wins in its objects, as a map does).
  json value(int depth = 0) {
    // Bounds the recursion, so deeply nested input ends in a fault before it can use up the stack.
    // The outermost value has depth 0: 129 nested arrays pass, the 130th faults. Values of unknown
    // keys come through here too.
    if (depth > 128) fault("recursion limit exceeded");
    const char c = peek();
    switch (c) {
      case '{': {
        ++i_;
        json obj = json::object();
        // The empty object is handled before the loop, which then insists on a key after every
        // comma; `{"a":1,}` faults because string meets the brace.
        if (peek() == '}') {
          ++i_;
          return obj;
        }
        for (;;) {
          std::string k = string();
          expect(':');
          obj[std::move(k)] = value(depth + 1);
          const char n = peek();
          ++i_;
          if (n == '}') return obj;
          if (n != ',') fault("expected `,` or `}`");
        }
      }
      case '[': {
        ++i_;
        json arr = json::array();
        if (peek() == ']') {
          ++i_;
          return arr;
        }
        for (;;) {
          arr.push_back(value(depth + 1));
          const char n = peek();
          ++i_;
          if (n == ']') return arr;
          if (n != ',') fault("expected `,` or `]`");
        }
      }
      case '"': return string();
      case 't': case 'f': return boolean();
      case 'n':
        if (!literal("null")) fault("expected ident");
        return nullptr;
      default: {
        bool is_int = false;
        const std::string_view t = number_text(is_int);
        // Integers keep their exact value where 64 bits allow it: negative ones as signed, the
        // others as unsigned, so 18446744073709551615 survives. One more than that no longer fits
        // and falls through to the nearest double.
        if (is_int) {
          if (t[0] == '-') {
            int64_t v;
            auto r = std::from_chars(t.data(), t.data() + t.size(), v);
            if (r.ec == std::errc()) return v;
          } else {
            uint64_t v;
            auto r = std::from_chars(t.data(), t.data() + t.size(), v);
            if (r.ec == std::errc()) return v;
          }
        }
        return std::strtod(std::string(t).c_str(), nullptr);
      }
    }
  }

  // A record in either form. `field(index)` reads the value of field `index` at the current
  // position; unknown keys are skipped; a repeated key is a fault.
  template <class F>
  void record(const std::vector<std::string_view>& names, F&& field) {
    // Accepts a record as an array of values in the order of `names` or as an object with those
    // keys. Fields that are not given keep what the struct was built with: `[7]` sets the request
    // id of a delta and nothing else. The callback must consume exactly one value, or the
    // separator check after it fails.
    const char c = peek();
    if (c == '[') {
      ++i_;
      size_t k = 0;
      if (peek() == ']') {
        ++i_;
        return;
      }
      for (;;) {
        // A shorter array is accepted, while one with more elements than there are names is a
        // fault.
        if (k >= names.size()) fault(fmt::format("invalid length {}, expected fewer elements in array", k + 1));
        field(k++);
        const char n = peek();
        ++i_;
        if (n == ']') return;
        if (n != ',') fault("expected `,` or `]`");
      }
    }
    if (c != '{') fault("invalid type: expected a map");
    ++i_;
    // Tracks which known keys have been read. Repeats of unknown keys are not noticed, as those
    // have no slot here.
    std::vector<bool> seen(names.size(), false);
    if (peek() == '}') {
      ++i_;
      return;
    }
    for (;;) {
      const std::string k = string();
      expect(':');
      // An index equal to the number of names marks an unknown key. Its value is still parsed in
      // full, since that is how the cursor gets past it, so malformed JSON there is a fault as
      // well.
      size_t idx = names.size();
      for (size_t j = 0; j < names.size(); ++j)
        if (names[j] == k) idx = j;
      if (idx == names.size()) {
        (void)value();
      } else {
        // Checked before the field is read, so a repeat cannot overwrite a value or append to a
        // list already filled.
        if (seen[idx]) fault(fmt::format("duplicate field `{}`", k));
        seen[idx] = true;
        field(idx);
      }
      const char n = peek();
      ++i_;
      if (n == '}') return;
      if (n != ',') fault("expected `,` or `}`");
    }
  }

  // Appends to `out` through `element`, which must read exactly one value per call. A trailing
  // comma faults, as the element reader then meets the closing bracket.
  template <class T, class F>
  void array(std::vector<T>& out, F&& element) {
    if (peek() != '[') fault("invalid type: expected a sequence");
    ++i_;
    if (peek() == ']') {
      ++i_;
      return;
    }
    for (;;) {
      out.push_back(element());
      const char n = peek();
      ++i_;
      if (n == ']') return;
      if (n != ',') fault("expected `,` or `]`");
    }
  }

  // Null empties the field, so it means the same as leaving the key out. Fields read without this
  // wrapper, such as the token list or the final flag, treat null as a fault.
  template <class T, class F>
  void optional(std::optional<T>& out, F&& read) {
    if (null_next()) {
      out.reset();
      return;
    }
    out = read();
  }

  TokenLogProb logprob() {
    // The position in this list is both the case number in the switch and the place in the array
    // form, so the two must change together.
    static const std::vector<std::string_view> names = {"token", "logprob", "bytes"};
    TokenLogProb t;
    record(names, [&](size_t f) {
      switch (f) {
        case 0: t.token = string(); break;
        case 1: t.logprob = floating(); break;
        case 2:
          // The bytes are read as a list of numbers from 0 to 255; 256 is refused by the uint8_t
          // reader.
          optional(t.bytes, [&] {
            std::vector<uint8_t> b;
            array(b, [&] { return integer<uint8_t>("u8"); });
            return b;
          });
          break;
      }
    });
    return t;
  }

  ResponseStateEvent state_event() {
    static const std::vector<std::string_view> names = {"event_type", "item_type", "output_index",
                                                        "identifier", "delta",     "value"};
    ResponseStateEvent e;
    record(names, [&](size_t f) {
      switch (f) {
        case 0: e.event_type = string(); break;
        case 1: e.item_type = string(); break;
        case 2: e.output_index = integer<uint32_t>("u32"); break;
        case 3: e.identifier = string(); break;
        case 4: e.delta = string(); break;
        case 5: {
          // The value is parsed and written again as compact text, so `{ "b": 1, "a": 2 }` is
          // stored as `{"a":2,"b":1}`, with keys in sorted order.
          json v = value();
          if (v.is_null()) e.value.reset();
          else e.value = RawJson{v.dump(-1, ' ', false, json::error_handler_t::ignore)};
          break;
        }
      }
    });
    return e;
  }

  ResponseDelta delta() {
    // Order matters here as in logprob: these 21 names match cases 0 to 20 below. A new field
    // belongs at the end, as inserting one would shift the meaning of every later position in the
    // array form.
    static const std::vector<std::string_view> names = {
        "request_id",   "sequence_id",        "prompt_index",       "candidate_index",  "content",
        "content_len",  "inline_content_bytes", "is_final_delta",   "finish_reason",    "error",
        "prompt_token_count", "num_tokens_in_delta", "generation_len", "tokens",        "top_logprobs",
        "cumulative_logprob", "modal_decoder_id", "modal_bytes_b64", "state_events",     "cached_token_count",
        "reasoning_tokens"};
    ResponseDelta d;
    auto u32 = [&] { return integer<uint32_t>("u32"); };
    auto str = [&] { return string(); };
    record(names, [&](size_t f) {
      switch (f) {
        case 0: d.request_id = integer<uint64_t>("u64"); break;
        case 1: optional(d.sequence_id, [&] { return integer<uint64_t>("u64"); }); break;
        case 2: optional(d.prompt_index, u32); break;
        case 3: optional(d.candidate_index, u32); break;
        case 4: optional(d.content, str); break;
        case 5: optional(d.content_len, u32); break;
        case 6: optional(d.inline_content_bytes, u32); break;
        case 7: d.is_final_delta = boolean(); break;
        case 8: optional(d.finish_reason, str); break;
        case 9: optional(d.error, str); break;
        case 10: optional(d.prompt_token_count, u32); break;
        case 11: optional(d.num_tokens_in_delta, u32); break;
        case 12: optional(d.generation_len, u32); break;
        case 13: array(d.tokens, [&] { return integer<int32_t>("i32"); }); break;
        case 14: array(d.top_logprobs, [&] { return logprob(); }); break;
        case 15: optional(d.cumulative_logprob, [&] { return floating(); }); break;
        case 16: optional(d.modal_decoder_id, str); break;
        case 17: optional(d.modal_bytes_b64, str); break;
        case 18: array(d.state_events, [&] { return state_event(); }); break;
        case 19: optional(d.cached_token_count, u32); break;
        case 20: optional(d.reasoning_tokens, u32); break;
      }
    });
    return d;
  }

 private:
  std::string_view s_;
  // Offset of the next unread byte. It does not go beyond the size of s_, which the substr calls
  // rely on.
  size_t i_ = 0;
};

// ---- writing ----

using base::append_json_string;

// Writes the comma, when one is due, and the quoted key. `first` is shared by every field of the
// object, so fields that are left out cause no stray commas. The key is not escaped and must be a
// plain name.
void put_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out.append(key);
  out += "\":";
}

// Shortest text that reads back as the same value; not-a-number and infinities as null.
void put_double(std::string& out, double v) { out += std::isfinite(v) ? base::format_float(v) : "null"; }

// Delta texts may hold split UTF-8 sequences; their debug form shows those bytes as U+FFFD.
std::string debug_text(const std::string& s) { return base::debug_quoted(base::utf8_lossy(s)); }
// Keeps a missing text apart from an empty one: the former prints None, the latter Some with empty
// quotes.
std::string opt_debug(const std::optional<std::string>& v) { return v ? fmt::format("Some({})", debug_text(*v)) : "None"; }
template <class T>
std::string opt_num(const std::optional<T>& v) {
  // The constexpr branch sends floating-point types through format_float, while integers use fmt's
  // default form: an empty optional prints None, a count of 5 prints Some(5).
  if (!v) return "None";
  if constexpr (std::is_floating_point_v<T>) return fmt::format("Some({})", base::format_float(*v));
  else return fmt::format("Some({})", *v);
}

}  // namespace

// Reads exactly one delta from the body and turns a fault into the error text. An empty body is an
// error, since peek finds nothing to read.
std::expected<ResponseDelta, std::string> read_response_delta(std::string_view body) {
  try {
    Reader r(body);
    ResponseDelta d = r.delta();
    // Whitespace may follow the record but nothing else may, so `{} {}` is refused.
    if (!r.at_end()) r.fault("trailing characters");
    return d;
  } catch (const Fault& f) {
    return std::unexpected(f.message);
  }
}

// Gives the plain JSON tree, without the record checks of Reader. The library also insists on
// valid UTF-8, so a delta whose text ends in the middle of a character fails here although
// read_response_delta accepts it.
error::Result<nlohmann::json> parse_response_delta(std::string_view bytes) {
  try {
    return json::parse(bytes);
  } catch (const json::exception& e) {
    return error::fail(error::Error::json(e.what()));
  }
}

// The channel id is lowercase hex without padding, so 255 gives `resp:ff:`. The closing colon
// keeps the topic of channel 1, `resp:1:`, from being a prefix of that of channel 31, `resp:1f:`.
std::string response_topic(uint64_t channel_id) { return fmt::format("resp:{:x}:", channel_id); }

// Writes compact JSON with absent fields and empty lists left out. The request id and the final
// flag are written in any case, so the shortest form looks like
// `{"request_id":7,"is_final_delta":false}`.
std::string write_response_delta(const ResponseDelta& d) {
  std::string out = "{";
  bool first = true;
  put_key(out, first, "request_id");
  detail::append_uint(out, d.request_id);
  // Tests whether the optional is set, not its number, so a count of 0 is still written.
  auto opt_u = [&](std::string_view k, const auto& v) {
    if (v) {
      put_key(out, first, k);
      detail::append_uint(out, *v);
    }
  };
  auto opt_s = [&](std::string_view k, const std::optional<std::string>& v) {
    if (v) {
      put_key(out, first, k);
      append_json_string(out, *v);
    }
  };
  opt_u("sequence_id", d.sequence_id);
  opt_u("prompt_index", d.prompt_index);
  opt_u("candidate_index", d.candidate_index);
  opt_s("content", d.content);
  opt_u("content_len", d.content_len);
  opt_u("inline_content_bytes", d.inline_content_bytes);
  put_key(out, first, "is_final_delta");
  out += d.is_final_delta ? "true" : "false";
  opt_s("finish_reason", d.finish_reason);
  opt_s("error", d.error);
  opt_u("prompt_token_count", d.prompt_token_count);
  opt_u("num_tokens_in_delta", d.num_tokens_in_delta);
  opt_u("generation_len", d.generation_len);
  if (!d.tokens.empty()) {
    put_key(out, first, "tokens");
    out.push_back('[');
    for (size_t i = 0; i < d.tokens.size(); ++i) {
      if (i) out.push_back(',');
      detail::append_int(out, d.tokens[i]);
    }
    out.push_back(']');
  }
  if (!d.top_logprobs.empty()) {
    put_key(out, first, "top_logprobs");
    out.push_back('[');
    for (size_t i = 0; i < d.top_logprobs.size(); ++i) {
      if (i) out.push_back(',');
      const auto& t = d.top_logprobs[i];
      out += "{\"token\":";
      append_json_string(out, t.token);
      out += ",\"logprob\":";
      put_double(out, t.logprob);
      // Present but empty bytes are written as `[]`, which reads back as an empty list and not as
      // a missing one.
      if (t.bytes) {
        out += ",\"bytes\":[";
        for (size_t k = 0; k < t.bytes->size(); ++k) {
          if (k) out.push_back(',');
          detail::append_uint(out, (*t.bytes)[k]);
        }
        out.push_back(']');
      }
      out.push_back('}');
    }
    out.push_back(']');
  }
  // A sum that is not finite is written as null, which the reader takes as no value.
  if (d.cumulative_logprob) {
    put_key(out, first, "cumulative_logprob");
    put_double(out, *d.cumulative_logprob);
  }
  opt_s("modal_decoder_id", d.modal_decoder_id);
  opt_s("modal_bytes_b64", d.modal_bytes_b64);
  if (!d.state_events.empty()) {
    put_key(out, first, "state_events");
    out.push_back('[');
    for (size_t i = 0; i < d.state_events.size(); ++i) {
      if (i) out.push_back(',');
      const auto& e = d.state_events[i];
      out += "{\"event_type\":";
      append_json_string(out, e.event_type);
      out += ",\"item_type\":";
      append_json_string(out, e.item_type);
      out += ",\"output_index\":";
      detail::append_uint(out, e.output_index);
      out += ",\"identifier\":";
      append_json_string(out, e.identifier);
      out += ",\"delta\":";
      append_json_string(out, e.delta);
      if (e.value) {
        out += ",\"value\":";
        // The text goes in unquoted and unchecked, so it must already be valid JSON; otherwise the
        // whole delta becomes unreadable.
        out += e.value->text;
      }
      out.push_back('}');
    }
    out.push_back(']');
  }
  opt_u("cached_token_count", d.cached_token_count);
  opt_u("reasoning_tokens", d.reasoning_tokens);
  out.push_back('}');
  return out;
}

// The body follows the topic directly: the topic's last colon is the boundary, and the JSON starts
// at the next byte.
std::string delta_message(uint64_t channel_id, const ResponseDelta& delta) {
  return response_topic(channel_id) + write_response_delta(delta);
}

std::string event_message(std::string_view name, std::string_view json_payload) {
  std::string out(kEventTopicPrefix);
  out += name;
  // The zero byte marks where the name ends and the payload begins, so a name must not contain
  // one. It is pushed as a character because appending the literal "\0" would add nothing.
  out.push_back('\0');
  out += json_payload;
  return out;
}

std::string debug_string(const ResponseStateEvent& e) {
  return fmt::format(
      "ResponseStateEvent {{\n    event_type: {},\n    item_type: {},\n    output_index: {},\n    identifier: {},\n"
      "    delta: {},\n    value: {},\n}}",
      debug_text(e.event_type), debug_text(e.item_type), e.output_index, debug_text(e.identifier), debug_text(e.delta),
      e.value ? fmt::format("Some({})", e.value->text) : "None");
}

// Prints one field per line. Of the top log probabilities just the number of entries is shown,
// which keeps the output short.
std::string debug_string(const ResponseDelta& d) {
  std::string tokens = "[";
  for (size_t i = 0; i < d.tokens.size(); ++i) tokens += (i ? ", " : "") + std::to_string(d.tokens[i]);
  tokens += "]";
  std::string events = "[";
  for (const auto& e : d.state_events) events += "\n        " + debug_string(e) + ",";
  events += d.state_events.empty() ? "]" : "\n    ]";
  // The placeholders are filled by position, so a field added to the text needs its argument at
  // the same place in the list below. Doubled braces print as single ones.
  return fmt::format(
      "ResponseDelta {{\n    request_id: {},\n    sequence_id: {},\n    prompt_index: {},\n    candidate_index: {},\n"
      "    content: {},\n    content_len: {},\n    inline_content_bytes: {},\n    is_final_delta: {},\n"
      "    finish_reason: {},\n    error: {},\n    prompt_token_count: {},\n    num_tokens_in_delta: {},\n"
      "    generation_len: {},\n    tokens: {},\n    top_logprobs: [{} entries],\n    cumulative_logprob: {},\n"
      "    modal_decoder_id: {},\n    modal_bytes_b64: {},\n    state_events: {},\n    cached_token_count: {},\n"
      "    reasoning_tokens: {},\n}}",
      d.request_id, opt_num(d.sequence_id), opt_num(d.prompt_index), opt_num(d.candidate_index), opt_debug(d.content),
      opt_num(d.content_len), opt_num(d.inline_content_bytes), d.is_final_delta, opt_debug(d.finish_reason),
      opt_debug(d.error), opt_num(d.prompt_token_count), opt_num(d.num_tokens_in_delta), opt_num(d.generation_len),
      tokens, d.top_logprobs.size(), opt_num(d.cumulative_logprob), opt_debug(d.modal_decoder_id),
      opt_debug(d.modal_bytes_b64), events, opt_num(d.cached_token_count), opt_num(d.reasoning_tokens));
}

// Builds the delta that stands in for an answer when the engine is gone. Being final and carrying
// an error, it both ends a reader's wait and makes the request fail. No candidate index is set, so
// Client::achat books it to candidate 0.
ResponseDelta failure_delta(uint64_t request_id) {
  ResponseDelta d;
  d.request_id = request_id;
  d.content = std::string(kDisconnectText);
  d.finish_reason = "error";
  d.error = std::string(kDisconnectText);
  d.is_final_delta = true;
  return d;
}

}  // namespace ambrel::ipc
