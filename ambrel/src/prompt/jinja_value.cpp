// Values of the template engine: maps, conversions from JSON, and the Python-compatible printed
// forms (str, repr) and JSON form of every value.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "jinja_ast.hpp"

namespace ambrel::jinja {

namespace {
// Number of entries at which set() builds the sorted key index; a smaller dict is searched by
// scanning its entries in insertion order.
constexpr size_t kIndexFrom = 12;

// Reads the height stored when a container was built or last added to, so nothing is walked.
// Scalars, objects and callables count as 0, which gives a list of plain numbers height 1 and
// [[1], 2] height 2.
uint32_t height_of(const Value& v) {
  if (v.kind() == Value::Kind::List) return v.as_list().height;
  if (v.kind() == Value::Kind::Dict) return v.as_dict().height();
  return 0;
}

// Values are destroyed and compared recursively, so a template cannot build them arbitrarily deep.
void check_height(uint32_t h) {
  // Checked each time a container is built or grows, so a list or dict above this limit is refused
  // before it exists. The printing functions keep their own limit of kMaxNesting levels, so a
  // value slightly deeper than that can be built here and still be refused when it is printed.
  if (h > uint32_t(kMaxNesting) + 8) throw TemplateError("value nested too deeply");
}
}  // namespace

Value Value::list(std::vector<Value> items, bool tuple) {
  uint32_t h = 0;
  // The heights have to be read before items is moved into the ListData below.
  for (const auto& v : items) h = std::max(h, height_of(v));
  check_height(h + 1);
  auto l = std::make_shared<ListData>();
  l->height = h + 1;
  l->items = std::move(items);
  l->tuple = tuple;
  return Value(std::shared_ptr<const ListData>(std::move(l)));
}

const Value* Dict::find(std::string_view key) const {
  // A non-empty index covers every string key, so a miss here is final and needs no scan. It is
  // empty while the dict is small, and also when a larger dict has no string keys; both cases use
  // the scan below.
  if (!sorted_.empty()) {
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    if (it != sorted_.end() && it->first == key) return &entries_[it->second].second;
    return nullptr;
  }
  for (const auto& [k, v] : entries_)
    if (k.is_string() && k.as_string() == key) return &v;
  return nullptr;
}

const Value* Dict::find(const Value& key) const {
  if (key.is_string()) return find(std::string_view(key.as_string()));
  // Non-string keys are not in the index, so this is always a linear scan. values_equal makes 1,
  // 1.0 and True the same key.
  for (const auto& [k, v] : entries_)
    if (values_equal(k, key)) return &v;
  return nullptr;
}

// Adds the entry, or replaces the value of an equal key while keeping the first key and its
// position. Setting 1 and then True leaves one entry, whose key is still 1.
void Dict::set(Value key, Value value) {
  const uint32_t h = std::max(height_of(key), height_of(value)) + 1;
  // Comes before any change, so a refused value leaves the dict as it was. The key counts towards
  // the height too, since a tuple can be a key.
  check_height(h);
  // Only ever grows: replacing a deep value with a shallow one keeps the old height, which makes
  // it an upper bound rather than an exact figure.
  height_ = std::max(height_, h);
  if (key.is_string()) {
    if (const Value* existing = find(std::string_view(key.as_string()))) {
      // The pointer leads into this dict's own entries_, and set() is not const, so casting away
      // the const that find() added is valid. The index needs no update because the key and its
      // position stay the same.
      const_cast<Value&>(*existing) = std::move(value);
      return;
    }
  } else {
    for (auto& [k, v] : entries_)
      if (values_equal(k, key)) {
        v = std::move(value);
        return;
      }
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // On reaching the threshold, all string keys so far are indexed at once; later ones are inserted
  // singly below. The index holds views of the key text, not copies, so the stored key strings
  // must stay unchanged and in place for as long as the index is used.
  if (entries_.size() == kIndexFrom) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first.is_string()) sorted_.emplace_back(entries_[i].first.as_string(), i);
    std::sort(sorted_.begin(), sorted_.end());
  } else if (entries_.size() > kIndexFrom && entries_.back().first.is_string()) {
    // The new entry is already in entries_, so its position is size() - 1, and the view refers to
    // the stored key rather than to the moved-from argument.
    std::pair<std::string_view, size_t> e{entries_.back().first.as_string(), entries_.size() - 1};
    sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), e), e);
  }
}

