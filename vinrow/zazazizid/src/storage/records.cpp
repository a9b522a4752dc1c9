#include "zazazizid/storage/records.hpp"

#include <cstdint>
#include <cstring>
#include <fmt/core.h>
#include <optional>

#include "base/time.hpp"
#include "zazazizid/storage/encoding.hpp"

namespace zazazizid::storage {

namespace record_form {

constexpr unsigned char kTagged = 0xFF;  // short form, properties as tagged values
constexpr unsigned char kBinary = 0xFE;  // short form, properties in their binary form

// The tags of a short-form property value.
enum : unsigned char { kText = 0, kNumber = 1, kFalse = 2, kTrue = 3, kNull = 4, kWhole = 5, kStamp = 6 };
// The kinds of the binary form that the tags stand for (Value::Kind).
constexpr uint32_t kKindString = 0, kKindNumber = 1, kKindBoolean = 2, kKindNull = 14;

// A whole number a double holds exactly, up to 2^53 either way, is kept as its (zigzag) LEB128
// number: reading it back gives the same bits. Negative zero, fractions and larger values are not.
constexpr double kMaxWhole = 9007199254740992.0;

template <size_t N>
inline void put_le(std::string& out, uint64_t v) {
  char b[N];
  for (size_t i = 0; i < N; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, N);
}

void put_text(std::string& out, std::string_view s) {
  put_leb128(out, s.size());
  out.append(s);
}

// A text that is a UTC time to the second as RFC 3339 writes it ("2026-06-06T00:30:41Z", what a
// life graph's elements carry when they were made or happen) is kept as its seconds since 1970
// (zigzag LEB128: 5 bytes instead of 21), when writing those seconds back gives the same text.
constexpr size_t kStampSize = 20;

// The text of seconds whose year has four digits (what stamp_seconds takes).
std::string stamp_text(int64_t seconds) {
  const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const auto in_day = static_cast<unsigned>(seconds - days * 86400);
  const base::CivilDate c = base::civil_from_days(days);
  std::string out = "0000-00-00T00:00:00Z";
  auto put = [&](size_t at, size_t n, unsigned v) {
    for (size_t i = n; i-- > 0; v /= 10) out[at + i] = static_cast<char>('0' + v % 10);
  };
  put(0, 4, static_cast<unsigned>(c.year));
  put(5, 2, c.month);
  put(8, 2, c.day);
  put(11, 2, in_day / 3600);
  put(14, 2, in_day / 60 % 60);
  put(17, 2, in_day % 60);
  return out;
}

unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The seconds of `s` when it is such a text, and writing them back gives it.
std::optional<int64_t> stamp_seconds(std::string_view s) {
  if (s.size() != kStampSize || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t n, unsigned& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
  };
  unsigned y, mo, d, h, mi, se;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se)) return std::nullopt;
  // Every field in its range (a day past its month's end stays text): the seconds then write
  // back exactly this text.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return base::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
}

// Reads the short form front to back; every read fails on input that ends early.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool varint(uint64_t& v) { return read_leb128(in_, pos_, v); }
  bool byte(unsigned char& b) {
    if (pos_ >= in_.size()) return false;
    b = static_cast<unsigned char>(in_[pos_++]);
    return true;
  }
  bool bytes(size_t n, std::string_view& s) {
    if (n > in_.size() - pos_) return false;
    s = in_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool text(std::string_view& s) {
    uint64_t n = 0;
    return varint(n) && bytes(n, s);
  }
  bool le(int n, uint64_t& v) {
    std::string_view b;
    if (!bytes(static_cast<size_t>(n), b)) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return true;
  }
  std::string_view rest() const { return in_.substr(pos_); }
  bool done() const { return pos_ == in_.size(); }

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

// A node id as the planner generates it: "node_" and the hash in lower-case hex without leading
// zeros. Such an id, and only such an id, is the text of its number, so it reads back unchanged.
constexpr std::string_view kGenerated = "node_";

}  // namespace record_form

