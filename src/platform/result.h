// Fallible operations return a Result: the value, or a message for the caller to print.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vesk {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that produce nothing but can fail.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace vesk