Value make_dict(std::vector<std::pair<std::string, Value>> entries) {
  auto d = std::make_shared<Dict>();
  // Going through set() means a repeated key keeps its first position and takes its last value:
  // a=1, b=2, a=3 gives a=3, b=2.
  for (auto& [k, v] : entries) d->set(Value(std::move(k)), std::move(v));
  return Value(std::move(d));
}

namespace {
Value from_json_at(const nlohmann::ordered_json& j, int depth) {
  // Stops the recursion on the way down, before the height check in Value::list or Dict::set could
  // run, as those see a container only after its children are converted.
  if (depth > kMaxNesting) throw TemplateError("value nested too deeply");
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null: return Value::none();
    case nlohmann::ordered_json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return Value(j.get<int64_t>());
    // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 arrives here and
    // becomes an Int. Values above INT64_MAX, such as 9223372036854775808, become a Float and may
    // lose low digits.
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const uint64_t u = j.get<uint64_t>();
      if (u <= uint64_t(INT64_MAX)) return Value(int64_t(u));
      return Value(double(u));
    }
    case nlohmann::ordered_json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::ordered_json::value_t::string: return Value(j.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::array: {
      std::vector<Value> items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(from_json_at(e, depth + 1));
      return Value::list(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
      auto d = std::make_shared<Dict>();
      for (auto it = j.begin(); it != j.end(); ++it) d->set(Value(it.key()), from_json_at(it.value(), depth + 1));
      return Value(std::move(d));
    }
    default: return Value::none();
  }
}
}  // namespace

// Turns the nesting error into a returned message. Only TemplateError is caught; other exceptions,
// such as a failed allocation, pass through to the caller.
std::expected<Value, std::string> from_json(const nlohmann::ordered_json& json) {
  try {
    return from_json_at(json, 0);
  } catch (const TemplateError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None: return false;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    // NaN differs from 0.0 and so counts as true, as in Python, while -0.0 counts as false.
    case Value::Kind::Float: return v.as_float() != 0.0;
    case Value::Kind::String: return !v.as_string().empty();
    case Value::Kind::List: return !v.as_list().items.empty();
    case Value::Kind::Dict: return v.as_dict().size() != 0;
    default: return true;
  }
}

namespace {

// Python's repr of a float: shortest round-trip digits, fixed notation for exponents -4..15.
std::string float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // code below only moves the point: 1234.5 arrives as 1.2345e+03 and is split into digits 12345
  // and exponent 3.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const size_t e = s.find('e');
  std::string digits = s.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exp = std::stoi(s.substr(e + 1));
  std::string out;
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      // All digits lie before the point, so zeros fill up to the units place: 100.0 has digits 1
      // and exponent 2, giving 1, 00 and .0. The .0 keeps a whole float distinct from an int.
      if (int(digits.size()) <= exp + 1) {
        out = digits + std::string(size_t(exp + 1 - int(digits.size())), '0') + ".0";
      } else {
        out = digits.substr(0, size_t(exp + 1)) + "." + digits.substr(size_t(exp + 1));
      }
    } else {
      // For 0.00012 the digits are 12 and the exponent is -4, so three zeros go between the point
      // and the digits.
      out = "0." + std::string(size_t(-exp - 1), '0') + digits;
    }
    return sign + out;
  }
  out = digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += exp < 0 ? "e-" : "e+";
  const std::string es = std::to_string(std::abs(exp));
  // Python writes at least two exponent digits, as in 1e-07 and 1e+16.
  if (es.size() < 2) out += "0";
  out += es;
  return sign + out;
}

void repr_into(std::string& out, const Value& v, int depth);

