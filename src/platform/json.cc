#include "platform/json.h"

namespace vesk {
namespace {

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

// The length of the escaped surrogate pair at `at` (a "\u" escape), 0 when the escape
// there is none, and npos when it is a surrogate without its partner.
std::size_t surrogate_escape_length(std::string_view text, std::size_t at) {
  auto code = hex4(text, at + 2);
  if (!code || !(is_high_surrogate(*code) || is_low_surrogate(*code))) return 0;
  if (is_high_surrogate(*code) && text.substr(at + 6, 2) == "\\u") {
    if (auto next = hex4(text, at + 8); next && is_low_surrogate(*next)) return 12;
  }
  return std::string_view::npos;
}

// What the library needs to be spared: nesting past the bound, and escaped surrogates
// without their partner. One walk, with strings skipped.
struct TextShape {
  bool too_deep = false;
  bool lone_surrogates = false;
};

TextShape scan_json_text(std::string_view text) {
  TextShape shape;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        const std::size_t pair = i + 1 < text.size() && text[i + 1] == 'u' ? surrogate_escape_length(text, i) : 0;
        if (pair == std::string_view::npos) shape.lone_surrogates = true;
        i += pair != 0 && pair != std::string_view::npos ? pair - 1 : 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) shape.too_deep = true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return shape;
}

// Why the text cannot be JSON before the library reads it, or nothing. The library
// takes a NUL byte for the end of the input and would accept what comes before it;
// JSON allows no NUL byte, raw, inside a string or out.
std::optional<std::string> refused_before_parsing(std::string_view text, const TextShape& shape) {
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return "a NUL byte at offset " + std::to_string(nul) + ", which JSON does not allow";
  }
  if (shape.too_deep) return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  return std::nullopt;
}

// The text with every escaped surrogate that has no partner ("\ud800" alone) written
// as U+FFFD, the replacement character. JavaScript writes a lone surrogate of a string
// that way, and the text it stands for reaches a program as U+FFFD; refusing the whole
// value instead would let a tool call through unjudged.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out.push_back(c);
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      const std::size_t pair = text[i + 1] == 'u' ? surrogate_escape_length(text, i) : 0;
      if (pair == std::string_view::npos) {
        out.append("ufffd");
        i += 5;
      } else {
        const std::size_t escaped = pair == 0 ? 2 : pair;
        out.append(text.substr(i + 1, escaped - 1));
        i += escaped - 1;
      }
    }
  }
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

// The text, free of NUL bytes, as one value read by the library with `callback` (none:
// every value kept), lone surrogates read as U+FFFD.
std::optional<Json> parse_checked(std::string_view text, const TextShape& shape,
                                  const Json::parser_callback_t& callback) {
  std::string replaced;
  if (shape.lone_surrogates) {
    replaced = replace_lone_surrogates(text);
    text = replaced;
  }
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  const TextShape shape = scan_json_text(text);
  if (refused_before_parsing(text, shape)) return std::nullopt;
  return parse_checked(text, shape, nullptr);
}

std::optional<Json> parse_json_dropping_deep_values(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const TextShape shape = scan_json_text(text);
  if (!shape.too_deep) return parse_checked(text, shape, nullptr);
  // The library's parser keeps its own stack on the heap; an array or object it is told
  // to drop is read to its end but never built, so nothing deep reaches the rest.
  const Json::parser_callback_t keep_shallow = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    return !(opens && static_cast<std::size_t>(depth) >= kMaxJsonDepth);
  };
  auto value = parse_checked(text, shape, keep_shallow);
  if (value) drop_discarded_members(*value);
  return value;
}

std::expected<Json, std::string> parse_json_explained(std::string_view text) {
  if (auto refused = refused_before_parsing(text, scan_json_text(text))) return std::unexpected(std::move(*refused));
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
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The writer leaves the C1 controls and the line and paragraph separators raw. Escaped
  // they stand for the same text, and cannot act on a terminal that shows the line.
  if (text.find_first_of("\xc2\xe2") == std::string::npos) return text;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xf];
      ++i;
    } else if (byte == 0xe2 && next == 0x80 && i + 2 < text.size() &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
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
