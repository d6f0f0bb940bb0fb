// Cleaning of handler output: whatever a command prints, the cleaned text is valid
// UTF-8, holds no character that renders as nothing, cannot open an entry tag, and
// stays within its cap plus the cut marker.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "handler/output.h"
#include "platform/text.h"
#include "state/injection_log.h"
#include "require.h"

namespace {

bool holds_invisible(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    if (byte == 0xE2 && i + 2 < text.size()) {
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      auto b2 = static_cast<unsigned char>(text[i + 2]);
      if (b1 == 0x80 && b2 >= 0x8B && b2 <= 0x8F) return true;
      if (b1 == 0x81 && b2 == 0xA0) return true;
    }
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
        static_cast<unsigned char>(text[i + 2]) == 0xBF) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the cap, so that cuts land everywhere in short texts.
  std::size_t cap = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % 2048;
  std::string raw(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string text = vesk::to_utf8_lossy(raw);

  std::string clean = vesk::sanitize_handler_output(text, cap);
  require(vesk::is_valid_utf8(clean));
  require(!holds_invisible(clean));
  require(clean.find("[vesk:") == std::string::npos);
  require(vesk::extract_entry_labels(clean).empty());
  require(clean.size() <= cap + vesk::kHandlerOutputTruncated.size());
  if (clean.size() <= cap) {
    // Uncut: no leading empty line, no trailing white space, and cleaning again changes nothing.
    require(!clean.starts_with('\n'));
    require(clean.empty() || (clean.back() != ' ' && clean.back() != '\n'));
    require(vesk::sanitize_handler_output(clean, cap) == clean);
  } else {
    require(clean.ends_with(vesk::kHandlerOutputTruncated));
  }
  return 0;
}