void string_repr(std::string& out, const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  // Double quotes are used only when they avoid escaping, as in "it's". A string with both kinds
  // of quote gets single quotes, with the inner single quotes escaped.
  const char q = has_single && !has_double ? '"' : '\'';
  out += q;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == '\\') out += "\\\\";
    else if (c == q) { out += '\\'; out += char(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      // In UTF-8, U+0080 to U+00BF are the byte C2 followed by a byte equal to the code point, so
      // the second byte can be printed directly as the \x value: C2 A0 becomes \xa0. The extra ++i
      // below skips that byte.
      out += b;
    } else if (c == 0xc2 && i + 1 < s.size() && ((unsigned char)s[i + 1] <= 0xa0 || (unsigned char)s[i + 1] == 0xad)) {
      // U+0080..U+00A0 and U+00AD are not printable for Python.
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", (unsigned char)s[i + 1]);
      out += b;
      ++i;
    } else {
      out += char(c);
    }
  }
  out += q;
}

void repr_into(std::string& out, const Value& v, int depth) {
  if (depth > kMaxNesting) throw TemplateError("value nested too deeply");
  switch (v.kind()) {
    case Value::Kind::String: string_repr(out, v.as_string()); return;
    case Value::Kind::List: {
      const auto& l = v.as_list();
      out += l.tuple ? '(' : '[';
      for (size_t i = 0; i < l.items.size(); ++i) {
        if (i) out += ", ";
        repr_into(out, l.items[i], depth + 1);
      }
      // A one-element tuple needs the trailing comma, as in (1,), to differ from a parenthesized
      // value.
      if (l.tuple && l.items.size() == 1) out += ',';
      out += l.tuple ? ')' : ']';
      return;
    }
    case Value::Kind::Dict: {
      const auto& d = v.as_dict();
      if (d.is_namespace) out += "<Namespace ";
      out += '{';
      bool first = true;
      for (const auto& [k, val] : d.entries()) {
        if (!first) out += ", ";
        first = false;
        repr_into(out, k, depth + 1);
        out += ": ";
        repr_into(out, val, depth + 1);
      }
      out += '}';
      if (d.is_namespace) out += '>';
      return;
    }
    // to_str calls back into repr_into only for lists and dicts, both handled above, so the two
    // cannot recurse endlessly.
    default: out += to_str(v); return;
  }
}

void json_string(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the pending run of characters written as they are
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    const char* esc = nullptr;
    char buf[8];
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      // Written escaped so that the JSON can sit inside HTML or a quoted attribute unchanged.
      case '<': esc = "\\u003c"; break;
      case '>': esc = "\\u003e"; break;
      case '&': esc = "\\u0026"; break;
      case '\'': esc = "\\u0027"; break;
      default:
        if (c < 0x20) {
          snprintf(buf, sizeof buf, "\\u%04x", c);
          // esc now points into buf, which lives for one pass of the loop, so it has to be
          // appended before the next character.
          esc = buf;
        }
    }
    if (!esc) continue;
    out.append(s.data() + run, i - run);
    out += esc;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void newline_indent(std::string& out, int indent, int level) {
  out += '\n';
  out.append(size_t(indent) * size_t(level), ' ');
}

// A negative indent gives compact output with no whitespace; 0 gives line breaks without leading
// spaces. level sets the indentation and depth guards the recursion; they are separate because
// depth may start above 0. If this throws, out keeps the text written so far.
void write_json_at(std::string& out, const Value& v, int indent, int level, int depth) {
  if (depth > kMaxNesting) throw TemplateError("value nested too deeply");
  switch (v.kind()) {
    case Value::Kind::Undefined: throw TemplateError("undefined value cannot be serialized to JSON");
    case Value::Kind::None: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.as_int()); return;
    case Value::Kind::Float: {
      const double d = v.as_float();
      // JSON has no notation for NaN or infinity, so these become null.
      out += std::isfinite(d) ? float_repr(d) : "null";
      return;
    }
    case Value::Kind::String: json_string(out, v.as_string()); return;
    case Value::Kind::List: {
      const auto& items = v.as_list().items;
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        if (indent >= 0) newline_indent(out, indent, level + 1);
        write_json_at(out, items[i], indent, level + 1, depth + 1);
      }
      if (indent >= 0) newline_indent(out, indent, level);
      out += ']';
      return;
    }
    case Value::Kind::Dict: {
      const auto& d = v.as_dict();
      if (d.size() == 0) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, val] : d.entries()) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline_indent(out, indent, level + 1);
        if (k.is_string()) json_string(out, k.as_string());
        else json_string(out, to_str(k));
        out += indent >= 0 ? ": " : ":";
        write_json_at(out, val, indent, level + 1, depth + 1);
      }
      if (indent >= 0) newline_indent(out, indent, level);
      out += '}';
      return;
    }
    case Value::Kind::Object: out += "{}"; return;
    case Value::Kind::Callable: throw TemplateError("a callable cannot be serialized to JSON");
  }
}

}  // namespace

