// The chat formatter: profile selection and loading, the capabilities document, placeholder
// tokens, and rendering of chat messages with the profile's compiled template.
#include "ambrel/prompt/formatter.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "base/fs.hpp"
#include "base/installed_data.hpp"
#include "base/json_nesting.hpp"
#include "base/text.hpp"
#include "prompt_util.hpp"

namespace ambrel::formatter {

// The profile folders that ship with the sources; defined in a file the build generates, so this
// object does not depend on where the tree is checked out.
extern const char* const kShippedProfilesDir;

using nlohmann::ordered_json;
using error::Kind;

// ---- helpers

std::string quoted_path(const std::filesystem::path& path) { return base::debug_quoted(path.string()); }

namespace prompt_util {

// Pure ASCII text takes a bytewise path and skips the conversion to UTF-16 and back. One byte of
// 0x80 or more sends the whole string through ICU, since a multi-byte character cannot be lowered
// one byte at a time.
std::string lower_unicode(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) ascii = false;
  if (ascii) {
    std::string out(s);
    // The cast to unsigned char matters: std::tolower has undefined behavior for negative values
    // other than EOF.
    for (char& c : out) c = char(std::tolower((unsigned char)c));
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Both failures come back as Io errors: one with the reader's message, the other with a fixed text
// for bytes that are not UTF-8. Callers that want another kind must check for themselves, as
// create() does for the template.
error::Result<std::string> read_utf8(const std::filesystem::path& file) {
  auto text = base::read_file(file);
  if (!text) return error::fail(Kind::Io, {text.error().message});
  if (!base::is_valid_utf8(*text)) return error::fail(Kind::Io, {"stream did not contain valid UTF-8"});
  return std::move(*text);
}

// A repeated key is refused here, whereas create() parses config.json without asking for that.
ordered_json parse_json_strict(std::string_view text) {
  return base::json::parse_ordered(text, {.refuse_repeated_keys = true});
}

}  // namespace prompt_util

// Maps the model_type of a config to a profile folder name. A config that is not an object, or has
// no string model_type, falls back to llama3. Aliases are folded, so "gemma" gives "gemma3"; the
// comparison is case-sensitive. Other names pass through unchanged, so a new family needs a folder
// of that name and no change here.
std::string profile_name_for(const ordered_json& config) {
  if (!config.is_object()) return "llama3";
  auto it = config.find("model_type");
  if (it == config.end() || !it->is_string()) return "llama3";
  const std::string t = it->get<std::string>();
  if (t == "llama" || t == "llama3") return "llama3";
  if (t == "gemma" || t == "gemma3") return "gemma3";
  if (t == "qwen" || t == "qwen2") return "qwen2";
  if (t == "moondream" || t == "moondream3") return "moondream3";
  return t;
}

// ---- capabilities document

namespace {

// Thrown from inside the recursive conversion and caught in load_capabilities(), which adds the
// file path to the message.
struct ConvertError {
  std::string message;
};

// Gives a plain scalar its type by trying null, booleans, integers, infinities and floats in that
// order, and keeps it as a string when nothing matches. Words such as yes and no stay strings.
// Integers must come before floats, or 5 would turn into 5.0.
ordered_json yaml_scalar(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  if (n.Tag() == "!") return s;  // quoted: always a string
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  {
    const char* b = s.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover value would
    // make a good number look out of range.
    errno = 0;
    if (s.find_first_not_of("+-0123456789") == std::string::npos) {
      const long long v = std::strtoll(b, &end, 10);
      // The whole text must be consumed: 2024-01-02 passes the character check, but parsing stops
      // at the first dash and the scalar stays a string. An integer too large for 64 bits, such as
      // 99999999999999999999, is skipped here and becomes a double further down.
      if (errno == 0 && end && *end == 0) return int64_t(v);
    }
    // The prefix is cut off before parsing, so 0x1F reads 1F in base 16 and gives 31, and 0o17
    // gives 15. A plain leading zero has no such meaning: 017 was already read as decimal 17
    // above.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
      const long long v = std::strtoll(b + 2, &end, s[1] == 'x' ? 16 : 8);
      if (errno == 0 && end && *end == 0) return int64_t(v);
    }
  }
  if (s == ".inf" || s == ".Inf" || s == "+.inf") return std::numeric_limits<double>::infinity();
  if (s == "-.inf" || s == "-.Inf") return -std::numeric_limits<double>::infinity();
  // Demanding at least one digit keeps words built from the allowed characters, such as a lone e
  // or a dot, as strings.
  if (s.find_first_not_of("+-0123456789.eE") == std::string::npos && s.find_first_of("0123456789") != std::string::npos) {
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (end && *end == 0) return d;
  }
  return s;
}

ordered_json yaml_to_json(const YAML::Node& n, int depth) {
  // The conversion recurses once per level, so the bound stops a deeply nested document before it
  // can exhaust the stack.
  if (depth > jinja::kMaxNesting) throw ConvertError{"document nested too deeply"};
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: return nullptr;
    case YAML::NodeType::Scalar: return yaml_scalar(n);
    case YAML::NodeType::Sequence: {
      ordered_json a = ordered_json::array();
      for (const auto& e : n) a.push_back(yaml_to_json(e, depth + 1));
      return a;
    }
    case YAML::NodeType::Map: {
      ordered_json o = ordered_json::object();
      for (const auto& kv : n) {
        if (!kv.first.IsScalar() && !kv.first.IsNull()) throw ConvertError{"mapping key is not a string or number"};
        // JSON keys are strings, so the key 1 becomes "1" and a null key becomes "null". The
        // duplicate check below works on this text, which means a null key and a key spelled
        // "null" collide.
        const std::string key = kv.first.IsNull() ? "null" : kv.first.Scalar();
        if (o.contains(key)) throw ConvertError{fmt::format("duplicate mapping key `{}`", key)};
        o[key] = yaml_to_json(kv.second, depth + 1);
      }
      return o;
    }
  }
  return nullptr;
}

}  // namespace

