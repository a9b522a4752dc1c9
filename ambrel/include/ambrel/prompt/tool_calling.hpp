#pragma once
// A model's tool-call delimiters, read from its profile and copied into every prompt of a batch
// request.
#include <string>
#include <vector>

namespace ambrel::formatter {

struct ToolCallFormat {
  std::string call_start;
  std::string call_end;
  bool operator==(const ToolCallFormat&) const = default;
};

struct ToolCallingTokens {
  std::vector<ToolCallFormat> formats;
  std::string section_start;
  std::string section_end;
  bool operator==(const ToolCallingTokens&) const = default;
};

}  // namespace ambrel::formatter