// Indentation starts at the left margin whatever depth is passed in, while the nesting limit
// counts on from the caller's depth.
void write_json(std::string& out, const Value& v, int indent, int depth) { write_json_at(out, v, indent, 0, depth); }

// A string is returned bare at the top level but quoted inside a container: a prints as a, while a
// list holding it prints as ['a']. Undefined prints as nothing.
std::string to_str(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined: return {};
    case Value::Kind::None: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "True" : "False";
    case Value::Kind::Int: return std::to_string(v.as_int());
    case Value::Kind::Float: return float_repr(v.as_float());
    case Value::Kind::String: return v.as_string();
    case Value::Kind::List:
    case Value::Kind::Dict: {
      std::string out;
      repr_into(out, v, 0);
      return out;
    }
    case Value::Kind::Object: return v.as_object().str();
    case Value::Kind::Callable: return "<callable>";
  }
  return {};
}

// Differs from to_str only for a top-level string, which is quoted and escaped here.
std::string to_repr(const Value& v) {
  std::string out;
  repr_into(out, v, 0);
  return out;
}

bool values_equal(const Value& a, const Value& b) {
  using K = Value::Kind;
  const K ka = a.kind(), kb = b.kind();
  auto numeric = [](K k) { return k == K::Bool || k == K::Int || k == K::Float; };
  if (numeric(ka) && numeric(kb)) {
    auto num = [](const Value& v) -> double {
      if (v.kind() == K::Bool) return v.as_bool() ? 1 : 0;
      if (v.kind() == K::Int) return double(v.as_int());
      return v.as_float();
    };
    // Bools and ints are compared as 64-bit integers, because a double cannot tell
    // 9007199254740992 from 9007199254740993. Conversion to double happens only when one side is a
    // Float, so 1 equals 1.0.
    if (ka != K::Float && kb != K::Float) {
      auto iv = [](const Value& v) -> int64_t { return v.kind() == K::Bool ? int64_t(v.as_bool()) : v.as_int(); };
      return iv(a) == iv(b);
    }
    return num(a) == num(b);
  }
  // Undefined and None are different kinds and so are not equal to each other.
  if (ka != kb) return false;
  switch (ka) {
    case K::Undefined:
    case K::None: return true;
    case K::String: return a.as_string() == b.as_string();
    case K::List: {
      const auto& x = a.as_list().items;
      const auto& y = b.as_list().items;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!values_equal(x[i], y[i])) return false;
      return true;
    }
    case K::Dict: {
      const auto& x = a.as_dict();
      const auto& y = b.as_dict();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // Keys within a dict are unique, so with equal sizes it is enough to find each key of x in y
      // with an equal value. Insertion order does not matter.
      for (const auto& [k, v] : x.entries()) {
        const Value* other = y.find(k);
        if (!other || !values_equal(v, *other)) return false;
      }
      return true;
    }
    // Objects are equal only when they are the same instance; their contents are not compared.
    case K::Object: return &a.as_object() == &b.as_object();
    case K::Callable: return a.as_callable() == b.as_callable();
    default: return false;
  }
}

std::string type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined: return "undefined";
    case Value::Kind::None: return "none";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::String: return "string";
    // A tuple is a list with a flag, not a kind of its own, so its name has to come from that
    // flag.
    case Value::Kind::List: return v.as_list().tuple ? "tuple" : "list";
    case Value::Kind::Dict: return "map";
    case Value::Kind::Object: return "object";
    case Value::Kind::Callable: return "callable";
  }
  return "value";
}

}  // namespace ambrel::jinja