// The document is optional: an absent file, or one whose presence cannot be determined, gives an
// empty object. A file that exists but cannot be read, parsed or converted is an error and makes
// create() fail.
error::Result<ordered_json> ChatFormatter::load_capabilities(const std::filesystem::path& folder) {
  const auto file = folder / "capabilities.yaml";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) || ec) return ordered_json::object();
  auto text = prompt_util::read_utf8(file);
  if (!text) return std::unexpected(text.error());
  YAML::Node doc;
  try {
    doc = YAML::Load(*text);
  } catch (const YAML::Exception& e) {
    return error::fail(Kind::Template, {fmt::format("Failed to parse capabilities from {}: {}", quoted_path(file), e.what())});
  }
  // Conversion has its own try block so that its message differs from that of a syntax error.
  // yaml-cpp can also throw while nodes are being walked, hence the second handler.
  try {
    return yaml_to_json(doc, 0);
  } catch (const ConvertError& e) {
    return error::fail(Kind::Template, {fmt::format("Failed to convert capabilities from {}: {}", quoted_path(file), e.message)});
  } catch (const YAML::Exception& e) {
    return error::fail(Kind::Template, {fmt::format("Failed to convert capabilities from {}: {}", quoted_path(file), e.what())});
  }
}

// Collects the non-empty strings under the "placeholders" object of each top-level entry. Entries
// of another shape are skipped without an error. The document's order is kept because
// capability_placeholder_token() takes the first suitable one, and a token listed under two
// capabilities appears once.
std::vector<std::string> ChatFormatter::extract_capability_placeholders(const ordered_json& doc) {
  std::vector<std::string> out;
  if (!doc.is_object()) return out;
  for (const auto& [name, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    auto p = entry.find("placeholders");
    if (p == entry.end() || !p->is_object()) continue;
    for (const auto& [k, v] : p->items()) {
      if (!v.is_string()) continue;
      const std::string& s = v.get_ref<const std::string&>();
      if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) continue;
      out.push_back(s);
    }
  }
  return out;
}

