/*
 * Wraps the process environment and a few POSIX calls. Variables can be read as raw bytes or only
 * as valid UTF-8. The working directory prefers a $PWD naming the same directory, and
 * environment_with copies the environment with one variable set. The running executable's path and
 * the process and user ids are also read here. The growing buffers start at 4096 bytes and double
 * until their size passes 1 MiB.
 */
#include "platform/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

extern char** environ;

namespace vesk {

// The value is copied at once, because getenv's pointer may change with later changes to the
// environment.
std::optional<std::string> env_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Unset and not-UTF-8 both give nullopt, so callers cannot tell them apart.
std::optional<std::string> env_text(const char* name) {
  auto text = env_bytes(name);
  if (text && !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> current_directory() {
  std::vector<char> buffer(4096);
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // Only ERANGE grows the buffer. Doubling from 4096, the largest try is 2 MiB: after 1 MiB
    // fails, 2 MiB is tried, then the cap check gives nullopt.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> shell_working_directory() {
  auto resolved = current_directory();
  if (!resolved) return std::nullopt;
  const std::optional<std::string> pwd = env_bytes("PWD");
  // An absolute $PWD naming the same directory keeps the path the shell shows, such as one through
  // a symbolic link.
  if (pwd && pwd->starts_with('/') && is_same_file(*pwd, *resolved)) return pwd;
  return resolved;
}

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
  const std::string prefix = std::string(name) + "=";
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Every existing entry for the name is dropped, duplicates included, and the new one is
    // appended last.
    if (!std::string_view(*entry).starts_with(prefix)) entries.emplace_back(*entry);
  }
  entries.push_back(prefix + std::string(value));
  return entries;
}

bool current_directory_removed() {
  std::vector<char> buffer(4096);
  // Only ENOENT counts as removed; any other getcwd failure answers false.
  return ::getcwd(buffer.data(), buffer.size()) == nullptr && errno == ENOENT;
}

std::optional<std::string> current_executable_path() {
  std::vector<char> buffer(4096);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink neither ends the text with a NUL nor reports truncation, so a result filling the
    // whole buffer is retried with a larger one.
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
  // Read at the first call and kept, so a later change of effective uid is not seen.
  static const uid_t uid = ::geteuid();
  return uid;
}

}  // namespace vesk
