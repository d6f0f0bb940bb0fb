// The one JSON layer: parsing with bounded nesting, the compact writer and the pretty writer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

// Objects keep their members in insertion order.
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that parse_json accepts; deeper text is
// refused as invalid so that no input can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses exactly one JSON value; only JSON whitespace may follow it. Absent for
// invalid JSON (a NUL byte anywhere included), invalid UTF-8, or nesting deeper than
// kMaxJsonDepth. An escaped surrogate without its partner reads as U+FFFD.
std::optional<Json> parse_json(std::string_view text);

// Like parse_json, but an array or object nested deeper than kMaxJsonDepth is left out
// of the value that holds it instead of refusing the whole text. For a payload that must
// be judged whatever a part of it holds that no reader looks at.
std::optional<Json> parse_json_dropping_deep_values(std::string_view text);

// Like parse_json, but a failure carries the reader's message (line, column, what it
// expected), for callers that must tell a person what is wrong with a file.
std::expected<Json, std::string> parse_json_explained(std::string_view text);

// The member `key` of an object when it is a string; absent for anything else.
std::optional<std::string> string_member(const Json& value, const char* key);

// Compact form: no blanks, short escapes, \u00xx in lower case for the other
// control characters (C0 and C1), \u2028 and \u2029 for the line and paragraph
// separators, everything else (including '/' and 0x7F) as UTF-8.
std::string dump_compact(const Json& value);

// Pretty form with a two-space indent and no final newline.
std::string dump_pretty(const Json& value);

}  // namespace vesk