ToolCallingTokens ChatFormatter::extract_tool_calling_tokens(const ordered_json& doc) {
  ToolCallingTokens t;
  if (!doc.is_object()) return t;
  auto tc = doc.find("tool_calling");
  if (tc == doc.end() || !tc->is_object()) return t;
  auto formats = tc->find("formats");
  if (formats == tc->end() || !formats->is_array()) return t;
  auto read = [](const ordered_json* tokens, const char* key) -> std::string {
    if (!tokens) return {};
    auto it = tokens->find(key);
    if (it == tokens->end() || !it->is_string()) return {};
    return it->get<std::string>();
  };
  bool first = true;
  for (const auto& entry : *formats) {
    // An entry without a tokens object still adds a format with empty start and end, so positions
    // in t.formats match those in the document.
    const ordered_json* tokens = nullptr;
    if (entry.is_object()) {
      auto it = entry.find("tokens");
      if (it != entry.end() && it->is_object()) tokens = &*it;
    }
    t.formats.push_back(ToolCallFormat{read(tokens, "start"), read(tokens, "end")});
    // The section tokens come from the first entry alone. If that entry lacks them they stay
    // empty, even when a later one has them.
    if (first) {
      t.section_start = read(tokens, "section_start");
      t.section_end = read(tokens, "section_end");
      first = false;
    }
  }
  return t;
}

// ---- construction

ChatFormatter::ChatFormatter(std::string model_path, std::string model_type, ControlTokens tokens, std::string chat_template,
                             ordered_json capabilities, const jinja::Limits& limits)
    : model_path_(std::move(model_path)),
      model_type_(std::move(model_type)),
      control_tokens_(std::move(tokens)),
      chat_template_(std::move(chat_template)),
      capability_placeholders_(extract_capability_placeholders(capabilities)),
      tool_calling_tokens_(extract_tool_calling_tokens(capabilities)),
      capabilities_(std::make_shared<const ordered_json>(std::move(capabilities))),
      limits_(limits) {
  // A template that does not compile leaves the object usable: the message is stored and
  // render_template() returns it. Members are initialized in declaration order, so the two that
  // are extracted from the capabilities must be declared before capabilities_, whose initializer
  // moves the document away.
  auto compiled = jinja::Template::compile(chat_template_);
  if (compiled) compiled_ = std::move(*compiled);
  else compile_error_ = compiled.error();
  // Roles and capabilities do not change after construction, so their template values are built
  // once here and reused by later renders.
  roles_value_ = control_tokens_.roles.to_value();
  auto caps = json_to_template_value(*capabilities_);
  // If the document is nested too deeply to convert, templates see an empty dict.
  capabilities_value_ = caps ? *caps : jinja::make_dict({});
}

// Goes from config.json to a profile name, from the name to a folder, and from the folder to
// tokens, template and capabilities. The first step that fails decides the error. A template that
// loads but does not compile does not fail here; that shows up at the first render.
error::Result<std::shared_ptr<const ChatFormatter>> ChatFormatter::create(const std::filesystem::path& model_folder,
                                                                         const jinja::Limits& limits) {
  namespace fs = std::filesystem;
  const fs::path config_file = model_folder / "config.json";
  std::error_code ec;
  const auto st = fs::status(config_file, ec);
  // The error carries the model folder, not the path of the config file.
  if (ec || !fs::exists(st)) return error::fail(Kind::FormatterConfigNotFound, {model_folder.string()});
  auto config_text = prompt_util::read_utf8(config_file);
  if (!config_text) return std::unexpected(config_text.error());
  ordered_json config;
  try {
    config = base::json::parse_ordered(*config_text);
  } catch (const std::exception& e) {
    return error::fail(Kind::Json, {e.what()});
  }
  const std::string profile = profile_name_for(config);

  // An installed program's own copy first: the sources it was built from may have changed or gone.
  std::vector<fs::path> candidates;
  if (const fs::path installed = base::installed_data_dir(); !installed.empty())
    candidates.push_back(installed / "profiles" / profile);
  candidates.push_back(fs::path(kShippedProfilesDir) / profile);
  {
    std::error_code cwd_ec;
    const fs::path cwd = fs::current_path(cwd_ec);
    if (!cwd_ec) candidates.push_back(cwd / "profiles" / profile);
  }
  // The first candidate that is a directory wins as a whole. Files missing from it are not looked
  // up in the later candidates, so an incomplete installed profile hides a complete shipped one.
  fs::path folder;
  for (const auto& c : candidates) {
    std::error_code dir_ec;
    if (fs::is_directory(c, dir_ec)) {
      folder = c;
      break;
    }
  }
  if (folder.empty()) return error::fail(Kind::FormatterProfileNotFound, {profile});

  auto tokens = ControlTokens::load(folder);
  if (!tokens) return std::unexpected(tokens.error());
  const fs::path template_file = folder / "chat_template.jinja";
  // Uses the plain reader instead of read_utf8() so that an unreadable file and invalid UTF-8 both
  // come back as a Template error naming the file.
  auto template_text = base::read_file(template_file);
  if (!template_text || !base::is_valid_utf8(*template_text))
    return error::fail(Kind::Template, {fmt::format("Failed to load template from {}", quoted_path(template_file))});
  auto caps = load_capabilities(folder);
  if (!caps) return std::unexpected(caps.error());

  // Model folders are taken as text; bytes that are not UTF-8 become U+FFFD.
  std::string path_text = model_folder.string();
  if (!base::is_valid_utf8(path_text)) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(path_text);
    path_text.clear();
    u.toUTF8String(path_text);
  }
  return std::make_shared<const ChatFormatter>(std::move(path_text), profile, std::move(*tokens), std::move(*template_text),
                                               std::move(*caps), limits);
}

