/*
 * Turns a model name as the user typed it into a folder, a canonical id and some metadata from
 * config.json. resolve trims the name, checks its cache, then tries it as a directory on disk and
 * only after that as a hub repo. Both routes end in build_resolved_model, which reads the config
 * and settles the id. The cache is not locked here, so concurrent callers must serialize calls to
 * resolve.
 */
#include "ambrel/model/resolver.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace ambrel::model {

using error::Error;
using error::Kind;
namespace fs = std::filesystem;

namespace {
std::string path_text(const fs::path& p) { return base::utf8_lossy(p.native()); }
}  // namespace

std::string lower_id(std::string_view s) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // pass as ASCII. Text with such bytes goes through ICU, so "ÄB" becomes "äb".
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return base::ascii_lower(s);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toLower().toUTF8String(out);
  return out;
}

// One short name, matched in any case, stands for a full repo; other names pass through unchanged.
std::string hub_repo_for(const std::string& trimmed) {
  return base::iequals_ascii(trimmed, "moondream3") ? "moondream/moondream3-preview" : trimmed;
}

error::Result<ModelResolver> ModelResolver::create(HubOptions hub) {
  auto client = HubClient::create(std::move(hub));
  if (!client) return error::fail(Kind::HfApiInit, {client.error()});
  return ModelResolver(std::move(*client));
}

error::Result<ResolvedModel> ModelResolver::resolve(const std::string& id) {
  const std::string trimmed(base::trim_unicode(id));
  if (trimmed.empty()) return error::fail(Kind::EmptyModelId);
  const std::string key = lower_id(trimmed);
  // The key is lower-cased, so the first spelling fixes the result: after "org/a", a request for
  // "Org/A" gets the entry whose canonical id is "org/a".
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  // Three outcomes: an error, a local model, or an empty optional meaning "no such directory",
  // which alone leads on to the hub. A directory without config.json is therefore an error, even
  // if a repo has the same name.
  auto local = try_local_path(trimmed);
  if (!local) return std::unexpected(local.error());
  ResolvedModel r;
  if (*local) {
    r = std::move(**local);
  } else {
    auto hub = resolve_huggingface(trimmed);
    if (!hub) return std::unexpected(hub.error());
    r = std::move(*hub);
  }
  // Only successes are stored, so a name that failed is looked up again next time.
  cache_.emplace(key, r);
  return r;
}

error::Result<std::optional<ResolvedModel>> ModelResolver::try_local_path(const std::string& trimmed) {
  fs::path p(trimmed);
  std::error_code ec;
  if (p.is_absolute()) {
    if (!fs::is_directory(p, ec)) return std::optional<ResolvedModel>();
  } else {
    if (!fs::is_directory(p, ec)) return std::optional<ResolvedModel>();
    // A relative path is fixed to an absolute one with symlinks resolved, so it no longer depends
    // on the working directory. An absolute path is kept as given.
    p = fs::canonical(p, ec);
    if (ec) return error::fail(Error::io(ec.value()));
  }
  auto r = build_resolved_model(p, std::string(kSourceLocal), std::nullopt, std::nullopt);
  if (!r) return std::unexpected(r.error());
  return std::optional<ResolvedModel>(std::move(*r));
}

error::Result<ResolvedModel> ModelResolver::resolve_huggingface(const std::string& trimmed) {
  const std::string repo = hub_repo_for(trimmed);
  auto config = hub_.get(repo, "config.json");
  if (!config) return error::fail(Kind::DownloadFailed, {repo, config.error()});
  fs::path folder = config->has_parent_path() ? config->parent_path() : *config;
  // Chosen from the text of the path: a folder such as "/data/cache/m" counts as the hub cache.
  // schedule_model starts a download for kSourceHub but not for kSourceHfCache.
  const std::string source(path_text(folder).find("cache") != std::string::npos ? kSourceHfCache : kSourceHub);
  // The typed name stays the canonical id even when the repo differs: "moondream3" keeps that id
  // while hf_repo is "moondream/moondream3-preview".
  return build_resolved_model(std::move(folder), source, trimmed, repo);
}