std::optional<uint64_t> generated_node_number(std::string_view id) {
  using record_form::kGenerated;
  if (!id.starts_with(kGenerated)) return std::nullopt;
  const std::string_view hex = id.substr(kGenerated.size());
  if (hex.empty() || hex.size() > 16 || (hex.size() > 1 && hex[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : hex) {
    const int d = lower_hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// As the planner writes it.
std::string generated_node_id(uint64_t v) { return fmt::format("node_{:x}", v); }

namespace record_form {

// An end's id: LEB128 of twice its length then its bytes, or 1 then a generated id's number as 8
// bytes, little-endian.
void put_end(std::string& out, std::string_view id) {
  if (auto v = generated_node_number(id)) {
    out.push_back(1);
    put_le<8>(out, *v);
    return;
  }
  put_leb128(out, uint64_t{id.size()} * 2);
  out.append(id);
}

// The end's id in the full form: its length as 8 bytes then its bytes.
bool read_end(Reader& r, std::string& out) {
  uint64_t n = 0;
  if (!r.varint(n)) return false;
  if (n == 1) {
    uint64_t v = 0;
    if (!r.le(8, v)) return false;
    const std::string text = generated_node_id(v);
    put_le<8>(out, text.size());
    out.append(text);
    return true;
  }
  std::string_view s;
  if (n % 2 || !r.bytes(n / 2, s)) return false;
  put_le<8>(out, s.size());
  out.append(s);
  return true;
}

// The tagged form of properties in their binary form, appended to `out`; false (with `out` as it
// was) when a value is of another kind or the bytes do not read.
bool put_tagged_properties(std::string& out, std::string_view binary) {
  const size_t start = out.size();
  auto fail = [&] {
    out.resize(start);
    return false;
  };
  Reader r(binary);
  uint64_t count = 0;
  // Each entry takes at least a key's length and a kind.
  if (!r.le(8, count) || count > binary.size() / 12) return fail();
  put_leb128(out, count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t n = 0, kind = 0;
    std::string_view key;
    if (!r.le(8, n) || !r.bytes(n, key) || !r.le(4, kind)) return fail();
    put_text(out, key);
    switch (kind) {
      case kKindString: {
        std::string_view s;
        if (!r.le(8, n) || !r.bytes(n, s)) return fail();
        if (const auto seconds = stamp_seconds(s)) {
          out.push_back(static_cast<char>(kStamp));
          put_leb128(out, (static_cast<uint64_t>(*seconds) << 1) ^ static_cast<uint64_t>(*seconds >> 63));
          break;
        }
        out.push_back(static_cast<char>(kText));
        put_text(out, s);
        break;
      }
      case kKindNumber: {
        uint64_t bits = 0;
        if (!r.le(8, bits)) return fail();
        double v;
        std::memcpy(&v, &bits, 8);
        if (v >= -kMaxWhole && v <= kMaxWhole) {
          const auto whole = static_cast<int64_t>(v);
          const auto back = static_cast<double>(whole);
          if (std::memcmp(&back, &v, 8) == 0) {
            out.push_back(static_cast<char>(kWhole));
            put_leb128(out, (static_cast<uint64_t>(whole) << 1) ^ static_cast<uint64_t>(whole >> 63));
            break;
          }
        }
        out.push_back(static_cast<char>(kNumber));
        put_le<8>(out, bits);
        break;
      }
      case kKindBoolean: {
        unsigned char b = 0;
        if (!r.byte(b) || b > 1) return fail();
        out.push_back(static_cast<char>(b ? kTrue : kFalse));
        break;
      }
      case kKindNull: out.push_back(static_cast<char>(kNull)); break;
      default: return fail();
    }
  }
  if (!r.done()) return fail();
  return true;
}

// Tagged properties back in their binary form, appended to `out`; read through only, and an empty
// map appended, without `with_values` (for readers of labels alone).
bool read_tagged_properties(Reader& r, std::string& out, bool with_values) {
  uint64_t count = 0;
  if (!r.varint(count)) return false;
  put_le<8>(out, with_values ? count : 0);
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view key, text;
    std::string stamp;
    unsigned char tag = 0;
    if (!r.text(key) || !r.byte(tag)) return false;
    uint32_t kind = kKindNull;
    uint64_t bits = 0;
    switch (tag) {
      case kText:
        if (!r.text(text)) return false;
        kind = kKindString;
        break;
      case kStamp: {
        uint64_t z = 0;
        if (!r.varint(z)) return false;
        const auto seconds = static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
        // Only what a four-digit year writes: anything else is no record this writer made.
        if (seconds < base::days_from_civil(0, 1, 1) * 86400 || seconds >= base::days_from_civil(10000, 1, 1) * 86400) return false;
        if (with_values) stamp = stamp_text(seconds);
        text = stamp;
        kind = kKindString;
        break;
      }
      case kNumber:
        if (!r.le(8, bits)) return false;
        kind = kKindNumber;
        break;
      case kWhole: {
        uint64_t z = 0;
        if (!r.varint(z)) return false;
        const auto v = static_cast<double>(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)));
        std::memcpy(&bits, &v, 8);
        kind = kKindNumber;
        break;
      }
      case kFalse:
      case kTrue: kind = kKindBoolean; break;
      case kNull: break;
      default: return false;
    }
    if (!with_values) continue;
    put_le<8>(out, key.size());
    out.append(key);
    put_le<4>(out, kind);
    if (kind == kKindString) {
      put_le<8>(out, text.size());
      out.append(text);
    } else if (kind == kKindNumber) {
      put_le<8>(out, bits);
    } else if (kind == kKindBoolean) {
      out.push_back(tag == kTrue ? 1 : 0);
    }
  }
  return true;
}

// The short form's properties: tagged when they all are plain values, else in their binary form.
// `marker` is where the record's first byte was put.
void put_properties(std::string& out, size_t marker, std::string_view binary) {
  if (put_tagged_properties(out, binary)) return;
  out[marker] = static_cast<char>(kBinary);
  out.append(binary);
}

// Whether the record under `id` may take the short form (see the header).
bool short_form_fits(std::string_view id) { return (id.size() & 0xFF) < kBinary; }

// Whether `rec` starts as a full-form record of `key` does: its length as 8 bytes, then its bytes.
bool starts_with_id(std::string_view rec, std::string_view key) {
  if (rec.size() < 8 || rec.size() - 8 < key.size()) return false;
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= static_cast<uint64_t>(static_cast<unsigned char>(rec[i])) << (8 * i);
  return n == key.size() && rec.substr(8, key.size()) == key;
}

void put_full_text(std::string& out, std::string_view s) {
  put_le<8>(out, s.size());
  out.append(s);
}

// The full form of a short-form record, in `buf`; false when `rec` does not read as one.
bool expand(RecordKind kind, std::string_view key, std::string_view rec, std::string& buf, bool with_properties) {
  buf.clear();
  // The full form is at most about three times the short one: one allocation for most records.
  buf.reserve(3 * rec.size() + 32);
  Reader r(rec);
  unsigned char marker = 0;
  if (!r.byte(marker) || (marker != kTagged && marker != kBinary)) return false;
  put_full_text(buf, key);
  if (kind == RecordKind::Node) {
    uint64_t labels = 0;
    if (!r.varint(labels)) return false;
    put_le<8>(buf, labels);
    for (uint64_t i = 0; i < labels; ++i) {
      std::string_view l;
      if (!r.text(l)) return false;
      put_full_text(buf, l);
    }
  } else {
    std::string_view label;
    if (!r.text(label)) return false;
    put_full_text(buf, label);
    if (!read_end(r, buf) || !read_end(r, buf)) return false;
  }
  if (marker == kBinary) {
    buf.append(r.rest());
    return true;
  }
  return read_tagged_properties(r, buf, with_properties) && r.done();
}

}  // namespace record_form

void put_full_node_record(std::string& out, std::string_view id, std::span<const std::string_view> labels, std::string_view properties) {
  record_form::put_full_text(out, id);
  record_form::put_le<8>(out, labels.size());
  for (auto l : labels) record_form::put_full_text(out, l);
  out.append(properties);
}

void put_full_edge_record(std::string& out, std::string_view id, std::string_view label, std::string_view from, std::string_view to,
                          std::string_view properties) {
  for (auto s : {id, label, from, to}) record_form::put_full_text(out, s);
  out.append(properties);
}

void put_node_record(std::string& out, std::string_view id, std::span<const std::string_view> labels, std::string_view properties) {
  using namespace record_form;
  if (!short_form_fits(id)) return put_full_node_record(out, id, labels, properties);
  const size_t marker = out.size();
  out.push_back(static_cast<char>(kTagged));
  put_leb128(out, labels.size());
  for (auto l : labels) put_text(out, l);
  put_properties(out, marker, properties);
}

void put_edge_record(std::string& out, std::string_view id, std::string_view label, std::string_view from, std::string_view to,
                     std::string_view properties) {
  using namespace record_form;
  if (!short_form_fits(id)) return put_full_edge_record(out, id, label, from, to, properties);
  const size_t marker = out.size();
  out.push_back(static_cast<char>(kTagged));
  put_text(out, label);
  put_end(out, from);
  put_end(out, to);
  put_properties(out, marker, properties);
}

std::string_view full_record(RecordKind kind, std::string_view key, std::string_view rec, std::string& buf, bool with_properties) {
  using namespace record_form;
  if (rec.empty() || starts_with_id(rec, key)) return rec;
  if (expand(kind, key, rec, buf, with_properties)) return buf;
  return rec;
}

}  // namespace zazazizid::storage