std::string ChatFormatter::debug_string() const {
  return fmt::format("ChatFormatter {{ model_path: {}, model_type: {} }}", base::debug_quoted(model_path_),
                     base::debug_quoted(model_type_));
}

// ---- placeholders

std::string_view ChatFormatter::image_placeholder_token() const {
  const auto& t = control_tokens_.start_image_token;
  if (t && !t->empty()) return *t;
  return kDefaultImageToken;
}

// Picks the first capability placeholder that stands for neither the profile's image token nor the
// default one. For the list <image>, <cap> with <image> as the image token, it returns <cap>.
std::optional<std::string_view> ChatFormatter::capability_placeholder_token() const {
  const std::string_view image = image_placeholder_token();
  for (const auto& p : capability_placeholders_)
    if (p != image && p != kDefaultImageToken) return std::string_view(p);
  return std::nullopt;
}

namespace {
std::string remove_all(std::string text, std::string_view token) {
  // The test for an empty token is essential: find() would match it at the current position
  // without advancing, and the loop below would not end.
  if (token.empty() || text.find(token) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t f = text.find(token, pos);
    if (f == std::string::npos) break;
    out.append(text, pos, f - pos);
    // The search resumes after the removed token and does not look at the joined result, so
    // removing "ab" from "aabb" leaves "ab".
    pos = f + token.size();
  }
  out.append(text, pos);
  return out;
}
}  // namespace

// Removes placeholder tokens from a prompt. The default image token goes only when the profile
// defines none of its own; otherwise it is treated as ordinary text and stays. The profile's own
// image token is kept, and the remaining capability placeholders are removed in document order.
std::string ChatFormatter::strip_template_placeholders(std::string_view prompt) const {
  std::string text(prompt);
  const auto& own = control_tokens_.start_image_token;
  if (!own || own->empty()) text = remove_all(std::move(text), kDefaultImageToken);
  const std::string_view image = image_placeholder_token();
  for (const auto& p : capability_placeholders_) {
    if (p == image || p == kDefaultImageToken) continue;
    text = remove_all(std::move(text), p);
  }
  return text;
}

// ---- rendering

namespace {

// A text part as a template sees it. Printing the part gives its text, and so does part.text,
// which lets templates use either style. Other keys of the original JSON part are not reachable.
class RenderableText : public jinja::Object {
 public:
  explicit RenderableText(jinja::Value text) : text_(std::move(text)) {}
  jinja::Value get(std::string_view key) const override {
    if (key == "type") return jinja::Value("text");
    if (key == "text") return text_;
    return {};
  }
  std::string str() const override { return text_.as_string(); }

