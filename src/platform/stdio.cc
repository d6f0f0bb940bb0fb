/*
 * Moves whole texts between the process and its standard descriptors with raw POSIX calls,
 * retrying any call cut short by a signal. Both stdin readers share one loop that appends 64 KiB
 * chunks until end of file, and the writers loop until every byte is taken. Warnings pass through
 * a process-wide set, so each distinct text reaches standard error only once.
 */
#include "platform/stdio.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>

namespace vesk {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A short write of 10 of 25 bytes leaves 15 to send on the next pass.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

namespace {

// Reads standard input into `data` until its end (true) or a read error (false).
bool read_stdin_into(std::string& data) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> read_stdin() {
  std::string data;
  if (!read_stdin_into(data)) return std::nullopt;
  return data;
}

std::string read_stdin_until_error() {
  std::string data;
  read_stdin_into(data);
  return data;
}

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

void write_warning(std::string_view warning) {
  // Keeps every text ever written, for the life of the process.
  static std::unordered_set<std::string> written;
  if (written.emplace(warning).second) write_stderr(warning);
}

void write_warnings(const Warnings& warnings) {
  for (const auto& warning : warnings) write_warning(warning);
}

void print_error(std::string_view message) {
  std::string line = "vesk: ";
  line.append(message);
  line.push_back('\n');
  write_stderr(line);
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace vesk
