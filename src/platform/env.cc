#include "platform/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace vesk {

std::optional<std::string> env_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  auto text = env_bytes(name);
  if (text && !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> current_directory() {
  std::vector<char> buffer(4096);
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

bool current_directory_removed() {
  std::vector<char> buffer(4096);
  return ::getcwd(buffer.data(), buffer.size()) == nullptr && errno == ENOENT;
}

std::optional<std::string> current_executable_path() {
  std::vector<char> buffer(4096);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      // A deleted or unlinked executable reads as "<path> (deleted)": no usable path then.
      if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return std::nullopt;
      return path;
    }
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

long current_process_id() { return static_cast<long>(::getpid()); }

uid_t current_user_id() {
  static const uid_t uid = ::geteuid();
  return uid;
}

}  // namespace vesk