 private:
  jinja::Value text_;
};

// Stands in for an image or capability part and reveals nothing but its type, so the part's
// payload cannot end up in the prompt. The pointer is stored as is, so it has to refer to a string
// with static lifetime, such as a literal.
class RenderableMarker : public jinja::Object {
 public:
  explicit RenderableMarker(const char* type) : type_(type) {}
  jinja::Value get(std::string_view key) const override {
    if (key == "type") return jinja::Value(type_);
    return {};
  }
  std::string str() const override { return "{}"; }

 private:
  const char* type_;
};

struct DepthError {};

// Arrays are converted element by element so that typed content parts inside them get their
// special objects. An object that is not such a part goes to from_json whole, and parts nested
// inside it remain plain dicts.
jinja::Value to_template_value(const ordered_json& j, int depth) {
  if (depth > jinja::kMaxNesting) throw DepthError{};
  if (j.is_array()) {
    std::vector<jinja::Value> items;
    items.reserve(j.size());
    for (const auto& e : j) items.push_back(to_template_value(e, depth + 1));
    return jinja::Value::list(std::move(items));
  }
  if (j.is_object()) {
    auto type = j.find("type");
    if (type != j.end() && type->is_string()) {
      const std::string& t = type->get_ref<const std::string&>();
      if (t == "text") {
        auto text = j.find("text");
        // A text part whose "text" is missing or not a string falls through to the general
        // conversion.
        if (text != j.end() && text->is_string())
          return jinja::Value(std::shared_ptr<const jinja::Object>(std::make_shared<RenderableText>(jinja::Value(text->get<std::string>()))));
      } else if (t == "image" || t == "capability") {
        // Markers hold no data of their own part, so one shared instance per type serves all
        // conversions.
        static const auto image = std::make_shared<const RenderableMarker>("image");
        static const auto capability = std::make_shared<const RenderableMarker>("capability");
        return jinja::Value(std::shared_ptr<const jinja::Object>(t == "image" ? image : capability));
      }
    }
  }
  auto v = jinja::from_json(j);
  if (!v) throw DepthError{};
  return std::move(*v);
}

}  // namespace

error::Result<jinja::Value> ChatFormatter::json_to_template_value(const ordered_json& json) {
  try {
    return to_template_value(json, 0);
  } catch (const DepthError&) {
    return error::fail(Kind::Template, {"value nested too deeply"});
  }
}

