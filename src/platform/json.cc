#include "platform/json.h"

namespace vesk {
namespace {

// True when brackets nest no deeper than the limit (strings are skipped).
bool depth_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// Why the text cannot be JSON before the library reads it, or nothing. The library
// takes a NUL byte for the end of the input and would accept what comes before it;
// JSON allows no NUL byte, raw, inside a string or out.
std::optional<std::string> refused_before_parsing(std::string_view text) {
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return "a NUL byte at offset " + std::to_string(nul) + ", which JSON does not allow";
  }
  if (!depth_within_limit(text)) return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  return std::nullopt;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (refused_before_parsing(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<Json, std::string> parse_json_explained(std::string_view text) {
  if (auto refused = refused_before_parsing(text)) return std::unexpected(std::move(*refused));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
    std::string message = error.what();
    if (message.starts_with("[json.exception.")) {
      auto end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    return std::unexpected(std::move(message));
  }
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> string_member(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace vesk
