#pragma once
// A compact JSON writer for request bodies: members in the order written, no white space, floats
// in their shortest round-trip form for their own width (a 32-bit 0.7 is written 0.7), whole
// numbers keeping ".0", non-finite numbers as null, strings escaped as serde_json does.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace kivo::inference::detail {

class JsonWriter {
 public:
  JsonWriter& begin_object() { sep(); out_.push_back('{'); comma_ = false; return *this; }
  JsonWriter& end_object() { out_.push_back('}'); comma_ = true; return *this; }
  JsonWriter& begin_array() { sep(); out_.push_back('['); comma_ = false; return *this; }
  JsonWriter& end_array() { out_.push_back(']'); comma_ = true; return *this; }
  JsonWriter& key(std::string_view k) {
    sep();
    base::append_json_string(out_, k);
    out_.push_back(':');
    comma_ = false;
    return *this;
  }
  JsonWriter& string(std::string_view s) { sep(); base::append_json_string(out_, s); comma_ = true; return *this; }
  JsonWriter& uint(uint64_t v);
  JsonWriter& sint(int64_t v);
  JsonWriter& f32(float v);
  JsonWriter& f64(double v);
  JsonWriter& boolean(bool v) { sep(); out_ += v ? "true" : "false"; comma_ = true; return *this; }
  JsonWriter& null() { sep(); out_ += "null"; comma_ = true; return *this; }
  // A value that is already compact JSON text.
  JsonWriter& raw(std::string_view json_text) { sep(); out_ += json_text; comma_ = true; return *this; }

  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void sep() {
    if (comma_) out_.push_back(',');
  }
  std::string out_;
  bool comma_ = false;
};

std::string format_f32(float v);
std::string format_f64(double v);

}  // namespace kivo::inference::detail
