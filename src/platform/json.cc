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

// The value of the four hexadecimal digits at `at`, or nothing.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(unsigned code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(unsigned code) { return code >= 0xDC00 && code <= 0xDFFF; }

// The text with every escaped surrogate that has no partner ("\ud800" alone) written
// as U+FFFD, the replacement character, or nothing when there is none. JavaScript
// writes a lone surrogate of a string that way, and the text it stands for reaches a
// program as U+FFFD; refusing the whole value instead would let a tool call through
// unjudged.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      ++i;
      continue;
    }
    auto code = hex4(text, i + 2);
    if (!code) continue;  // the parser reports the broken escape
    std::size_t end = i + 6;
    bool lone = is_low_surrogate(*code);
    if (is_high_surrogate(*code)) {
      auto next = end + 1 < text.size() && text[end] == '\\' && text[end + 1] == 'u' ? hex4(text, end + 2)
                                                                                      : std::nullopt;
      if (next && is_low_surrogate(*next)) {
        end += 6;  // a pair: one character, left as it is
      } else {
        lone = true;
      }
    }
    if (lone) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied));
      out->append("\\ufffd");
      copied = i + 6;
      end = i + 6;
    }
    i = end - 1;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// The library leaves a dropped array in an object as a member holding a discarded value;
// take such members out. The value is at most kMaxJsonDepth deep here.
void drop_discarded_members(Json& value) {
  if (!value.is_structured()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (it->is_discarded()) {
      it = value.erase(it);
    } else {
      drop_discarded_members(*it);
      ++it;
    }
  }
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (refused_before_parsing(text)) return std::nullopt;
  if (auto replaced = replace_lone_surrogates(text)) {
    Json value = Json::parse(replaced->begin(), replaced->end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parse_json_dropping_deep_values(std::string_view text) {
  if (depth_within_limit(text)) return parse_json(text);
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> replaced = replace_lone_surrogates(text);
  const std::string_view source = replaced ? std::string_view(*replaced) : text;
  // The library's parser keeps its own stack on the heap; an array or object it is told
  // to drop is read to its end but never built, so nothing deep reaches the rest.
  const Json::parser_callback_t keep_shallow = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    return !(opens && static_cast<std::size_t>(depth) >= kMaxJsonDepth);
  };
  Json value = Json::parse(source.begin(), source.end(), keep_shallow, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  drop_discarded_members(value);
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