// Shared by both public entry points. It converts the messages, decodes tool call arguments, fills
// the template's variables and renders. The first message, tool or argument that cannot be
// converted ends the call with an error, before anything is rendered.
error::Result<std::string> ChatFormatter::render_template(const std::vector<ordered_json>& messages, bool add_generation_prompt,
                                                          bool reasoning, const std::optional<std::string>& task,
                                                          const std::vector<ordered_json>* tools) const {
  if (!compiled_) return error::fail(Kind::Template, {compile_error_});
  std::vector<jinja::Value> interactions;
  interactions.reserve(messages.size());
  for (const auto& m : messages) {
    std::vector<std::pair<std::string, jinja::Value>> entries;
    const ordered_json* content = nullptr;
    const ordered_json* role = nullptr;
    const ordered_json* calls = nullptr;
    // A message that is not an object is still rendered, with no content and the role "user".
    if (m.is_object()) {
      if (auto it = m.find("content"); it != m.end()) content = &*it;
      if (auto it = m.find("role"); it != m.end()) role = &*it;
      if (auto it = m.find("tool_calls"); it != m.end()) calls = &*it;
    }
    jinja::Value content_value = jinja::Value::none();
    if (content) {
      auto v = json_to_template_value(*content);
      if (!v) return std::unexpected(v.error());
      content_value = std::move(*v);
    }
    entries.emplace_back("content", std::move(content_value));
    entries.emplace_back("role", role && role->is_string() ? jinja::Value(role->get<std::string>()) : jinja::Value("user"));
    if (calls) {
      // The caller's messages are const, so the arguments are decoded in a copy.
      ordered_json decoded = *calls;
      if (decoded.is_array()) {
        for (size_t i = 0; i < decoded.size(); ++i) {
          auto& call = decoded[i];
          if (!call.is_object()) continue;
          auto fn = call.find("function");
          if (fn == call.end() || !fn->is_object()) continue;
          auto args = fn->find("arguments");
          // Arguments sent as JSON text, such as {"x": 1} inside a string, are replaced by the
          // parsed value so that templates can walk them as a mapping. Empty strings and values
          // that are already structured stay as they are.
          if (args == fn->end() || !args->is_string() || args->get_ref<const std::string&>().empty()) continue;
          try {
            // A model's text: refused past the nesting bound before the template's walk recurses on it.
            *args = base::json::parse_outside<ordered_json>(args->get_ref<const std::string&>());
          } catch (const std::exception& e) {
            // The index counts calls within one message, not messages.
            return error::fail(Kind::Other, {fmt::format("Failed to parse tool call arguments at index {}: {}", i, e.what())});
          }
        }
      }
      auto v = json_to_template_value(decoded);
      if (!v) return std::unexpected(v.error());
      entries.emplace_back("tool_calls", std::move(*v));
    }
    interactions.push_back(jinja::make_dict(std::move(entries)));
  }
  // An unset option is passed as none instead of being left out, so a template can compare it with
  // none.
  auto opt = [](const std::optional<std::string>& s) { return s ? jinja::Value(*s) : jinja::Value::none(); };
  // Without a tools argument the variable is none, while an empty list of tools stays an empty
  // list. A template can therefore tell apply_template() from apply_template_with_tools() given no
  // tools.
  jinja::Value tools_value = jinja::Value::none();
  if (tools) {
    // Converted element by element, as the one array they form would be.
    std::vector<jinja::Value> items;
    items.reserve(tools->size());
    for (const auto& t : *tools) {
      auto v = json_to_template_value(t);
      if (!v) return std::unexpected(v.error());
      items.push_back(std::move(*v));
    }
    tools_value = jinja::Value::list(std::move(items));
  }
  const ControlTokens& ct = control_tokens_;
  jinja::Context ctx;
  ctx.reserve(14);
  // These names are what profile templates refer to. Renaming one breaks the templates that use
  // it, without any compile error here.
  ctx.emplace_back("interactions", jinja::Value::list(std::move(interactions)));
  ctx.emplace_back("add_generation_prompt", jinja::Value(add_generation_prompt));
  ctx.emplace_back("begin_of_text", jinja::Value(ct.begin_of_text));
  ctx.emplace_back("end_of_sequence", jinja::Value(ct.end_of_sequence));
  ctx.emplace_back("end_of_message", jinja::Value(ct.end_of_message));
  ctx.emplace_back("start_image_token", opt(ct.start_image_token));
  ctx.emplace_back("end_image_token", opt(ct.end_image_token));
  ctx.emplace_back("thinking_start_token", opt(ct.thinking_start_token));
  ctx.emplace_back("thinking_end_token", opt(ct.thinking_end_token));
  ctx.emplace_back("reasoning", jinja::Value(reasoning));
  ctx.emplace_back("task", opt(task));
  ctx.emplace_back("roles", roles_value_);
  ctx.emplace_back("tools", std::move(tools_value));
  ctx.emplace_back("capabilities", capabilities_value_);
  auto out = compiled_->render(ctx, limits_);
  if (!out) return error::fail(Kind::Template, {out.error()});
  return std::move(*out);
}

error::Result<std::string> ChatFormatter::apply_template(const std::vector<ordered_json>& messages, bool add_generation_prompt,
                                                         bool reasoning, const std::optional<std::string>& task) const {
  return render_template(messages, add_generation_prompt, reasoning, task, nullptr);
}

error::Result<std::string> ChatFormatter::apply_template_with_tools(const std::vector<ordered_json>& messages,
                                                                    bool add_generation_prompt, bool reasoning,
                                                                    const std::optional<std::string>& task,
                                                                    const std::vector<ordered_json>& tools) const {
  return render_template(messages, add_generation_prompt, reasoning, task, &tools);
}

}  // namespace ambrel::formatter
