#pragma once
// The records of one page of the public MCP server registry, as plain values, and their strict
// readers.
//
// Every reader takes one JSON value (a parsed node) and accepts the record's object form (members in
// any order, unknown members skipped, a repeated field refused) and its array form (the fields by
// position, null for an absent optional value). Errors carry the reader's text and the position
// where reading stopped, e.g. "missing field `server` at line 1 column 2". A nested record's error is
// the error of the record that holds it, unchanged.
//
// JSON-valued members are held as the compact JSON text of the value received (object keys in the
// order received).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace kivo::integration::registry {

using OptText = std::optional<std::string>;
// The compact JSON text of an optional JSON value; never the text "null" (null gives none).
using OptJson = std::optional<std::string>;
using OptTexts = std::optional<std::vector<std::string>>;

template <class T>
using ReadResult = base::json::ReadResult<T>;

// One server of the registry: its name, and the further members that the registry entry mapping
// takes from it. The nested members (repository, icons, packages, remotes) are kept whole.
struct RegistryServer {
  std::string name;
  OptText title;
  OptText description;
  OptText version;
  OptText website_url;   // "websiteUrl"
  OptJson repository;
  OptJson icons;
  OptJson packages;
  OptJson remotes;
  bool operator==(const RegistryServer&) const = default;
};

// The registry's own metadata of an entry; its other members are dropped.
struct RegistryOfficialMeta {
  OptText published_at;  // "publishedAt", as sent
  OptText updated_at;    // "updatedAt", as sent
  bool operator==(const RegistryOfficialMeta&) const = default;
};

// Metadata given by the server's publisher.
struct RegistryPublisherMeta {
  OptTexts categories;
  OptTexts keywords;
  OptText author;
  bool operator==(const RegistryPublisherMeta&) const = default;
};

// The "_meta" of an entry, keyed by namespace; the keys are matched whole, byte for byte.
inline constexpr std::string_view kOfficialMetaKey = "io.modelcontextprotocol.registry/official";
inline constexpr std::string_view kPublisherMetaKey = "io.modelcontextprotocol.registry/publisher-provided";

struct RegistryServerMeta {
  std::optional<RegistryOfficialMeta> official;
  std::optional<RegistryPublisherMeta> publisher_provided;
  bool operator==(const RegistryServerMeta&) const = default;
};

// One element of a page's "servers".
struct RegistryServerEnvelope {
  RegistryServer server;
  std::optional<RegistryServerMeta> meta;  // "_meta"
  bool operator==(const RegistryServerEnvelope&) const = default;
};

// The paging metadata of one page ("metadata").
struct RegistryResponseMetadata {
  OptText next_cursor;  // "nextCursor"
  bool operator==(const RegistryResponseMetadata&) const = default;
};

// ---- Readers of one value -------------------------------------------------------------------
ReadResult<RegistryServer> read_registry_server(const base::json::Node& n);
ReadResult<RegistryServerEnvelope> read_registry_server_envelope(const base::json::Node& n);
ReadResult<RegistryServerMeta> read_registry_server_meta(const base::json::Node& n);
ReadResult<RegistryOfficialMeta> read_registry_official_meta(const base::json::Node& n);
ReadResult<RegistryPublisherMeta> read_registry_publisher_meta(const base::json::Node& n);
ReadResult<RegistryResponseMetadata> read_registry_response_metadata(const base::json::Node& n);

// One JSON text (or the bytes of a page body) holding one value, read with `reader`; white space
// only may follow it.
template <class F>
auto read_record_text(std::string_view text, F&& reader) {
  return base::json::read_text(text, std::forward<F>(reader));
}

}  // namespace kivo::integration::registry
