/*
 * Reads registry server listings, already parsed into JSON nodes, into typed records. Every public
 * reader hands its field names, the indices of its required fields and a callback by index to
 * read_record, which runs the shared StructReader steps. The records nest: the envelope calls the
 * server reader and the metadata reader, and the latter calls the official and publisher readers.
 * The first error stops the reading and travels up through each level, so a caller gets either a
 * whole record or an error.
 */
#include "core/integration/registry_records.hpp"

#include <nlohmann/json.hpp>

namespace kivo::integration::registry {
namespace {

namespace bj = base::json;
using bj::Node;
using Void = ReadResult<void>;

// An unexpected error converts to a ReadResult of any value type, so one helper serves the readers
// of fields, lists and records alike.
std::unexpected<bj::ReadError> fail_record(bj::ReadError e) { return std::unexpected(std::move(e)); }
using bj::read_into;
using bj::read_json_text_into;

// ---- Field readers: one per kind and presence ----------------------------------------------

// An optional list of texts: null gives none; otherwise an array whose elements are all strings,
// the first element of another kind (null included) failing at once.
Void read_into(const Node& n, OptTexts& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  std::vector<std::string> list;
  // Only an array has a length to reserve for; for another kind the reserve is 0 and read_seq is
  // left to decide.
  list.reserve(n.kind == bj::Kind::Array ? n.items.size() : 0);
  auto ok = bj::read_seq(n, [&](size_t, const Node& e) -> Void {
    auto s = bj::read_string(e);
    if (!s) return fail_record(s.error());
    list.push_back(std::move(*s));
    return {};
  });
  if (!ok) return ok;
  // Assigned only after the last element was read: on `["a", 1]` the call fails and `out` keeps
  // what it held.
  out = std::move(list);
  return {};
}

// An optional nested record: null gives none; otherwise the record's own reader decides.
template <class T, class F>
Void get_record(const Node& n, std::optional<T>& out, F&& reader) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  // A failing reader leaves `out` as it was; only null clears it.
  auto v = reader(n);
  if (!v) return fail_record(v.error());
  out = std::move(*v);
  return {};
}

// Reads one record: `set(row, i, value)` for each field present, then the required fields checked
// in declared order. None of these records has a field that the array form may leave out.
template <class Row, size_t N, class Set>
ReadResult<Row> read_record(const Node& n, std::string_view name, const std::string_view (&fields)[N],
                            std::initializer_list<size_t> required, Set&& set) {
  // The `i` given to `set` is the position of the name in `fields`, so that array and the cases of
  // `set` must change together. Absent fields keep the value `Row{}` gave them, and the required
  // ones are checked last because that needs to know what was read.
  Row row{};
  bj::StructReader r(n, name, std::span<const std::string_view>(fields, N));
  auto ok = r.read([&](size_t i, const Node& v) -> Void { return set(row, i, v); });
  if (!ok) return fail_record(ok.error());
  if (auto q = r.require(required); !q) return fail_record(q.error());
  return row;
}

}  // namespace

ReadResult<RegistryServer> read_registry_server(const Node& n) {
  static constexpr std::string_view kFields[] = {"name",       "title",      "description", "version", "websiteUrl",
                                                 "repository", "icons",      "packages",    "remotes"};
  // Only index 0, `name`, is required: `{"name":"x"}` gives a server with everything else at its
  // default, while an object without `name` fails. The default case is index 8, `remotes`.
  return read_record<RegistryServer>(n, "RegistryServer", kFields, {0}, [](RegistryServer& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.name);
      case 1: return read_into(v, r.title);
      case 2: return read_into(v, r.description);
      case 3: return read_into(v, r.version);
      case 4: return read_into(v, r.website_url);
      case 5: return read_json_text_into(v, r.repository);
      case 6: return read_json_text_into(v, r.icons);
      case 7: return read_json_text_into(v, r.packages);
      default: return read_json_text_into(v, r.remotes);
    }
  });
}

ReadResult<RegistryServerEnvelope> read_registry_server_envelope(const Node& n) {
  static constexpr std::string_view kFields[] = {"server", "_meta"};
  return read_record<RegistryServerEnvelope>(n, "RegistryServerEnvelope", kFields, {0},
                                             [](RegistryServerEnvelope& r, size_t i, const Node& v) -> Void {
                                               if (i == 0) {
                                                 // Unlike `_meta` below, a null `server` is not taken
                                                 // as absent: it goes on to the server's own reader.
                                                 auto s = read_registry_server(v);
                                                 if (!s) return fail_record(s.error());
                                                 r.server = std::move(*s);
                                                 return {};
                                               }
                                               return get_record(v, r.meta, read_registry_server_meta);
                                             });
}

ReadResult<RegistryServerMeta> read_registry_server_meta(const Node& n) {
  static constexpr std::string_view kFields[] = {kOfficialMetaKey, kPublisherMetaKey};
  return read_record<RegistryServerMeta>(n, "RegistryServerMeta", kFields, {}, [](RegistryServerMeta& r, size_t i, const Node& v) -> Void {
    if (i == 0) return get_record(v, r.official, read_registry_official_meta);
    return get_record(v, r.publisher_provided, read_registry_publisher_meta);
  });
}

ReadResult<RegistryOfficialMeta> read_registry_official_meta(const Node& n) {
  static constexpr std::string_view kFields[] = {"publishedAt", "updatedAt"};
  return read_record<RegistryOfficialMeta>(n, "RegistryOfficialMeta", kFields, {}, [](RegistryOfficialMeta& r, size_t i, const Node& v) -> Void {
    // The conditional yields a reference to one of the two fields, which works only while both
    // have the same type.
    return read_into(v, i == 0 ? r.published_at : r.updated_at);
  });
}

ReadResult<RegistryPublisherMeta> read_registry_publisher_meta(const Node& n) {
  static constexpr std::string_view kFields[] = {"categories", "keywords", "author"};
  return read_record<RegistryPublisherMeta>(n, "RegistryPublisherMeta", kFields, {}, [](RegistryPublisherMeta& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.categories);
      case 1: return read_into(v, r.keywords);
      default: return read_into(v, r.author);
    }
  });
}

ReadResult<RegistryResponseMetadata> read_registry_response_metadata(const Node& n) {
  static constexpr std::string_view kFields[] = {"nextCursor"};
  return read_record<RegistryResponseMetadata>(n, "RegistryResponseMetadata", kFields, {},
                                               [](RegistryResponseMetadata& r, size_t, const Node& v) -> Void { return read_into(v, r.next_cursor); });
}

}  // namespace kivo::integration::registry
