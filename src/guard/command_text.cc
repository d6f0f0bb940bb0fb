#include "guard/command_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::array<std::string_view, 10> kWrapperWords = {"uv",   "env",  "npx",   "sudo",  "time",
                                                            "nice", "pnpm", "bunx",  "nohup", "xargs"};
constexpr std::array<std::string_view, 10> kShellWords = {".",    "sh",   "zsh",  "ksh",  "bash",
                                                          "dash", "fish", "eval", "exec", "source"};
// Interpreters whose body is code only when they read the program from "-".
constexpr std::array<std::string_view, 5> kStdinInterpreters = {"perl", "ruby", "node", "python", "python3"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Words split at Unicode white space; empty pieces do not count.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : decode_utf8(text)) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      append_utf8(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Whether the heredoc opened on this line feeds code (kept) rather than data.
bool heredoc_body_is_code(std::string_view before) {
  std::size_t cut = before.find_last_of("|;&(`");
  if (cut != std::string_view::npos) before = before.substr(cut + 1);
  std::vector<std::string> words;
  for (std::string& word : split_words(before)) {
    // Environment assignments do not name the command; options like --x=y stay.
    if (word.find('=') != std::string_view::npos && word.front() != '-') continue;
    words.push_back(std::move(word));
  }
  std::size_t i = 0;
  while (i < words.size() && is_one_of(kWrapperWords, words[i])) {
    ++i;
    if (i < words.size() && (words[i] == "exec" || words[i] == "run")) ++i;
  }
  if (i >= words.size()) return false;
  std::string_view command = words[i];
  if (std::size_t slash = command.rfind('/'); slash != std::string_view::npos) command = command.substr(slash + 1);
  if (is_one_of(kShellWords, command)) return true;
  if (is_one_of(kStdinInterpreters, command)) {
    return std::find(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(), "-") != words.end();
  }
  return false;
}

bool is_delimiter_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The terminator word of a data heredoc, or empty when there is none to look for.
std::string_view heredoc_delimiter(std::string_view after, bool* strip_tabs) {
  *strip_tabs = !after.empty() && after.front() == '-';
  if (*strip_tabs) after.remove_prefix(1);
  after = trim_start_white_space(after);
  std::size_t quotes = 0;
  while (quotes < after.size() && (after[quotes] == '\'' || after[quotes] == '"')) ++quotes;
  after.remove_prefix(quotes);
  std::size_t length = 0;
  while (length < after.size() && is_delimiter_char(after[length])) ++length;
  return after.substr(0, length);
}

}  // namespace

std::string normalize_command_text(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string result;
  result.reserve(text.size() + 1);
  std::size_t cursor = 0;
  while (cursor < lines.size()) {
    std::string_view line = lines[cursor++];
    result.append(line);
    result.push_back('\n');
    std::size_t open = line.find("<<");
    if (open == std::string_view::npos) continue;
    if (heredoc_body_is_code(line.substr(0, open))) continue;
    bool strip_tabs = false;
    std::string_view delimiter = heredoc_delimiter(line.substr(open + 2), &strip_tabs);
    if (delimiter.empty()) continue;
    // Drop the body up to and including its terminator; without one, drop the rest.
    while (cursor < lines.size()) {
      std::string_view body = lines[cursor++];
      if (strip_tabs) body.remove_prefix(std::min(body.find_first_not_of('\t'), body.size()));
      if (trim_end_white_space(body) == delimiter) break;
    }
  }
  return result;
}

}  // namespace vesk
