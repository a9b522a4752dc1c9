// The renderer: walks the compiled tree with a stack of variable frames, under the render limits.
// Filters, tests, global functions and the Python-compatible methods of strings, lists and maps
// live here as well.
#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <limits>
#include <optional>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "jinja_ast.hpp"

namespace ambrel::jinja {

// Turns a compiled program and a context into output text or an error string. Template::render
// builds one Interp per render; run places the context in frame 0 and executes the body, with exec
// handling statements and eval handling expressions. Filters, tests and calls first collect their
// arguments into Args, then dispatch by table position (run_filter, run_test) or by name
// (call_method, call_global). Helpers outside Interp throw TemplateError without a line, and the
// Interp method that called them adds it. Frames, barrier and depth counters are restored on
// normal exit only, so an Interp is finished once an error leaves it.
class Callable {
 public:
  // The virtual destructor makes the type polymorphic, which the dynamic_cast to MacroFn in
  // call_value depends on.
  virtual ~Callable() = default;
};

namespace {

using K = Value::Kind;

// For code that knows its template line: the suffix added here is also the mark run_filter looks
// for to tell whether an error already carries a line.
[[noreturn]] void fail_at(int line, const std::string& msg) { throw TemplateError(fmt::format("{} (line {})", msg, line)); }
// For helpers that have no line to report. Callers such as call_method, compare_op and run_filter
// catch the error and throw it again through fail_at.
[[noreturn]] void fail(const std::string& msg) { throw TemplateError(msg); }

// ---- UTF-8 helpers: Python measures and slices strings in code points.

bool is_ascii(const std::string& s) {
  // One byte of 0x80 or more means a multi-byte sequence. When there is none, byte offsets equal
  // code point offsets, which lets get_item, slice and strip_chars skip decoding.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Decodes leniently instead of failing: a byte that cannot start a sequence becomes U+FFFD and
// decoding goes on with the next byte. Continuation bytes are masked, not checked. Text that goes
// through decode and encode_cp therefore comes back with such bytes replaced.
std::vector<uint32_t> decode(const std::string& s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    uint32_t cp;
    int len;
    // The shifts test the lead byte's high bits: 110 means two bytes, 1110 three and 11110 four.
    // For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives 0xE9, which is é.
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
    else { cp = 0xFFFD; len = 1; }
    // A sequence cut off by the end of the string yields a single U+FFFD and ends the decoding.
    // Without this test the loop below would read past the last byte.
    if (i + size_t(len) > s.size()) { out.push_back(0xFFFD); break; }
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (uint32_t((unsigned char)s[i + k]) & 0x3F);
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

// The inverse of decode for one code point, appending one to four bytes. 0xE9 falls in the
// two-byte range: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9. The caller must pass a code point of
// at most 0x10FFFF, as the last branch has room for no more.
void encode_cp(std::string& out, uint32_t cp) {
  if (cp < 0x80) out += char(cp);
  else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) { out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
  else { out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
}

// Counts the bytes that are not continuation bytes (binary 10xxxxxx), which gives the number of
// code points without decoding. "é" is two bytes but counts as 1.
size_t cp_len(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The same set that Python's str.isspace accepts, including the separators 0x1c to 0x1f and the
// no-break space. The ASCII shortcut in strip_chars repeats the part below 0x80, so the two must
// be kept in step.
bool is_space_cp(uint32_t c) {
  return c == ' ' || (c >= 9 && c <= 13) || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string icu_case(const std::string& s, bool upper) {
  // ASCII text is mapped byte by byte, without the round trip through UTF-16 that ICU needs.
  if (is_ascii(s)) {
    std::string out = s;
    for (char& c : out) c = upper ? char(std::toupper((unsigned char)c)) : char(std::tolower((unsigned char)c));
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  // The root locale keeps the result independent of the host's language settings; under Turkish
  // rules, for instance, "i" would get a dotted capital. The mapping can change the length: "ß"
  // becomes "SS".
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Every code point from U+00C0 up counts as a letter, so py_title treats accented and CJK
// characters as part of a word.
bool is_alpha_cp(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xC0; }

// ---- Numbers.

bool is_num(const Value& v) { return v.kind() == K::Bool || v.kind() == K::Int || v.kind() == K::Float; }
// Booleans count as integers, as in Python, so true + 1 is 2 and a list may be indexed with false.
bool is_intlike(const Value& v) { return v.kind() == K::Bool || v.kind() == K::Int; }
// Call this only on values that passed is_intlike; any other kind goes straight to as_int.
int64_t ival(const Value& v) { return v.kind() == K::Bool ? int64_t(v.as_bool()) : v.as_int(); }
// Expects a value that passed is_num. Integers beyond 2^53 can be rounded by the conversion, which
// is why callers try the integer path first.
double fval(const Value& v) {
  if (v.kind() == K::Float) return v.as_float();
  return double(ival(v));
}

// Three-way ordering, -1, 0 or 1, shared by the comparison operators and by sort, dictsort, min
// and max. Kinds that have no order against each other, such as a string and a number, throw
// instead of getting an arbitrary order.
int compare_values(const Value& a, const Value& b) {
  if (is_num(a) && is_num(b)) {
    // Two integers are compared as integers, so large values that would round to the same double
    // still differ.
    if (is_intlike(a) && is_intlike(b)) return ival(a) < ival(b) ? -1 : ival(a) > ival(b) ? 1 : 0;
    const double x = fval(a), y = fval(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.is_string() && b.is_string()) {
    // std::string compares bytes as unsigned values, and UTF-8 is built so that this order equals
    // code point order.
    const int c = a.as_string().compare(b.as_string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.kind() == K::List && b.kind() == K::List) {
    const auto& x = a.as_list().items;
    const auto& y = b.as_list().items;
    // The first pair that is not equal decides. [1, 3] is greater than [1, 2, 9] because 3 beats 2
    // before the lengths matter; when one list is a prefix of the other, the shorter one is
    // smaller, so [1, 2] comes before [1, 2, 0].
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (values_equal(x[i], y[i])) continue;
      return compare_values(x[i], y[i]);
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  fail(fmt::format("'<' not supported between instances of '{}' and '{}'", type_name(a), type_name(b)));
}

// Evaluated arguments of one call, filter or test. A callee reads its parameters with get and then
// calls done, which rejects whatever was left unread; calling done before the last get would
// report a valid keyword as unexpected.
struct Args {
  std::vector<Value> pos;
  // The names are views, so the text they point to has to outlive this record. eval_args takes
  // them from the compiled tree.
  std::vector<std::pair<std::string_view, Value>> kw;
  // Runs parallel to kw and must have the same length, since both get and done index it by keyword
  // position.
  std::vector<bool> kw_used;

  // A positional argument wins over a keyword of the same name. In that case the keyword is not
  // marked as used, so passing a parameter both ways ends in the error that done raises. A
  // parameter that was not passed yields def, which is Undefined unless the caller gives one.
  Value get(size_t i, std::string_view name, Value def = Value()) {
    if (i < pos.size()) return pos[i];
    for (size_t k = 0; k < kw.size(); ++k)
      if (kw[k].first == name) {
        kw_used[k] = true;
        return kw[k].second;
      }
    return def;
  }
  // max_pos is the number of positional arguments the callee accepts. Keywords need no such count,
  // because each valid one was marked by get.
  void done(std::string_view what, size_t max_pos) const {
    if (pos.size() > max_pos) fail(fmt::format("{}: too many arguments", what));
    for (size_t k = 0; k < kw.size(); ++k)
      if (!kw_used[k]) fail(fmt::format("{}: unexpected keyword argument '{}'", what, kw[k].first));
  }
};

class Interp;

// The callable that a macro statement creates. It points at the definition in the compiled tree
// and does not own it. It captures no frames either, so a macro sees the variables that exist when
// it is called.
struct MacroFn : Callable {
  const Stmt* def;
};

// The value of "loop" inside a for body. exec_for creates a new one for each pass, so the index
// stays fixed for the object's life and every property is computed on request. Unknown names give
// Undefined.
class LoopObject : public Object {
 public:
  LoopObject(const std::vector<Value>* items, size_t index) : items_(items), index_(index) {}
  Value get(std::string_view key) const override {
    const size_t n = items_->size();
    if (key == "index") return Value(int64_t(index_ + 1));
    if (key == "index0") return Value(int64_t(index_));
    // Counts down to 1. With three items the first pass has index_ 0 and gives 3, and the last has
    // index_ 2 and gives 1; revindex0 is one less each time.
    if (key == "revindex") return Value(int64_t(n - index_));
    if (key == "revindex0") return Value(int64_t(n - index_ - 1));
    if (key == "first") return Value(index_ == 0);
    if (key == "last") return Value(index_ + 1 == n);
    if (key == "length") return Value(int64_t(n));
    if (key == "depth") return Value(int64_t(1));
    if (key == "depth0") return Value(int64_t(0));
    // Undefined at the edges: the first pass has no previtem and the last has no nextitem, so a
    // template can test for either with "is defined".
    if (key == "previtem") return index_ > 0 ? (*items_)[index_ - 1] : Value();
    if (key == "nextitem") return index_ + 1 < n ? (*items_)[index_ + 1] : Value();
    return Value();
  }
  std::string str() const override { return "<LoopContext>"; }
  // Read by call_method for loop.cycle, which needs the position but takes arguments and so cannot
  // be a plain property.
  size_t index() const { return index_; }

 private:
  const std::vector<Value>* items_;
  size_t index_;
};

// Tells the caller how a body ended. exec_body stops at the first result that is not Normal and
// passes it up, so a break nested in an if reaches the enclosing exec_for.
enum class Flow { Normal, Break, Continue };

class Interp {
 public:
  Interp(const Program& p, const Limits& limits) : p_(p), lim_(limits) {}

  std::string run(const Context& ctx) {
    // Frame 0 holds the context and the template's top-level variables. It stays at the bottom of
    // the stack for the whole render, and lookup_ptr relies on that when a macro is running.
    frames_.emplace_back();
    for (const auto& [k, v] : ctx) frames_.back().emplace_back(k, v);
    std::string out;
    // The previous output size of this template serves as a guess for the buffer, capped by the
    // limit. Relaxed atomics are enough because the number affects only how much is reserved, not
    // what is rendered.
    out.reserve(std::min<size_t>(p_.size_hint.load(std::memory_order_relaxed), lim_.max_output_bytes));
    exec_body(p_.body, out);
    p_.size_hint.store(out.size(), std::memory_order_relaxed);
    return out;
  }

  // ---- statements

  Flow exec_body(const Body& body, std::string& out) {
    for (const auto& s : body) {
      const Flow f = exec(*s, out);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  // Checks before appending, so a buffer never grows beyond the limit through this method. Set
  // blocks, filter blocks and macros write to buffers of their own, and each of these is measured
  // separately.
  void emit(std::string& out, std::string_view text, int line) {
    if (out.size() + text.size() > lim_.max_output_bytes)
      fail_at(line, fmt::format("rendered output exceeds the limit of {} bytes", lim_.max_output_bytes));
    out += text;
  }

  Flow exec(const Stmt& s, std::string& out) {
    switch (s.kind) {
      case SK::Data: emit(out, s.text, s.line); return Flow::Normal;
      case SK::Print: {
        const Value v = eval(*s.expr);
        // Strings are emitted directly, which avoids the copy that to_str would return.
        if (v.is_string()) emit(out, v.as_string(), s.line);
        else emit(out, to_str(v), s.line);
        return Flow::Normal;
      }
      case SK::If:
        // Conditions are evaluated in order and stop at the first true one, so later conditions
        // are not evaluated at all. s.body holds the else part; when it is empty, nothing is
        // written and the result is Normal.
        for (const auto& [cond, body] : s.branches)
          if (truthy(eval(*cond))) return exec_body(body, out);
        return exec_body(s.body, out);
      case SK::For: return exec_for(s, out);
      case SK::Set: {
        // The value is computed before the target is looked up or written, so in "set x = x + 1"
        // the right side still sees the old x.
        Value v = eval(*s.expr);
        if (!s.attr_owner.empty()) {
          // The namespace is changed in place through the pointer, not rebound in the current
          // frame. This is how a loop body can change something that outlasts the pass, as plain
          // variables disappear when exec_for clears its frame.
          Value* ns = lookup_ptr(s.attr_owner);
          if (!ns || ns->kind() != K::Dict || !ns->as_dict().is_namespace)
            fail_at(s.line, fmt::format("cannot assign attribute on non-namespace object '{}'", s.attr_owner));
          ns->as_dict().set(Value(s.targets[0]), no_namespace(std::move(v), s.line));
          return Flow::Normal;
        }
        assign(s.targets, std::move(v), s.line);
        return Flow::Normal;
      }
      case SK::SetBlock: {
        // The body writes to a local buffer, so nothing of it reaches the output; the text becomes
        // the variable's value, after the optional filters.
        std::string text;
        exec_body(s.body, text);
        Value v(std::move(text));
        if (s.expr) v = apply_filter_chain(*s.expr, std::move(v));
        set_var(s.targets[0], std::move(v));
        return Flow::Normal;
      }
      case SK::FilterBlock: {
        std::string text;
        exec_body(s.body, text);
        const Value v = apply_filter_chain(*s.expr, Value(std::move(text)));
        emit(out, to_str(v), s.line);
        return Flow::Normal;
      }
      // Defining a macro just binds a variable in the current frame, so the statement must have
      // run before a call can find the name. One defined at the top level lands in frame 0 and is
      // visible inside other macros too.
      case SK::Macro: {
        auto m = std::make_shared<MacroFn>();
        m->def = &s;
        set_var(s.name, Value(std::shared_ptr<const Callable>(std::move(m))));
        return Flow::Normal;
      }
      case SK::Break:
        // loop_depth_ counts the loops of the current macro or of the top level. Without this test
        // a stray break would travel up and silently end the surrounding bodies.
        if (loop_depth_ == 0) fail_at(s.line, "'break' outside of a loop");
        return Flow::Break;
      case SK::Continue:
        if (loop_depth_ == 0) fail_at(s.line, "'continue' outside of a loop");
        return Flow::Continue;
    }
    return Flow::Normal;
  }

  // With one target the value is stored whole. With several it is iterated and the number of items
  // must match exactly: "a, b" accepts [1, 2] but fails on [1, 2, 3]. Since iterate also takes
  // strings and maps, "xy" unpacks into two characters and a map into its keys.
  void assign(const std::vector<std::string>& targets, Value v, int line) {
    if (targets.size() == 1) {
      set_var(targets[0], std::move(v));
      return;
    }
    const std::vector<Value> items = iterate(v, line);
    if (items.size() != targets.size())
      fail_at(line, fmt::format("cannot unpack {} values into {} names", items.size(), targets.size()));
    for (size_t i = 0; i < targets.size(); ++i) set_var(targets[i], items[i]);
  }

  // One budget serves the whole render and is not reset per loop. An outer loop of 100 passes
  // around an inner loop of 100 uses 100 + 10000 of it. The pass that reaches the limit exactly is
  // still allowed.
  void count_iteration(int line) {
    if (++iterations_ > lim_.max_loop_iterations)
      fail_at(line, fmt::format("loop iteration limit of {} exceeded", lim_.max_loop_iterations));
  }

  Flow exec_for(const Stmt& s, std::string& out) {
    const Value seq = eval(*s.expr);
    std::vector<Value> items = iterate(seq, s.line);
    // The filter runs over all items before the first pass of the body, because loop.length,
    // loop.last and loop.nextitem must describe just the items that are kept.
    if (s.filter) {
      std::vector<Value> kept;
      frames_.emplace_back();
      for (auto& it : items) {
        // Filtering uses the iteration budget as well. With 10 items of which 4 are kept, the loop
        // costs 10 + 4 iterations.
        count_iteration(s.line);
        // The targets live in a frame of their own during filtering. Clearing it gives every item
        // a fresh start, and popping it afterwards keeps the last item's names from leaking into
        // the else body.
        frames_.back().clear();
        assign(s.targets, it, s.line);
        if (truthy(eval(*s.filter))) kept.push_back(std::move(it));
      }
      frames_.pop_back();
      items = std::move(kept);
    }
    // The else body runs when there was nothing to iterate or the filter kept nothing. loop_depth_
    // is not raised yet, so a break in here belongs to an enclosing loop, and its Flow is returned
    // to that loop.
    if (items.empty()) return exec_body(s.else_body, out);
    ++loop_depth_;
    frames_.emplace_back();
    // The frame is remembered by index, not by reference: the body may push frames for nested
    // loops or macro calls, and when frames_ reallocates a reference to the frame itself would
    // dangle.
    const size_t frame = frames_.size() - 1;
    for (size_t i = 0; i < items.size(); ++i) {
      count_iteration(s.line);
      // Clearing drops everything the previous pass set, so a variable assigned in the body does
      // not carry over to the next pass or survive the loop.
      frames_[frame].clear();
      frames_[frame].emplace_back("loop", Value(std::shared_ptr<const Object>(std::make_shared<LoopObject>(&items, i))));
      assign(s.targets, items[i], s.line);
      const Flow f = exec_body(s.body, out);
      // Continue needs no handling of its own, because exec_body has already abandoned the rest of
      // the body and the for statement moves on.
      if (f == Flow::Break) break;
    }
    frames_.pop_back();
    --loop_depth_;
    // Break and Continue are used up here. The enclosing body sees Normal and carries on after the
    // loop.
    return Flow::Normal;
  }

  // ---- variables

  Value* lookup_ptr(std::string_view name) {
    // Inside a macro the search stops at the macro's own frame. With frames root, loop and macro
    // at 0, 1 and 2, barrier_ is 2: frame 2 is searched here and frame 0 below, while the caller's
    // loop variables in frame 1 stay hidden.
    for (size_t f = frames_.size(); f-- > barrier_;) {
      auto& fr = frames_[f];
      for (auto it = fr.rbegin(); it != fr.rend(); ++it)
        if (it->first == name) return &it->second;
    }
    if (barrier_ > 0) {
      for (auto it = frames_[0].rbegin(); it != frames_[0].rend(); ++it)
        if (it->first == name) return &it->second;
    }
    return nullptr;
  }

  // Writes to the top frame only. Assigning a name that exists further down creates a new variable
  // that shadows it, so a set inside a loop does not change the outer one. Reusing an existing
  // entry keeps names from piling up in the frame.
  void set_var(std::string_view name, Value v) {
    auto& fr = frames_.back();
    for (auto& e : fr)
      if (e.first == name) {
        e.second = std::move(v);
        return;
      }
    fr.emplace_back(std::string(name), std::move(v));
  }

  // ---- iteration

  std::vector<Value> iterate(const Value& v, int line) {
    switch (v.kind()) {
      case K::Undefined: return {};
      case K::List: return v.as_list().items;
      case K::Dict: {
        std::vector<Value> keys;
        keys.reserve(v.as_dict().size());
        for (const auto& [k, val] : v.as_dict().entries()) keys.push_back(k);
        return keys;
      }
      case K::String: {
        std::vector<Value> chars;
        const std::string& s = v.as_string();
        for (size_t i = 0; i < s.size();) {
          size_t len = 1;
          const unsigned char c = s[i];
          if (c >= 0xF0) len = 4;
          else if (c >= 0xE0) len = 3;
          else if (c >= 0xC0) len = 2;
          // Characters are cut by the length that the lead byte announces. The minimum keeps a
          // sequence truncated at the end of the string from running past it; the incomplete bytes
          // then form the last item.
          len = std::min(len, s.size() - i);
          chars.emplace_back(s.substr(i, len));
          i += len;
        }
        return chars;
      }
      default: fail_at(line, fmt::format("'{}' object is not iterable", type_name(v)));
    }
  }

  // ---- expressions

  Value eval(const Expr& e) {
    switch (e.kind) {
      case EK::Literal: return e.lit;
      // A name that is not bound gives Undefined, not an error. This is what makes "x is defined"
      // and the default filter work on missing variables.
      case EK::Name: {
        if (const Value* v = lookup_ptr(e.name)) return *v;
        return Value();
      }
      case EK::Attr: return get_attr(eval(*e.kids[0]), e.name, e);
      case EK::Item: return get_item(eval(*e.kids[0]), eval(*e.kids[1]), e);
      case EK::Slice: return slice(e);
      case EK::Call: return call(e);
      case EK::Filter: {
        Value subject = eval(*e.kids[0]);
        return apply_filter(e, std::move(subject));
      }
      case EK::Test: return Value(apply_test(e) != e.negate);
      case EK::Neg: {
        const Value v = eval(*e.kids[0]);
        if (is_intlike(v)) {
          // The smallest 64-bit integer has no positive counterpart, so negating it would
          // overflow.
          if (ival(v) == std::numeric_limits<int64_t>::min()) fail_at(e.line, "integer overflow");
          return Value(-ival(v));
        }
        if (v.kind() == K::Float) return Value(-v.as_float());
        fail_at(e.line, fmt::format("bad operand type for unary -: '{}'", type_name(v)));
      }
      case EK::Pos: {
        const Value v = eval(*e.kids[0]);
        if (!is_num(v)) fail_at(e.line, fmt::format("bad operand type for unary +: '{}'", type_name(v)));
        // Python's unary plus turns a boolean into an integer: +true is 1.
        return v.kind() == K::Bool ? Value(ival(v)) : v;
      }
      case EK::Not: return Value(!truthy(eval(*e.kids[0])));
      // "and" and "or" return one of their operands, not a boolean, and leave the second one
      // unevaluated when the first decides. "name or 'guest'" thus yields the name itself when it
      // is truthy.
      case EK::And: {
        Value l = eval(*e.kids[0]);
        if (!truthy(l)) return l;
        return eval(*e.kids[1]);
      }
      case EK::Or: {
        Value l = eval(*e.kids[0]);
        if (truthy(l)) return l;
        return eval(*e.kids[1]);
      }
      case EK::Binary: return binary(e.op, eval(*e.kids[0]), eval(*e.kids[1]), e.line);
      case EK::Compare: {
        Value left = eval(*e.kids[0]);
        // Handles chains. In "1 < x < 5" the operand x is evaluated once, compared with 1, then
        // moved to the left side and compared with 5. The first comparison that fails ends the
        // chain before later operands are evaluated.
        for (size_t i = 0; i < e.ops.size(); ++i) {
          Value right = eval(*e.kids[i + 1]);
          if (!compare_op(e.ops[i], left, right, e.line)) return Value(false);
          left = std::move(right);
        }
        return Value(true);
      }
      case EK::Cond: {
        // The children are stored in the order in which "a if c else b" is written: value,
        // condition, alternative. Only the branch that is taken gets evaluated, and a missing else
        // gives Undefined.
        if (truthy(eval(*e.kids[1]))) return eval(*e.kids[0]);
        if (e.kids[2]) return eval(*e.kids[2]);
        return Value();
      }
      case EK::ListLit:
      case EK::TupleLit: {
        std::vector<Value> items;
        items.reserve(e.kids.size());
        for (const auto& k : e.kids) items.push_back(no_namespace(eval(*k), e.line));
        return Value::list(std::move(items), e.kind == EK::TupleLit);
      }
      case EK::DictLit: {
        auto d = std::make_shared<Dict>();
        // Children alternate between key and value, so the step is two. Keys are evaluated too,
        // which means a bare name as a key stands for that variable's value.
        for (size_t i = 0; i + 1 < e.kids.size(); i += 2) d->set(eval(*e.kids[i]), no_namespace(eval(*e.kids[i + 1]), e.line));
        return Value(std::move(d));
      }
    }
    return Value();
  }

  // Namespaces are the only mutable values; keeping them out of every container rules out
  // reference cycles, which would leak and recurse without end.
  static Value no_namespace(Value v, int line) {
    if (v.kind() == K::Dict && v.as_dict().is_namespace) fail_at(line, "a namespace cannot be stored inside a list, map or namespace");
    return v;
  }

  Value get_attr(const Value& obj, const std::string& name, const Expr& e) {
    switch (obj.kind()) {
      case K::Dict: {
        const Value* v = obj.as_dict().find(std::string_view(name));
        return v ? *v : Value();
      }
      case K::Object: return obj.as_object().get(name);
      // A missing attribute is quietly Undefined, but reading on from there is an error. With an
      // empty map a, "a.b" gives Undefined while "a.b.c" stops the render.
      case K::Undefined: fail_at(e.line, fmt::format("cannot read attribute '{}' of an undefined value", name));
      default: return Value();
    }
  }

  Value get_item(const Value& obj, const Value& key, const Expr& e) {
    switch (obj.kind()) {
      case K::Dict: {
        const Value* v = obj.as_dict().find(key);
        return v ? *v : Value();
      }
      case K::List: {
        if (!is_intlike(key)) return Value();
        const auto& items = obj.as_list().items;
        int64_t i = ival(key);
        // Negative positions count from the end: with three items, -1 becomes 2. A position still
        // outside the list gives Undefined, where Python would raise an error.
        if (i < 0) i += int64_t(items.size());
        if (i < 0 || i >= int64_t(items.size())) return Value();
        return items[size_t(i)];
      }
      case K::String: {
        if (!is_intlike(key)) return Value();
        const std::string& s = obj.as_string();
        // For plain ASCII the byte at the index is the character. Other text must be decoded, or
        // the index could land in the middle of a sequence.
        if (is_ascii(s)) {
          int64_t i = ival(key);
          if (i < 0) i += int64_t(s.size());
          if (i < 0 || i >= int64_t(s.size())) return Value();
          return Value(std::string(1, s[size_t(i)]));
        }
        const auto cps = decode(s);
        int64_t i = ival(key);
        if (i < 0) i += int64_t(cps.size());
        if (i < 0 || i >= int64_t(cps.size())) return Value();
        std::string out;
        encode_cp(out, cps[size_t(i)]);
        return Value(std::move(out));
      }
      case K::Object: return key.is_string() ? obj.as_object().get(key.as_string()) : Value();
      case K::Undefined: fail_at(e.line, fmt::format("cannot read item {} of an undefined value", to_repr(key)));
      default: return Value();
    }
  }

  Value slice(const Expr& e) {
    const Value obj = eval(*e.kids[0]);
    // Treats a bound that was left out and an explicit none alike. The optional keeps "not given"
    // apart from 0, which matters because the default depends on the direction of the step.
    auto bound = [&](int k) -> std::optional<int64_t> {
      if (!e.kids[size_t(k)]) return std::nullopt;
      const Value v = eval(*e.kids[size_t(k)]);
      if (v.is_none()) return std::nullopt;
      if (!is_intlike(v)) fail_at(e.line, "slice indices must be integers or None");
      return ival(v);
    };
    const auto start = bound(1), stop = bound(2), step_o = bound(3);
    const int64_t step = step_o.value_or(1);
    if (step == 0) fail_at(e.line, "slice step cannot be zero");
    auto indices = [&](int64_t n) {
      std::vector<size_t> idx;
      // Brings a bound into the range that the walk may use. Forward that is 0 to n; backward it
      // is -1 to n - 1, where -1 means "before the first item" and lets the walk include index 0.
      auto clamp = [&](std::optional<int64_t> v, int64_t def) -> int64_t {
        if (!v) return def;
        int64_t x = *v;
        if (x < 0) x += n;
        if (step > 0) return std::clamp<int64_t>(x, 0, n);
        return std::clamp<int64_t>(x, -1, n - 1);
      };
      // With n = 5 and [::-1] this gives b = 4 and en = -1, so the walk visits 4, 3, 2, 1, 0. With
      // [-3:-1] the bounds become 2 and 4, and items 2 and 3 are taken.
      const int64_t b = clamp(start, step > 0 ? 0 : n - 1);
      const int64_t en = clamp(stop, step > 0 ? n : -1);
      for (int64_t i = b; step > 0 ? i < en : i > en; i += step) idx.push_back(size_t(i));
      return idx;
    };
    if (obj.kind() == K::List) {
      const auto& items = obj.as_list().items;
      std::vector<Value> out;
      for (size_t i : indices(int64_t(items.size()))) out.push_back(items[i]);
      // A slice of a tuple is again a tuple, and a slice of a list is a list.
      return Value::list(std::move(out), obj.as_list().tuple);
    }
    if (obj.is_string()) {
      const std::string& s = obj.as_string();
      std::string out;
      if (is_ascii(s)) {
        if (step == 1) {
          const auto idx = indices(int64_t(s.size()));
          // With step 1 the positions are consecutive, so one substr replaces the character loop.
          // The empty test is needed because front() has no meaning on an empty vector.
          if (!idx.empty()) out = s.substr(idx.front(), idx.size());
        } else {
          for (size_t i : indices(int64_t(s.size()))) out += s[i];
        }
      } else {
        const auto cps = decode(s);
        for (size_t i : indices(int64_t(cps.size()))) encode_cp(out, cps[i]);
      }
      return Value(std::move(out));
    }
    if (obj.is_undefined()) fail_at(e.line, "cannot slice an undefined value");
    fail_at(e.line, fmt::format("'{}' object is not subscriptable", type_name(obj)));
  }

  // Child 0 of a call, filter or test is the callee or the subject, so callers pass first = 1.
  // Positional arguments are evaluated from left to right, then the keywords.
  Args eval_args(const Expr& e, size_t first) {
    Args a;
    for (size_t i = first; i < e.kids.size(); ++i) a.pos.push_back(eval(*e.kids[i]));
    for (const auto& [k, v] : e.kwargs) a.kw.emplace_back(k, eval(*v));
    a.kw_used.assign(a.kw.size(), false);
    return a;
  }

  // Applies an arithmetic or concatenation operator with Python's rules. Integer results are
  // checked for overflow and do not wrap around, and strings and lists are measured against the
  // render limits before or just after they grow.
  Value binary(Op op, const Value& a, const Value& b, int line) {
    auto check_size = [&](size_t n) {
      if (n > lim_.max_output_bytes) fail_at(line, fmt::format("string exceeds the limit of {} bytes", lim_.max_output_bytes));
    };
    auto bad = [&](const char* sym) -> Value {
      fail_at(line, fmt::format("unsupported operand types for {}: '{}' and '{}'", sym, type_name(a), type_name(b)));
    };
    switch (op) {
      case Op::Concat: {
        // Unlike "+", concatenation accepts every kind and converts both sides to text, so 1 ~ "a"
        // gives "1a".
        std::string out = a.is_string() ? a.as_string() : to_str(a);
        const std::string rb = b.is_string() ? b.as_string() : to_str(b);
        check_size(out.size() + rb.size());
        out += rb;
        return Value(std::move(out));
      }
      case Op::Add:
        if (is_intlike(a) && is_intlike(b)) {
          int64_t r;
          if (__builtin_add_overflow(ival(a), ival(b), &r)) fail_at(line, "integer overflow");
          return Value(r);
        }
        if (is_num(a) && is_num(b)) return Value(fval(a) + fval(b));
        if (a.is_string() && b.is_string()) {
          check_size(a.as_string().size() + b.as_string().size());
          return Value(a.as_string() + b.as_string());
        }
        if (a.kind() == K::List && b.kind() == K::List) {
          std::vector<Value> items = a.as_list().items;
          items.insert(items.end(), b.as_list().items.begin(), b.as_list().items.end());
          // Lists have no byte size to check, so the loop iteration limit serves as their maximum
          // length.
          if (items.size() > lim_.max_loop_iterations) fail_at(line, "list exceeds the size limit");
          return Value::list(std::move(items), a.as_list().tuple);
        }
        return bad("+");
      case Op::Sub:
        if (is_intlike(a) && is_intlike(b)) {
          int64_t r;
          if (__builtin_sub_overflow(ival(a), ival(b), &r)) fail_at(line, "integer overflow");
          return Value(r);
        }
        if (is_num(a) && is_num(b)) return Value(fval(a) - fval(b));
        return bad("-");
      case Op::Mul: {
        if (is_intlike(a) && is_intlike(b)) {
          int64_t r;
          if (__builtin_mul_overflow(ival(a), ival(b), &r)) fail_at(line, "integer overflow");
          return Value(r);
        }
        if (is_num(a) && is_num(b)) return Value(fval(a) * fval(b));
        // Picks the operand to repeat, whichever side it stands on: both "ab" * 3 and 3 * "ab"
        // work. It stays null when neither side is a string or list paired with an integer.
        const Value* seq = (a.is_string() || a.kind() == K::List) && is_intlike(b) ? &a
                           : (b.is_string() || b.kind() == K::List) && is_intlike(a) ? &b : nullptr;
        if (!seq) return bad("*");
        // A negative count gives an empty result, as in Python.
        const int64_t times = std::max<int64_t>(0, ival(seq == &a ? b : a));
        if (seq->is_string()) {
          const std::string& s = seq->as_string();
          // Dividing the limit avoids computing size * times, which could overflow. With a limit
          // of 100 and a string of 30 bytes, 100 / 30 is 3, so a count of 4 is refused before
          // anything is allocated. The empty test also prevents a division by zero.
          if (!s.empty() && uint64_t(times) > lim_.max_output_bytes / s.size()) check_size(lim_.max_output_bytes + 1);
          std::string out;
          out.reserve(s.size() * size_t(times));
          for (int64_t i = 0; i < times; ++i) out += s;
          return Value(std::move(out));
        }
        const auto& items = seq->as_list().items;
        if (!items.empty() && uint64_t(times) > lim_.max_loop_iterations / items.size()) fail_at(line, "list exceeds the size limit");
        std::vector<Value> out;
        for (int64_t i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
        return Value::list(std::move(out), seq->as_list().tuple);
      }
      case Op::Div:
        if (!is_num(a) || !is_num(b)) return bad("/");
        if (fval(b) == 0) fail_at(line, "division by zero");
        // True division always gives a float, even for two integers: 6 / 3 is 2.0.
        return Value(fval(a) / fval(b));
      case Op::FloorDiv:
        if (!is_num(a) || !is_num(b)) return bad("//");
        if (fval(b) == 0) fail_at(line, "integer division or modulo by zero");
        if (is_intlike(a) && is_intlike(b)) {
          const int64_t x = ival(a), y = ival(b);
          // This is the one integer quotient that does not fit in 64 bits.
          if (x == std::numeric_limits<int64_t>::min() && y == -1) fail_at(line, "integer overflow");
          int64_t q = x / y;
          // C++ rounds towards zero while Python rounds down, so a negative, inexact quotient is
          // lowered by one. -7 // 2 gives -3 with a remainder first, then -4; -6 // 2 is exact and
          // stays -3.
          if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
          return Value(q);
        }
        return Value(std::floor(fval(a) / fval(b)));
      case Op::Mod:
        if (!is_num(a) || !is_num(b)) return bad("%");
        if (fval(b) == 0) fail_at(line, "integer division or modulo by zero");
        if (is_intlike(a) && is_intlike(b)) {
          const int64_t x = ival(a), y = ival(b);
          // Everything is divisible by -1, so the result is known. Computing it would overflow for
          // the smallest integer.
          if (y == -1) return Value(int64_t(0));
          int64_t r = x % y;
          // In Python the remainder takes the sign of the divisor. -7 % 3 is -1 in C++; the signs
          // differ, so 3 is added and the result is 2. The float branch makes the same correction
          // after fmod.
          if (r != 0 && ((r < 0) != (y < 0))) r += y;
          return Value(r);
        } else {
          const double x = fval(a), y = fval(b);
          double r = std::fmod(x, y);
          if (r != 0 && ((r < 0) != (y < 0))) r += y;
          return Value(r);
        }
      case Op::Pow:
        if (!is_num(a) || !is_num(b)) return bad("**");
        if (is_intlike(a) && is_intlike(b) && ival(b) >= 0) {
          int64_t r = 1, base = ival(a);
          for (int64_t i = 0; i < ival(b); ++i) {
            if (__builtin_mul_overflow(r, base, &r)) fail_at(line, "integer overflow");
            if (r == 0 || r == 1) break;
          }
          return Value(r);
        }
        return Value(std::pow(fval(a), fval(b)));
      default: return Value();
    }
  }

  // Backs the "in" operators and the "in" test. Strings look for a substring, lists compare items,
  // maps look at keys and not values, and objects answer by whether the attribute is defined. An
  // undefined container holds nothing, so "not in" is true for it.
  bool contains(const Value& container, const Value& item, int line) {
    switch (container.kind()) {
      case K::String:
        if (!item.is_string()) fail_at(line, fmt::format("'in <string>' requires string as left operand, not {}", type_name(item)));
        return container.as_string().find(item.as_string()) != std::string::npos;
      case K::List:
        for (const auto& v : container.as_list().items)
          if (values_equal(v, item)) return true;
        return false;
      case K::Dict: return container.as_dict().find(item) != nullptr;
      case K::Object: return item.is_string() && !container.as_object().get(item.as_string()).is_undefined();
      case K::Undefined: return false;
      default: fail_at(line, fmt::format("argument of type '{}' is not iterable", type_name(container)));
    }
  }

  bool compare_op(Op op, const Value& a, const Value& b, int line) {
    switch (op) {
      // Equality works across all kinds without an ordering, so it is settled before
      // compare_values, which throws for kinds it cannot order.
      case Op::Eq: return values_equal(a, b);
      case Op::Ne: return !values_equal(a, b);
      case Op::In: return contains(b, a, line);
      case Op::NotIn: return !contains(b, a, line);
      default: break;
    }
    int c;
    try {
      // compare_values knows no line, so its error is caught here and thrown again with the
      // operator's line.
      c = compare_values(a, b);
    } catch (const TemplateError& err) {
      fail_at(line, err.what());
    }
    switch (op) {
      case Op::Lt: return c < 0;
      case Op::Le: return c <= 0;
      case Op::Gt: return c > 0;
      case Op::Ge: return c >= 0;
      default: return false;
    }
  }

  // ---- calls

  Value call(const Expr& e) {
    const Expr& callee = *e.kids[0];
    if (callee.kind == EK::Attr) {
      const Value obj = eval(*callee.kids[0]);
      Args args = eval_args(e, 1);
      // Built-in methods are tried first; an empty optional means there is no such method, and the
      // attribute's value is called instead. obj is passed on to get_attr, so the expression
      // before the dot is evaluated just once.
      if (auto r = call_method(obj, callee.name, args, e.line)) return *r;
      return call_value(get_attr(obj, callee.name, callee), args, e.line, callee.name);
    }
    if (callee.kind == EK::Name) {
      const Value* v = lookup_ptr(callee.name);
      Args args = eval_args(e, 1);
      // A variable hides a global function of the same name: after a macro called "range" is
      // defined, range(...) calls the macro. Only an unbound or undefined name reaches
      // call_global.
      if (v && !v->is_undefined()) return call_value(*v, args, e.line, callee.name);
      return call_global(callee.name, args, e.line);
    }
    const Value f = eval(callee);
    Args args = eval_args(e, 1);
    return call_value(f, args, e.line, "value");
  }

  Value call_value(const Value& f, Args& args, int line, const std::string& name) {
    if (f.kind() != K::Callable) {
      if (f.is_undefined()) fail_at(line, fmt::format("'{}' is undefined", name));
      fail_at(line, fmt::format("'{}' object is not callable", type_name(f)));
    }
    // Macros are the only callables this renderer can run, and the cast confirms that the value is
    // one before its definition is used.
    const auto* m = dynamic_cast<const MacroFn*>(f.as_callable().get());
    if (!m) fail_at(line, "object is not callable");
    return call_macro(*m->def, args, line);
  }

  // Runs a macro body in a frame of its own and returns its output as a string. The order matters:
  // bind the arguments, reject leftovers, save and replace the scope state, run, restore.
  Value call_macro(const Stmt& def, Args& args, int line) {
    // Every macro call also uses native stack through exec and eval, so this limit is what stops
    // endless template recursion before the stack runs out.
    if (call_depth_ >= lim_.max_call_depth) fail_at(line, fmt::format("macro call depth limit of {} exceeded", lim_.max_call_depth));
    if (args.pos.size() > def.params.size())
      fail_at(line, fmt::format("macro '{}' takes not more than {} argument(s)", def.name, def.params.size()));
    std::vector<std::pair<std::string, Value>> bound;
    for (size_t i = 0; i < def.params.size(); ++i) {
      const auto& [pname, pdef] = def.params[i];
      Value v = args.get(i, pname);
      // The default is used for a parameter that was not passed by position and is undefined by
      // keyword. An undefined value passed by position stays undefined. The new frame is not
      // pushed yet, so defaults are evaluated in the caller's scope.
      if (v.is_undefined() && i >= args.pos.size() && pdef) v = eval(*pdef);
      bound.emplace_back(pname, std::move(v));
    }
    for (size_t k = 0; k < args.kw.size(); ++k)
      if (!args.kw_used[k]) fail_at(line, fmt::format("macro '{}' has no argument '{}'", def.name, args.kw[k].first));
    const size_t saved_barrier = barrier_;
    const int saved_loops = loop_depth_;
    frames_.emplace_back(std::move(bound));
    // From here on lookup_ptr sees this frame, the ones pushed above it, and frame 0. The old
    // barrier is saved so that nested macro calls each get their own view and give it back.
    barrier_ = frames_.size() - 1;
    // A loop around the call is not a loop of the macro, so a break in the macro's body must fail
    // instead of being accepted on the caller's behalf.
    loop_depth_ = 0;
    ++call_depth_;
    std::string out;
    exec_body(def.body, out);
    --call_depth_;
    loop_depth_ = saved_loops;
    barrier_ = saved_barrier;
    frames_.pop_back();
    return Value(std::move(out));
  }

  // Functions that exist without being defined by a template. Each branch returns or throws, so
  // reaching the end means the name is unknown.
  Value call_global(const std::string& name, Args& args, int line) {
    if (name == "range") {
      int64_t start = 0, stop, step = 1;
      auto as_int = [&](const Value& v) {
        if (!is_intlike(v)) fail_at(line, "range() arguments must be integers");
        return ival(v);
      };
      // With one argument it is the stop value and the start stays 0, as in Python.
      if (args.pos.size() == 1) stop = as_int(args.pos[0]);
      else if (args.pos.size() == 2 || args.pos.size() == 3) {
        start = as_int(args.pos[0]);
        stop = as_int(args.pos[1]);
        if (args.pos.size() == 3) step = as_int(args.pos[2]);
      } else {
        fail_at(line, "range() takes 1 to 3 arguments");
      }
      if (step == 0) fail_at(line, "range() arg 3 must not be zero");
      // The length is computed before anything is built, so an oversized range is refused without
      // allocating. range(0, 10, 3) gives ceil(10 / 3) = 4 for 0, 3, 6, 9; a range running against
      // its step gives a negative number, raised to 0. Doubles are used because stop - start could
      // overflow as integers.
      const double count = std::max(0.0, std::ceil((double(stop) - double(start)) / double(step)));
      if (count > double(lim_.max_loop_iterations)) fail_at(line, fmt::format("range() exceeds the loop iteration limit of {}", lim_.max_loop_iterations));
      std::vector<Value> items;
      for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) items.emplace_back(i);
      return Value::list(std::move(items));
    }
    if (name == "namespace" || name == "dict") {
      auto d = std::make_shared<Dict>();
      // Both functions build the same map, and this flag is the whole difference: it allows
      // attribute assignment in exec and makes no_namespace reject the value inside containers.
      d->is_namespace = name == "namespace";
      for (const auto& p : args.pos) {
        if (p.kind() != K::Dict) fail_at(line, fmt::format("{}() takes a mapping as positional argument", name));
        for (const auto& [k, v] : p.as_dict().entries()) d->set(k, v);
      }
      // Keywords are set after the positional maps, so they override entries of the same key.
      for (const auto& [k, v] : args.kw) d->set(Value(std::string(k)), no_namespace(v, line));
      return Value(std::move(d));
    }
    if (name == "raise_exception") {
      const Value msg = args.get(0, "message");
      // Always throws. The template's message becomes the text of the render error.
      fail_at(line, to_str(msg));
    }
    fail_at(line, fmt::format("'{}' is undefined", name));
  }

  // An empty result means that the object has no such built-in method. It is not an error, because
  // call goes on to look for a callable attribute.
  std::optional<Value> call_method(const Value& obj, const std::string& name, Args& args, int line);

  // ---- filters and tests

  Value apply_filter(const Expr& e, Value subject);
  bool apply_test(const Expr& e);
  bool run_test(int id, const std::string& name, const Value& v, Args& args, int line);

  // Applies filters to text captured by a block, which has no expression of its own. The innermost
  // filter has a null child where the subject would be; the recursion goes down to it first, so
  // "trim|upper" trims and then changes case.
  Value apply_filter_chain(const Expr& e, Value v) {
    if (e.kids[0]) v = apply_filter_chain(*e.kids[0], std::move(v));
    return apply_filter(e, std::move(v), true);
  }
  Value apply_filter(const Expr& e, Value subject, bool) {
    Args args = eval_args(e, 1);
    return run_filter(e.builtin, e.name, std::move(subject), args, e.line);
  }
  Value run_filter(int id, const std::string& name, Value v, Args& args, int line);

  const Program& p_;
  const Limits& lim_;
  // Innermost frame last. Frames are small vectors searched linearly by name. Loops and macro
  // calls push one and pop it on normal exit, so the depth is the same before and after each
  // statement.
  std::vector<std::vector<std::pair<std::string, Value>>> frames_;
  // Index of the running macro's frame, or 0 at the top level, where no frame is hidden.
  size_t barrier_ = 0;
  // Counts the passes of every loop in the render, including loops inside macros, and is never
  // lowered.
  uint64_t iterations_ = 0;
  uint32_t call_depth_ = 0;
  // Open loops in the current macro or at the top level; call_macro sets it to 0 and puts it back
  // afterwards.
  int loop_depth_ = 0;
};

// ---- strings

std::string strip_chars(const std::string& s, const Value& chars, bool left, bool right) {
  if (chars.is_undefined() || chars.is_none()) {
    if (is_ascii(s)) {
      size_t b = 0, e = s.size();
      auto ws = [](char c) { return c == ' ' || (c >= 9 && c <= 13) || (c >= 0x1c && c <= 0x1f); };
      if (left) while (b < e && ws(s[b])) ++b;
      if (right) while (e > b && ws(s[e - 1])) --e;
      return s.substr(b, e - b);
    }
    const auto cps = decode(s);
    size_t b = 0, e = cps.size();
    if (left) while (b < e && is_space_cp(cps[b])) ++b;
    if (right) while (e > b && is_space_cp(cps[e - 1])) --e;
    std::string out;
    for (size_t i = b; i < e; ++i) encode_cp(out, cps[i]);
    return out;
  }
  if (!chars.is_string()) fail("strip arg must be None or str");
  // chars is a set of code points, not a prefix or suffix. Stripping "ab" from "bacab" removes b
  // and a on the left and b and a on the right, which leaves "c".
  const auto set = decode(chars.as_string());
  const auto cps = decode(s);
  auto in = [&](uint32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); };
  size_t b = 0, e = cps.size();
  if (left) while (b < e && in(cps[b])) ++b;
  // The bound b keeps the right side from passing the left one, so a string made up entirely of
  // stripped characters ends as an empty string.
  if (right) while (e > b && in(cps[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) encode_cp(out, cps[i]);
  return out;
}

// Has two modes, as in Python. Without a separator, runs of whitespace count as one and empty
// pieces do not occur, so an empty string gives an empty list. With a separator every piece is
// kept. A negative maxsplit means no limit.
std::vector<Value> split(const std::string& s, const Value& sep, int64_t maxsplit) {
  std::vector<Value> out;
  if (sep.is_undefined() || sep.is_none()) {
    const auto cps = decode(s);
    size_t i = 0;
    while (i < cps.size()) {
      while (i < cps.size() && is_space_cp(cps[i])) ++i;
      if (i >= cps.size()) break;
      // Once maxsplit words are out, the remainder becomes the last piece with its inner spacing
      // intact: "a b  c" with maxsplit 1 gives "a" and "b  c".
      if (maxsplit >= 0 && int64_t(out.size()) == maxsplit) {
        size_t e = cps.size();
        while (e > i && is_space_cp(cps[e - 1])) --e;
        std::string w;
        for (size_t k = i; k < e; ++k) encode_cp(w, cps[k]);
        out.emplace_back(std::move(w));
        return out;
      }
      std::string w;
      while (i < cps.size() && !is_space_cp(cps[i])) encode_cp(w, cps[i++]);
      out.emplace_back(std::move(w));
    }
    return out;
  }
  if (!sep.is_string()) fail("must be str or None");
  const std::string& d = sep.as_string();
  // An empty separator would match at every position without moving forward, so the loop below
  // would not end.
  if (d.empty()) fail("empty separator");
  size_t pos = 0;
  while (true) {
    if (maxsplit >= 0 && int64_t(out.size()) == maxsplit) break;
    const size_t f = s.find(d, pos);
    if (f == std::string::npos) break;
    out.emplace_back(s.substr(pos, f - pos));
    pos = f + d.size();
  }
  // The text after the last separator is always added, even when empty. "a,,b" gives "a", "" and
  // "b", and an empty string gives one empty piece.
  out.emplace_back(s.substr(pos));
  return out;
}

// Replaces from left to right without rescanning what was inserted, so replacing "a" with "aa"
// ends. A negative count means all occurrences, and cap bounds the growth, which can be large when
// to is longer than from.
std::string replace_all(const std::string& s, const std::string& from, const std::string& to, int64_t count, uint64_t cap) {
  std::string out;
  // An empty pattern matches before each character and at the end, so replacing "" with "-" in
  // "ab" gives "-a-b-". The loop therefore runs once more than there are characters.
  if (from.empty()) {
    const auto cps = decode(s);
    int64_t done = 0;
    for (size_t i = 0; i <= cps.size(); ++i) {
      if (count < 0 || done < count) {
        out += to;
        ++done;
      }
      if (i < cps.size()) encode_cp(out, cps[i]);
      if (out.size() > cap) fail("string exceeds the size limit");
    }
    return out;
  }
  size_t pos = 0;
  int64_t done = 0;
  while (count < 0 || done < count) {
    const size_t f = s.find(from, pos);
    if (f == std::string::npos) break;
    out.append(s, pos, f - pos);
    out += to;
    if (out.size() > cap) fail("string exceeds the size limit");
    pos = f + from.size();
    ++done;
  }
  out.append(s, pos);
  return out;
}

// Raises the first code point and lowers all the rest, so "hELLO" becomes "Hello". Splitting by
// code points keeps an accented first letter in one piece.
std::string capitalize(const std::string& s) {
  if (s.empty()) return s;
  const auto cps = decode(s);
  std::string first, rest;
  encode_cp(first, cps[0]);
  for (size_t i = 1; i < cps.size(); ++i) encode_cp(rest, cps[i]);
  return icu_case(first, true) + icu_case(rest, false);
}

// Python's str.title(): a cased letter after an uncased character starts a word.
std::string py_title(const std::string& s) {
  const auto cps = decode(s);
  std::string out;
  bool prev_cased = false;
  for (uint32_t c : cps) {
    std::string ch;
    encode_cp(ch, c);
    const bool cased = is_alpha_cp(c);
    // A letter is raised unless another letter stands right before it. Apostrophes and digits
    // break words, so "they're 2nd" becomes "They'Re 2Nd", where the title filter gives "They're
    // 2nd".
    out += cased ? icu_case(ch, !prev_cased) : ch;
    prev_cased = cased;
  }
  return out;
}

// The title filter: words start after whitespace and the characters - ( { [ <.
std::string filter_title(const std::string& s) {
  const auto cps = decode(s);
  std::string out;
  // Starts as true so that the first character of the text is treated like one after a separator.
  bool start = true;
  for (uint32_t c : cps) {
    std::string ch;
    encode_cp(ch, c);
    const bool sep = is_space_cp(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<';
    if (sep) {
      out += ch;
      start = true;
    } else {
      // Everything that is not a separator ends the start of a word, even a digit or an
      // apostrophe. In "2nd" the digit takes the raised slot and the letters stay lower case.
      out += icu_case(ch, start);
      start = false;
    }
  }
  return out;
}

bool starts_or_ends(const std::string& s, const Value& arg, bool starts) {
  auto one = [&](const Value& p) {
    if (!p.is_string()) fail("startswith/endswith first arg must be str or a tuple of str");
    const std::string& x = p.as_string();
    // Must come before the comparison, because s.size() - x.size() would wrap around for a longer
    // argument.
    if (x.size() > s.size()) return false;
    return starts ? s.compare(0, x.size(), x) == 0 : s.compare(s.size() - x.size(), x.size(), x) == 0;
  };
  // A list or tuple means "any of these", and the first match decides. An empty list gives false,
  // while an empty string matches every text.
  if (arg.kind() == K::List) {
    for (const auto& p : arg.as_list().items)
      if (one(p)) return true;
    return false;
  }
  return one(arg);
}

// Picks the method by the object's kind and then by name. Names that a kind does not have give an
// empty result. Arguments are checked with done before the work starts, and an error from the
// helpers gets the call's line in the handler at the end.
std::optional<Value> Interp::call_method(const Value& obj, const std::string& name, Args& a, int line) {
  try {
    if (obj.is_string()) {
      const std::string& s = obj.as_string();
      if (name == "strip" || name == "lstrip" || name == "rstrip") {
        const Value chars = a.get(0, "chars");
        a.done(name, 1);
        // The two flags exclude the opposite side: "strip" differs from both names and trims both
        // ends, "lstrip" only the left and "rstrip" only the right.
        return Value(strip_chars(s, chars, name != "rstrip", name != "lstrip"));
      }
      if (name == "split") {
        const Value sep = a.get(0, "sep");
        const Value max = a.get(1, "maxsplit", Value(int64_t(-1)));
        a.done(name, 2);
        return Value::list(split(s, sep, is_intlike(max) ? ival(max) : -1));
      }
      if (name == "startswith" || name == "endswith") {
        const Value p = a.get(0, "prefix");
        a.done(name, 1);
        return Value(starts_or_ends(s, p, name == "startswith"));
      }
      if (name == "replace") {
        const Value from = a.get(0, "old"), to = a.get(1, "new"), count = a.get(2, "count", Value(int64_t(-1)));
        a.done(name, 3);
        if (!from.is_string() || !to.is_string()) fail("replace() arguments must be str");
        return Value(replace_all(s, from.as_string(), to.as_string(), is_intlike(count) ? ival(count) : -1, lim_.max_output_bytes));
      }
      if (name == "lower" || name == "upper") {
        a.done(name, 0);
        return Value(icu_case(s, name == "upper"));
      }
      if (name == "title") {
        a.done(name, 0);
        return Value(py_title(s));
      }
      if (name == "capitalize") {
        a.done(name, 0);
        return Value(capitalize(s));
      }
      if (name == "find" || name == "rfind" || name == "count" || name == "index") {
        const Value sub = a.get(0, "sub");
        a.done(name, 1);
        if (!sub.is_string()) fail(fmt::format("{}() argument must be str", name));
        const std::string& x = sub.as_string();
        if (name == "count") {
          // As in Python, the empty string is found between all characters and at both ends, so
          // "abc" contains it 4 times. The search loop below could not count it, because it would
          // not advance.
          if (x.empty()) return Value(int64_t(cp_len(s) + 1));
          int64_t n = 0;
          // Each search resumes after the previous match, so matches do not overlap: "aa" occurs
          // twice in "aaaa", not three times.
          for (size_t p = s.find(x); p != std::string::npos; p = s.find(x, p + x.size())) ++n;
          return Value(n);
        }
        const size_t p = name == "rfind" ? s.rfind(x) : s.find(x);
        if (p == std::string::npos) {
          if (name == "index") fail("substring not found");
          return Value(int64_t(-1));
        }
        // The search works on bytes, but templates count characters, so the bytes before the match
        // are converted. In "héllo" the first "l" is at byte 3, and the prefix "hé" makes the
        // result 2.
        return Value(int64_t(cp_len(s.substr(0, p))));
      }
      if (name == "join") {
        const Value seq = a.get(0, "iterable");
        a.done(name, 1);
        std::string out;
        bool first = true;
        for (const auto& v : iterate(seq, line)) {
          // Unlike the join filter, the method does not convert items, so a number in the list is
          // an error, as in Python.
          if (!v.is_string()) fail(fmt::format("sequence item: expected str instance, {} found", type_name(v)));
          if (!first) out += s;
          first = false;
          out += v.as_string();
          if (out.size() > lim_.max_output_bytes) fail("string exceeds the size limit");
        }
        return Value(std::move(out));
      }
      if (name == "splitlines") {
        a.done(name, 0);
        std::vector<Value> out;
        size_t pos = 0;
        // A line break at the very end does not add an empty last line, while one in the middle
        // does: "a", break, break, "b", break gives "a", "" and "b".
        while (pos < s.size()) {
          size_t e = s.find('\n', pos);
          if (e == std::string::npos) e = s.size();
          out.emplace_back(s.substr(pos, e - pos));
          pos = e + 1;
        }
        return Value::list(std::move(out));
      }
      if (name == "isdigit" || name == "isalpha" || name == "isspace" || name == "isalnum" || name == "islower" || name == "isupper") {
        a.done(name, 0);
        if (s.empty()) return Value(false);
        bool ok = true, cased = false;
        for (unsigned char c : s) {
          if (name == "isdigit") ok &= bool(std::isdigit(c));
          else if (name == "isalpha") ok &= bool(std::isalpha(c));
          else if (name == "isalnum") ok &= bool(std::isalnum(c));
          else if (name == "isspace") ok &= bool(std::isspace(c));
          else if (name == "islower") { ok &= !std::isupper(c); cased |= bool(std::islower(c)); }
          else { ok &= !std::islower(c); cased |= bool(std::isupper(c)); }
        }
        // islower and isupper need at least one letter of the right case besides having none of
        // the wrong one, so "a1" is lower but "12" is neither.
        if (name == "islower" || name == "isupper") ok &= cased;
        return Value(ok);
      }
      return std::nullopt;
    }
    if (obj.kind() == K::Dict) {
      const Dict& d = obj.as_dict();
      // A callable stored under the method's name wins: the empty result makes call run the stored
      // value. Other stored values do not hide the method, so items() still works on a map that
      // has plain data under "items".
      if (d.find(std::string_view(name)) && d.find(std::string_view(name))->kind() == K::Callable) return std::nullopt;
      if (name == "items" || name == "keys" || name == "values") {
        a.done(name, 0);
        std::vector<Value> out;
        out.reserve(d.size());
        for (const auto& [k, v] : d.entries()) {
          if (name == "items") out.push_back(Value::list({k, v}, true));
          else out.push_back(name == "keys" ? k : v);
        }
        return Value::list(std::move(out));
      }
      if (name == "get") {
        // A missing key gives none by default, as in Python, whereas reading it as an attribute or
        // item gives Undefined.
        const Value key = a.get(0, "key"), def = a.get(1, "default", Value::none());
        a.done(name, 2);
        const Value* v = d.find(key);
        return v ? *v : def;
      }
      return std::nullopt;
    }
    if (obj.kind() == K::List) {
      const auto& items = obj.as_list().items;
      if (name == "index" || name == "count") {
        const Value x = a.get(0, "value");
        a.done(name, 1);
        int64_t n = 0;
        for (size_t i = 0; i < items.size(); ++i)
          if (values_equal(items[i], x)) {
            if (name == "index") return Value(int64_t(i));
            ++n;
          }
        // count reports 0 for a value that is absent, but index has no position to return and
        // fails.
        if (name == "index") fail(fmt::format("{} is not in list", to_repr(x)));
        return Value(n);
      }
      return std::nullopt;
    }
    if (obj.kind() == K::Object && name == "cycle") {
      const auto* loop = dynamic_cast<const LoopObject*>(&obj.as_object());
      if (!loop) return std::nullopt;
      if (a.pos.empty()) fail("no items for cycling given");
      // The position wraps around the arguments. With "odd" and "even", indexes 0, 1, 2 give
      // "odd", "even", "odd".
      return a.pos[loop->index() % a.pos.size()];
    }
  } catch (const TemplateError& err) {
    fail_at(line, err.what());
  }
  return std::nullopt;
}

// ---- filter table

enum FilterId {
  F_tojson, F_trim, F_length, F_count, F_upper, F_lower, F_title, F_capitalize, F_default, F_d, F_join, F_first,
  F_last, F_list, F_string, F_int, F_float, F_abs, F_round, F_replace, F_items, F_dictsort, F_selectattr,
  F_rejectattr, F_select, F_reject, F_map, F_unique, F_sort, F_reverse, F_safe, F_escape, F_e, F_indent,
  F_min, F_max, F_sum, F_attr, F_wordcount, F_center, F_batch, F_tojson_end
};
const char* const kFilters[] = {
  "tojson", "trim", "length", "count", "upper", "lower", "title", "capitalize", "default", "d", "join", "first",
  "last", "list", "string", "int", "float", "abs", "round", "replace", "items", "dictsort", "selectattr",
  "rejectattr", "select", "reject", "map", "unique", "sort", "reverse", "safe", "escape", "e", "indent",
  "min", "max", "sum", "attr", "wordcount", "center", "batch",
};

// Tied to kTests by position in the same way as FilterId to kFilters. Operator spellings such as
// "==" are entries of their own, so they can be given by name to select and selectattr.
enum TestId {
  T_defined, T_undefined, T_none, T_boolean, T_false, T_true, T_integer, T_float, T_number, T_string, T_mapping,
  T_iterable, T_sequence, T_callable, T_even, T_odd, T_divisibleby, T_eq, T_equalto, T_eqop, T_ne, T_neop, T_lt,
  T_ltop, T_lessthan, T_le, T_leop, T_gt, T_gtop, T_greaterthan, T_ge, T_geop, T_in, T_sameas, T_lower, T_upper,
  T_end
};
const char* const kTests[] = {
  "defined", "undefined", "none", "boolean", "false", "true", "integer", "float", "number", "string", "mapping",
  "iterable", "sequence", "callable", "even", "odd", "divisibleby", "eq", "equalto", "==", "ne", "!=", "lt",
  "<", "lessthan", "le", "<=", "gt", ">", "greaterthan", "ge", ">=", "in", "sameas", "lower", "upper",
};

// Looks up the attribute argument of join, map, sort and similar filters. "user.name" on a map
// reads "user" and then "name". A missing step makes the result Undefined, even in the middle of a
// path, where get_attr would fail.
Value attribute_of(const Value& v, const Value& attr) {
  // "a.b" walks nested maps; an integer part indexes a list.
  if (!attr.is_string()) {
    if (v.kind() == K::Dict) {
      const Value* r = v.as_dict().find(attr);
      return r ? *r : Value();
    }
    return Value();
  }
  Value cur = v;
  const std::string& path = attr.as_string();
  size_t pos = 0;
  while (true) {
    const size_t dot = path.find('.', pos);
    const std::string part = path.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (cur.kind() == K::Dict) {
      const Value* r = cur.as_dict().find(std::string_view(part));
      cur = r ? *r : Value();
    } else if (cur.kind() == K::Object) {
      cur = cur.as_object().get(part);
    } else if (cur.kind() == K::List && !part.empty() && std::all_of(part.begin(), part.end(), ::isdigit)) {
      const size_t i = std::stoul(part);
      cur = i < cur.as_list().items.size() ? cur.as_list().items[i] : Value();
    } else {
      return Value();
    }
    if (dot == std::string::npos) return cur;
    pos = dot + 1;
  }
}

// Strings are measured in code points and maps in entries. Undefined has length 0, while numbers,
// booleans and none fail.
int64_t length_of(const Value& v) {
  switch (v.kind()) {
    case K::Undefined: return 0;
    case K::String: return int64_t(cp_len(v.as_string()));
    case K::List: return int64_t(v.as_list().items.size());
    case K::Dict: return int64_t(v.as_dict().size());
    default: fail(fmt::format("object of type '{}' has no len()", type_name(v)));
  }
}

Value Interp::run_filter(int id, const std::string& name, Value v, Args& a, int line) {
  try {
    switch (FilterId(id)) {
      case F_tojson: {
        const Value indent = a.get(0, "indent");
        // done allows one positional argument, so asking for position 99 makes this a keyword-only
        // option.
        const Value ensure_ascii = a.get(99, "ensure_ascii");
        a.done("tojson", 1);
        if (!ensure_ascii.is_undefined() && ensure_ascii.kind() != K::Bool)
          fail("tojson: ensure_ascii must be a boolean");
        // -1 stands for "no indent given". A given indent is held between 0 and 64, so that a
        // template cannot blow up the output with huge margins.
        int ind = -1;
        if (!indent.is_undefined() && !indent.is_none()) {
          if (!is_intlike(indent)) fail("tojson: indent must be an integer");
          ind = int(std::clamp<int64_t>(ival(indent), 0, 64));
        }
        std::string out;
        write_json(out, v, ind, 0);
        if (out.size() > lim_.max_output_bytes) fail(fmt::format("string exceeds the limit of {} bytes", lim_.max_output_bytes));
        return Value(std::move(out));
      }
      case F_trim: {
        const Value chars = a.get(0, "chars");
        a.done(name, 1);
        return Value(strip_chars(to_str(v), chars, true, true));
      }
      case F_length:
      case F_count: a.done(name, 0); return Value(length_of(v));
      case F_upper:
      case F_lower: a.done(name, 0); return Value(icu_case(to_str(v), id == F_upper));
      case F_title: a.done(name, 0); return Value(filter_title(to_str(v)));
      case F_capitalize: a.done(name, 0); return Value(capitalize(to_str(v)));
      case F_default:
      case F_d: {
        const Value def = a.get(0, "default_value", Value(std::string()));
        const Value boolean = a.get(1, "boolean", Value(false));
        a.done(name, 2);
        // Without the second argument only Undefined is replaced, so an empty string or 0 is kept.
        // With boolean set to true, any falsy value gives way to the default.
        if (v.is_undefined() || (truthy(boolean) && !truthy(v))) return def;
        return v;
      }
      case F_join: {
        const Value sep = a.get(0, "d", Value(std::string()));
        const Value attr = a.get(1, "attribute");
        a.done(name, 2);
        const std::string d = to_str(sep);
        std::string out;
        bool first = true;
        for (auto item : iterate(v, line)) {
          // The loop variable is a copy, so replacing it with its attribute leaves the source list
          // as it was.
          if (!attr.is_undefined()) item = attribute_of(item, attr);
          if (!first) out += d;
          first = false;
          out += to_str(item);
          if (out.size() > lim_.max_output_bytes) fail("string exceeds the size limit");
        }
        return Value(std::move(out));
      }
      case F_first:
      case F_last: {
        a.done(name, 0);
        const auto items = iterate(v, line);
        // An empty sequence has no first or last item, and the template gets Undefined instead of
        // an error.
        if (items.empty()) return Value();
        return id == F_first ? items.front() : items.back();
      }
      case F_list: a.done(name, 0); return Value::list(iterate(v, line));
      case F_string: a.done(name, 0); return v.is_string() ? v : Value(to_str(v));
      case F_int: {
        const Value def = a.get(0, "default", Value(int64_t(0)));
        a.done(name, 2);
        if (is_intlike(v)) return Value(ival(v));
        if (v.kind() == K::Float) return std::isfinite(v.as_float()) ? Value(int64_t(v.as_float())) : def;
        if (v.is_string()) {
          const std::string t = strip_chars(v.as_string(), Value(), true, true);
          try {
            size_t used = 0;
            // Text is tried as an integer first. "42" is used up completely and returned; for
            // "12.5" stoll stops after two characters, so the text is parsed again as a float and
            // cut to 12. "12abc" is used up by neither and gives the default.
            const long long i = std::stoll(t, &used, 10);
            if (used == t.size()) return Value(int64_t(i));
            const double d = std::stod(t, &used);
            if (used == t.size() && std::isfinite(d)) return Value(int64_t(d));
          } catch (...) {
          }
        }
        return def;
      }
      case F_float: {
        const Value def = a.get(0, "default", Value(0.0));
        a.done(name, 1);
        if (is_num(v)) return Value(fval(v));
        if (v.is_string()) {
          try {
            size_t used = 0;
            const std::string t = strip_chars(v.as_string(), Value(), true, true);
            const double d = std::stod(t, &used);
            if (used == t.size()) return Value(d);
          } catch (...) {
          }
        }
        return def;
      }
      case F_abs:
        a.done(name, 0);
        if (is_intlike(v)) return Value(ival(v) < 0 ? -ival(v) : ival(v));
        if (v.kind() == K::Float) return Value(std::fabs(v.as_float()));
        fail(fmt::format("bad operand type for abs(): '{}'", type_name(v)));
      case F_round: {
        const Value prec = a.get(0, "precision", Value(int64_t(0)));
        const Value method = a.get(1, "method", Value("common"));
        a.done(name, 2);
        if (!is_num(v)) fail("round: value must be a number");
        // Scales, rounds to a whole number and scales back: 3.14159 with precision 2 becomes
        // 314.159, then 314, then 3.14. The result is a float even for an integer.
        const double scale = std::pow(10.0, double(is_intlike(prec) ? ival(prec) : 0));
        const double x = fval(v) * scale;
        const std::string m = to_str(method);
        double r;
        // In the default rounding mode nearbyint sends halves to the even neighbour, as Python's
        // round does: 2.5 gives 2.0 and 3.5 gives 4.0.
        if (m == "common") r = std::nearbyint(x);
        else if (m == "ceil") r = std::ceil(x);
        else if (m == "floor") r = std::floor(x);
        else fail("method must be 'common', 'ceil' or 'floor'");
        return Value(r / scale);
      }
      case F_replace: {
        const Value from = a.get(0, "old"), to = a.get(1, "new"), count = a.get(2, "count");
        a.done(name, 3);
        return Value(replace_all(to_str(v), to_str(from), to_str(to), is_intlike(count) ? ival(count) : -1, lim_.max_output_bytes));
      }
      case F_items: {
        a.done(name, 0);
        if (v.is_undefined()) return Value::list({});
        if (v.kind() != K::Dict) fail("can only get item pairs from a mapping");
        std::vector<Value> out;
        for (const auto& [k, val] : v.as_dict().entries()) out.push_back(Value::list({k, val}, true));
        return Value::list(std::move(out));
      }
      case F_dictsort: {
        const Value cs = a.get(0, "case_sensitive", Value(false));
        const Value by = a.get(1, "by", Value("key"));
        const Value rev = a.get(2, "reverse", Value(false));
        a.done(name, 3);
        if (v.kind() != K::Dict) fail("dictsort: value must be a mapping");
        std::vector<std::pair<Value, Value>> entries = v.as_dict().entries();
        const bool by_value = to_str(by) == "value";
        // Sort key of an entry: its key or its value, in lower case when it is a string and case
        // does not matter. The entry itself keeps its spelling.
        auto keyf = [&](const std::pair<Value, Value>& e) {
          const Value& x = by_value ? e.second : e.first;
          return !truthy(cs) && x.is_string() ? Value(icu_case(x.as_string(), false)) : x;
        };
        std::stable_sort(entries.begin(), entries.end(), [&](const auto& x, const auto& y) {
          const int c = compare_values(keyf(x), keyf(y));
          return truthy(rev) ? c > 0 : c < 0;
        });
        std::vector<Value> out;
        for (auto& [k, val] : entries) out.push_back(Value::list({k, val}, true));
        return Value::list(std::move(out));
      }
      case F_selectattr:
      case F_rejectattr:
      case F_select:
      case F_reject: {
        // Four filters share this code. The "attr" pair tests an attribute of each item and the
        // other pair tests the item; the reject forms keep what the select forms drop.
        const bool by_attr = id == F_selectattr || id == F_rejectattr;
        const bool keep_true = id == F_selectattr || id == F_select;
        Value attr;
        size_t first_test = 0;
        if (by_attr) {
          if (a.pos.empty()) fail(fmt::format("{}: missing attribute", name));
          attr = a.pos[0];
          first_test = 1;
        }
        std::string test_name;
        int test_id = -1;
        Args targs;
        // What follows the attribute is a test name with its arguments. selectattr("n", "gt", 3)
        // sets attr to "n", the test to "gt" and targs to [3]. Without a test name, plain
        // truthiness decides.
        if (a.pos.size() > first_test) {
          test_name = to_str(a.pos[first_test]);
          test_id = find_test(test_name);
          if (test_id < 0) fail(fmt::format("no test named '{}'", test_name));
          targs.pos.assign(a.pos.begin() + long(first_test) + 1, a.pos.end());
        }
        a.kw_used.assign(a.kw.size(), true);
        std::vector<Value> out;
        for (const auto& item : iterate(v, line)) {
          const Value subject = by_attr ? attribute_of(item, attr) : item;
          const bool ok = test_id < 0 ? truthy(subject) : run_test(test_id, test_name, subject, targs, line);
          // The item itself is kept, not the attribute that was tested.
          if (ok == keep_true) out.push_back(item);
        }
        return Value::list(std::move(out));
      }
      case F_map: {
        const Value attr = a.get(99, "attribute");
        const Value def = a.get(99, "default");
        std::vector<Value> out;
        // Two forms exist: with the attribute keyword each item is replaced by that attribute,
        // otherwise the first positional argument names a filter to apply to each item.
        if (!attr.is_undefined()) {
          a.done(name, 0);
          for (const auto& item : iterate(v, line)) {
            Value r = attribute_of(item, attr);
            out.push_back(r.is_undefined() && !def.is_undefined() ? def : r);
          }
          return Value::list(std::move(out));
        }
        if (a.pos.empty()) fail("map: requires a filter name or attribute");
        const std::string fname = to_str(a.pos[0]);
        const int fid = find_filter(fname);
        if (fid < 0) fail(fmt::format("no filter named '{}'", fname));
        Args fargs;
        fargs.pos.assign(a.pos.begin() + 1, a.pos.end());
        for (size_t k = 0; k < a.kw.size(); ++k)
          if (!a.kw_used[k]) fargs.kw.push_back(a.kw[k]);
        for (const auto& item : iterate(v, line)) {
          // Each run marks keywords in get and checks them in done, so the flags are set up anew
          // per item, with one flag for each keyword.
          fargs.kw_used.assign(fargs.kw.size(), false);
          out.push_back(run_filter(fid, fname, item, fargs, line));
        }
        return Value::list(std::move(out));
      }
      case F_unique: {
        const Value attr = a.get(1, "attribute");
        a.done(name, 2);
        std::vector<Value> out, seen;
        for (const auto& item : iterate(v, line)) {
          Value key = attr.is_undefined() ? item : attribute_of(item, attr);
          // Strings are compared without regard to case, but the first item seen is kept as
          // written: "a", "A", "b" gives "a", "b".
          if (key.is_string()) key = Value(icu_case(key.as_string(), false));
          bool dup = false;
          // Keys are checked one by one with values_equal, so that lists and maps can be keys too.
          // The time grows with the square of the number of distinct items.
          for (const auto& s : seen)
            if (values_equal(s, key)) dup = true;
          if (!dup) {
            seen.push_back(key);
            out.push_back(item);
          }
        }
        return Value::list(std::move(out));
      }
      case F_sort: {
        const Value rev = a.get(0, "reverse", Value(false));
        const Value cs = a.get(1, "case_sensitive", Value(false));
        const Value attr = a.get(2, "attribute");
        a.done(name, 3);
        std::vector<Value> items = iterate(v, line);
        auto keyf = [&](const Value& x) {
          Value k = attr.is_undefined() ? x : attribute_of(x, attr);
          return !truthy(cs) && k.is_string() ? Value(icu_case(k.as_string(), false)) : k;
        };
        // A stable sort keeps items with equal keys in their original order. Reversing flips the
        // comparison and not the finished list, so this holds for descending order as well.
        std::stable_sort(items.begin(), items.end(), [&](const Value& x, const Value& y) {
          const int c = compare_values(keyf(x), keyf(y));
          return truthy(rev) ? c > 0 : c < 0;
        });
        return Value::list(std::move(items));
      }
      case F_reverse: {
        a.done(name, 0);
        if (v.is_string()) {
          // Strings are reversed by code point, because reversing the bytes would break multi-byte
          // characters.
          auto cps = decode(v.as_string());
          std::string out;
          for (size_t i = cps.size(); i-- > 0;) encode_cp(out, cps[i]);
          return Value(std::move(out));
        }
        std::vector<Value> items = iterate(v, line);
        std::reverse(items.begin(), items.end());
        return Value::list(std::move(items));
      }
      // Print writes text without escaping it, so there is no mark to set and the value passes
      // through unchanged.
      case F_safe: a.done(name, 0); return v;
      case F_escape:
      case F_e: {
        a.done(name, 0);
        const std::string s = to_str(v);
        std::string out;
        // One pass over the input means that the ampersands inserted here are not escaped again.
        // Applying the filter twice does escape them a second time.
        for (char c : s) {
          switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
          }
        }
        return Value(std::move(out));
      }
      case F_indent: {
        const Value width = a.get(0, "width", Value(int64_t(4)));
        const Value first = a.get(1, "first", Value(false));
        const Value blank = a.get(2, "blank", Value(false));
        a.done(name, 3);
        // A string width is used as the padding itself. A number gives that many spaces, held
        // between 0 and 256, and any other kind falls back to 4.
        const std::string pad = width.is_string() ? width.as_string() : std::string(size_t(std::clamp<int64_t>(is_intlike(width) ? ival(width) : 4, 0, 256)), ' ');
        const std::string s = to_str(v);
        std::string out;
        size_t pos = 0;
        bool first_line = true;
        while (true) {
          const size_t nl = s.find('\n', pos);
          const std::string ln = s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
          const bool is_blank = strip_chars(ln, Value(), true, true).empty();
          // By default neither the first line nor blank lines are padded, which suits text
          // inserted after something already on the line. The two options switch these exceptions
          // off separately.
          if ((first_line ? truthy(first) : true) && (truthy(blank) || !is_blank)) out += pad;
          out += ln;
          if (out.size() > lim_.max_output_bytes) fail("string exceeds the size limit");
          if (nl == std::string::npos) break;
          out += '\n';
          pos = nl + 1;
          first_line = false;
        }
        return Value(std::move(out));
      }
      case F_min:
      case F_max: {
        const Value cs = a.get(0, "case_sensitive", Value(false));
        const Value attr = a.get(1, "attribute");
        a.done(name, 2);
        const auto items = iterate(v, line);
        if (items.empty()) return Value();
        auto keyf = [&](const Value& x) {
          Value k = attr.is_undefined() ? x : attribute_of(x, attr);
          return !truthy(cs) && k.is_string() ? Value(icu_case(k.as_string(), false)) : k;
        };
        size_t best = 0;
        for (size_t i = 1; i < items.size(); ++i) {
          const int c = compare_values(keyf(items[i]), keyf(items[best]));
          // The comparison is strict, so among equal keys the first item wins for both min and
          // max. The item is returned, not its key.
          if (id == F_min ? c < 0 : c > 0) best = i;
        }
        return items[best];
      }
      case F_sum: {
        const Value attr = a.get(0, "attribute");
        Value total = a.get(1, "start", Value(int64_t(0)));
        a.done(name, 2);
        // Adding through binary brings the overflow and size checks with it, and lets start decide
        // the type: with a list as start, lists are joined.
        for (const auto& item : iterate(v, line)) total = binary(Op::Add, total, attr.is_undefined() ? item : attribute_of(item, attr), line);
        return total;
      }
      case F_attr: {
        const Value n = a.get(0, "name");
        a.done(name, 1);
        // Reads attributes of objects only. A map gives Undefined here, because its entries are
        // keys and not attributes.
        if (v.kind() == K::Object && n.is_string()) return v.as_object().get(n.as_string());
        return Value();
      }
      case F_wordcount: a.done(name, 0); return Value(int64_t(split(to_str(v), Value(), -1).size()));
      case F_center: {
        const Value width = a.get(0, "width", Value(int64_t(80)));
        a.done(name, 1);
        const std::string s = to_str(v);
        const int64_t w = std::min<int64_t>(is_intlike(width) ? ival(width) : 80, 4096);
        const int64_t len = int64_t(cp_len(s));
        if (w <= len) return Value(s);
        const int64_t total = w - len;
        // When the padding is odd, the extra space goes where Python puts it: to the left if the
        // width is odd too. "ab" in width 5 has 3 spaces, 1 + 1 on the left and 1 on the right;
        // "abc" in width 10 has 7, 3 on the left and 4 on the right.
        const int64_t left = total / 2 + (total & w & 1);
        return Value(std::string(size_t(left), ' ') + s + std::string(size_t(total - left), ' '));
      }
      case F_batch: {
        const Value size = a.get(0, "linecount");
        const Value fill = a.get(1, "fill_with");
        a.done(name, 2);
        if (!is_intlike(size) || ival(size) <= 0) fail("batch: linecount must be a positive integer");
        std::vector<Value> out, cur;
        for (const auto& item : iterate(v, line)) {
          cur.push_back(item);
          if (int64_t(cur.size()) == ival(size)) {
            out.push_back(Value::list(std::move(cur)));
            // cur was just moved from, and clear brings it back to a known empty state for the
            // next group.
            cur.clear();
          }
        }
        // The last group may be short. With five items, groups of 2 and a fill of 0 it becomes [5,
        // 0]; without a fill it stays [5].
        if (!cur.empty()) {
          if (!fill.is_undefined())
            while (int64_t(cur.size()) < ival(size)) cur.push_back(fill);
          out.push_back(Value::list(std::move(cur)));
        }
        return Value::list(std::move(out));
      }
      default: break;
    }
  } catch (const TemplateError& err) {
    const std::string what = err.what();
    // Errors from iterate, run_test or a nested run_filter already name a line and pass through
    // unchanged; the others get this filter's line.
    if (what.find("(line ") != std::string::npos) throw;
    fail_at(line, what);
  }
  fail_at(line, fmt::format("no filter named '{}'", name));
}

Value Interp::apply_filter(const Expr& e, Value subject) {
  Args args = eval_args(e, 1);
  return run_filter(e.builtin, e.name, std::move(subject), args, e.line);
}

bool Interp::apply_test(const Expr& e) {
  // The subject is evaluated like any expression, so a missing name arrives as Undefined and can
  // be tested. An expression that reads on from an undefined value still fails before the test
  // runs.
  const Value v = eval(*e.kids[0]);
  Args args = eval_args(e, 1);
  return run_test(e.builtin, e.name, v, args, e.line);
}

bool Interp::run_test(int id, const std::string& name, const Value& v, Args& a, int line) {
  // Fetches the one argument on demand, so tests that need none ignore it, and a missing argument
  // is reported by name. Only positional arguments are considered.
  auto arg = [&]() {
    if (a.pos.empty()) fail_at(line, fmt::format("test '{}' needs an argument", name));
    return a.pos[0];
  };
  switch (TestId(id)) {
    case T_defined: return !v.is_undefined();
    case T_undefined: return v.is_undefined();
    case T_none: return v.is_none();
    case T_boolean: return v.kind() == K::Bool;
    case T_false: return v.kind() == K::Bool && !v.as_bool();
    case T_true: return v.kind() == K::Bool && v.as_bool();
    // Booleans are excluded here, while "number" accepts them.
    case T_integer: return v.kind() == K::Int;
    case T_float: return v.kind() == K::Float;
    case T_number: return is_num(v);
    case T_string: return v.is_string();
    case T_mapping: return v.kind() == K::Dict;
    // Mirrors iterate: the kinds listed here are those it accepts, including Undefined, which
    // iterates as empty.
    case T_iterable: return v.is_undefined() || v.is_string() || v.kind() == K::List || v.kind() == K::Dict;
    case T_sequence: return v.is_string() || v.kind() == K::List || v.kind() == K::Dict;
    case T_callable: return v.kind() == K::Callable;
    case T_even:
    case T_odd:
      if (!is_intlike(v)) fail_at(line, fmt::format("test '{}' needs an integer", name));
      // In C++ the remainder of a negative odd number is -1, so comparing with 0 works for both
      // signs: -3 is odd.
      return (ival(v) % 2 == 0) == (id == T_even);
    case T_divisibleby: {
      const Value d = arg();
      if (!is_intlike(v) || !is_intlike(d) || ival(d) == 0) fail_at(line, "divisibleby needs non-zero integers");
      return ival(v) % ival(d) == 0;
    }
    case T_eq:
    case T_equalto:
    case T_eqop: return values_equal(v, arg());
    case T_ne:
    case T_neop: return !values_equal(v, arg());
    case T_lt:
    case T_ltop:
    case T_lessthan: return compare_op(Op::Lt, v, arg(), line);
    case T_le:
    case T_leop: return compare_op(Op::Le, v, arg(), line);
    case T_gt:
    case T_gtop:
    case T_greaterthan: return compare_op(Op::Gt, v, arg(), line);
    case T_ge:
    case T_geop: return compare_op(Op::Ge, v, arg(), line);
    // The operands are swapped: the value under test is the item, and the argument is the
    // container.
    case T_in: return contains(arg(), v, line);
    case T_sameas: {
      const Value o = arg();
      // Kinds must match before values are looked at, so 1 is not the same as true.
      if (v.kind() != o.kind()) return false;
      if (v.is_none() || v.is_undefined()) return true;
      if (v.kind() == K::Bool) return v.as_bool() == o.as_bool();
      if (v.kind() == K::Int) return v.as_int() == o.as_int();
      return false;
    }
    // Compares the string with its own lower case form, so text without letters, such as "123",
    // passes both this test and "upper".
    case T_lower: return v.is_string() && icu_case(v.as_string(), false) == v.as_string();
    case T_upper: return v.is_string() && icu_case(v.as_string(), true) == v.as_string();
    default: break;
  }
  fail_at(line, fmt::format("no test named '{}'", name));
}

}  // namespace

// Gives the filter's position in kFilters, which is its FilterId, or -1 for an unknown name. The
// map filter uses it at render time to resolve a filter given as a string.
int find_filter(const std::string& name) {
  for (int i = 0; i < int(std::size(kFilters)); ++i)
    if (name == kFilters[i]) return i;
  return -1;
}

// The counterpart for tests; select and its relatives use it for test names passed as arguments.
int find_test(const std::string& name) {
  for (int i = 0; i < int(std::size(kTests)); ++i)
    if (name == kTests[i]) return i;
  return -1;
}

// Errors come back as a value: a TemplateError gives its message, and running out of memory gives
// a fixed text. After an error the partial output is dropped along with the Interp.
std::expected<std::string, std::string> Template::render(const Context& context, const Limits& limits) const {
  if (!program_) return std::unexpected(std::string("template not compiled"));
  try {
    // A new Interp for every call means that frames, iteration counts and depths start from zero.
    // The compiled program is shared between renders, and the renderer writes only its size hint.
    Interp interp(*program_, limits);
    return interp.run(context);
  } catch (const TemplateError& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while rendering"));
  }
}

}  // namespace ambrel::jinja
