// How every state reader and writer touches its files; private to the state library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vesk::state_file {

// Markers and records are small; logs are read whole however long they grew.
inline constexpr std::size_t kRecordLimit = 1048576;
inline constexpr std::size_t kNoLimit = SIZE_MAX;

// The file as UTF-8 text; absent when it is missing, not a regular file, too large,
// unreadable or not valid UTF-8.
std::optional<std::string> read_text(const std::string& path, std::size_t max_bytes = kRecordLimit);

// An unsigned decimal after trimming white space: one optional '+', then digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// One whole line appended with one write, retried on EINTR.
Status append_line(const std::string& path, std::string_view record);

}  // namespace vesk::state_file