error::Result<ResolvedModel> ModelResolver::build_resolved_model(fs::path folder, std::string source,
                                                                 std::optional<std::string> canonical_id,
                                                                 std::optional<std::string> hf_repo) {
  if (!folder.is_absolute()) {
    std::error_code ec;
    folder = fs::canonical(folder, ec);
    if (ec) return error::fail(Error::io(ec.value()));
  }
  auto doc = load_config(folder);
  if (!doc) return std::unexpected(doc.error());
  ResolvedModel r;
  r.metadata = collect_metadata(*doc);
  // The id passed in wins, then one named in the config, then the folder's last part, and
  // "unknown" if none of these exists.
  if (canonical_id) {
    r.canonical_id = std::move(*canonical_id);
  } else if (auto c = determine_canonical_id(*doc, folder)) {
    r.canonical_id = std::move(*c);
  } else {
    r.canonical_id = "unknown";
  }
  r.hf_repo = hf_repo ? std::move(hf_repo) : infer_hf_repo(*doc);
  r.model_path = std::move(folder);
  r.source = std::move(source);
  return r;
}

error::Result<nlohmann::json> ModelResolver::load_config(const fs::path& folder) {
  const fs::path file = folder / "config.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return error::fail(Kind::MissingConfig, {path_text(folder)});
  auto text = base::read_file(file);
  if (!text) return error::fail(Kind::Io, {text.error().message});
  if (!base::is_valid_utf8(*text)) return error::fail(Kind::Io, {"stream did not contain valid UTF-8"});
  // The parser reports bad input by throwing; the catch turns that into the error result the
  // callers check.
  try {
    return nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    return error::fail(Error::json(e.what()));
  }
}

std::map<std::string, std::string> ModelResolver::collect_metadata(const nlohmann::json& d) {
  std::map<std::string, std::string> out;
  if (!d.is_object()) return out;
  for (const char* key : {"model_type", "hidden_size", "num_hidden_layers", "architecture"}) {
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) continue;
    // Strings are taken as they are because dump would put quotes round them. Other values use
    // their JSON text, so a hidden_size of 4096 becomes "4096".
    out[key] = it->is_string() ? it->get<std::string>() : it->dump();
  }
  const nlohmann::json* q = nullptr;
  if (auto it = d.find("quantization_config"); it != d.end()) q = &*it;
  else if (auto it2 = d.find("quantization"); it2 != d.end()) q = &*it2;
  if (q && q->is_object()) {
    const nlohmann::json* b = nullptr;
    if (auto it = q->find("bits"); it != q->end()) b = &*it;
    else if (auto it2 = q->find("num_bits"); it2 != q->end()) b = &*it2;
    // Accepts non-negative integers only: 4 gives "4", while -1, 4.5 or "4" add no key. Testing
    // the sign first keeps the read as uint64_t from wrapping.
    if (b && (b->is_number_unsigned() || (b->is_number_integer() && b->get<int64_t>() >= 0)))
      out["quantization_bits"] = std::to_string(b->get<uint64_t>());
  }
  return out;
}

std::optional<std::string> ModelResolver::determine_canonical_id(const nlohmann::json& d, const fs::path& folder) {
  if (d.is_object()) {
    if (auto it = d.find("_name_or_path"); it != d.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
    if (auto it = d.find("model_id"); it != d.end() && it->is_string()) return it->get<std::string>();
  }
  const fs::path name = folder.filename();
  // A path that ends in a slash or in ".." has no last part that could serve as a name.
  if (name.empty() || name == "..") return std::nullopt;
  return path_text(name);
}

// Accepts text with a slash that is not at the front: "org/name" passes, "name" and "/data/m" do
// not. If _name_or_path is present but not a string, original_repo is not tried.
std::optional<std::string> ModelResolver::infer_hf_repo(const nlohmann::json& d) {
  if (!d.is_object()) return std::nullopt;
  const nlohmann::json* c = nullptr;
  if (auto it = d.find("_name_or_path"); it != d.end()) c = &*it;
  else if (auto it2 = d.find("original_repo"); it2 != d.end()) c = &*it2;
  if (!c || !c->is_string()) return std::nullopt;
  const std::string s = c->get<std::string>();
  // The search for a slash comes first, so front() is never called on an empty string.
  if (s.find('/') == std::string::npos || s.front() == '/') return std::nullopt;
  return s;
}

}  // namespace ambrel::model
