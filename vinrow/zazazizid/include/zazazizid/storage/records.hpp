#pragma once
// The two forms of a stored node or edge record.
//
// The full form (what every reader parses): the element's id, then for a node its labels (a count
// and the texts), for an edge its label and the ids of its two ends, then the properties in their
// binary form (encode_properties), all in the Encoder's layout (8-byte lengths and counts). Stores
// written by earlier builds hold only this form.
//
// The short form, which writers now use: the record's key is the element's id, so the record does
// not repeat it; lengths and counts are LEB128 numbers; an end that is a generated node id
// ("node_" and its hash in lower-case hex, as the planner makes them) is kept as its number; and
// properties of plain values (texts, numbers, booleans, nulls) are kept as tagged values. It starts
// with a byte a full-form record under the same key never starts with: 0xFF when the properties are
// tagged, 0xFE when they are kept in their binary form. A key whose length ends in byte 0xFE or
// 0xFF (the first byte of its full-form record) gets a full-form record.
//
// Readers turn every record into the full form (full_record) and parse that, so a record reads the
// same whichever form it was written in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zazazizid::storage {

// Appends the stored record of a node: `properties` in their binary form.
void put_node_record(std::string& out, std::string_view id, std::span<const std::string_view> labels, std::string_view properties);
// Appends the stored record of an edge.
void put_edge_record(std::string& out, std::string_view id, std::string_view label, std::string_view from, std::string_view to,
                     std::string_view properties);
// Likewise in the full form, as earlier builds wrote them.
void put_full_node_record(std::string& out, std::string_view id, std::span<const std::string_view> labels, std::string_view properties);
void put_full_edge_record(std::string& out, std::string_view id, std::string_view label, std::string_view from, std::string_view to,
                          std::string_view properties);

enum class RecordKind { Node, Edge };
// The full form of the record stored under `key`: `rec` itself when it is in the full form (or is
// no short-form record: then the full-form reader reports its fault), else its full form, built in
// `buf`. Without `with_properties`, tagged properties are read through (their faults reported as
// any other) and left out, for readers that take no property; binary ones are kept.
std::string_view full_record(RecordKind kind, std::string_view key, std::string_view rec, std::string& buf, bool with_properties = true);

// The number of a node id as the planner generates it ("node_" and a hash in lower-case hex without
// leading zeros): the only ids that are the text of their number. None for any other id.
std::optional<uint64_t> generated_node_number(std::string_view id);
// The generated node id of a number.
std::string generated_node_id(uint64_t number);

}  // namespace zazazizid::storage
