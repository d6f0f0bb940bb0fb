#include "guard/body_runner.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace vesk {
namespace {

// Shells, and the builtins that run text as shell commands.
constexpr std::array<std::string_view, 10> kShellWords = {".",    "sh",   "zsh",  "ksh",  "bash",
                                                          "dash", "fish", "eval", "exec", "source"};

// The words that close a compound command. A heredoc after one feeds the whole compound,
// and which of its commands reads the body is not told by the words.
constexpr std::array<std::string_view, 4> kCompoundEnds = {"}", "done", "fi", "esac"};

// An interpreter that runs a program from its standard input unless it is given one: a
// script argument, a module, or a program option (`-c`, `-e`, ...). `flags` are its short
// options that take no value, so that a word made of them hides no program.
struct Interpreter {
  std::string_view name;
  std::string_view flags;
  std::string_view program_options;  // short options whose value is the program
  std::string_view module_options;   // short options whose value names a module to run
  std::array<std::string_view, 2> program_long_options;
};

constexpr std::array<Interpreter, 5> kInterpreters = {{
    {"perl", "acfhnpsStTuUvwWX", "eE", "", {}},
    {"ruby", "acdhlnpsSvwy", "e", "", {}},
    {"node", "i", "ep", "", {"--eval", "--print"}},
    {"python", "bBdEhiIOPqRsSuvVx", "c", "m", {}},
    {"python3", "bBdEhiIOPqRsSuvVx", "c", "m", {}},
}};

// The longest name in the two lists above.
constexpr std::size_t kLongestProgramName = 7;
static_assert(std::ranges::all_of(kShellWords, [](std::string_view w) { return w.size() <= kLongestProgramName; }));
static_assert(std::ranges::all_of(kInterpreters,
                                  [](const Interpreter& i) { return i.name.size() <= kLongestProgramName; }));

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Where words are taken apart: the shell's blanks and the line feed, and the other ASCII
// spaces too, so that a carriage return hides no name.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The program a word names: the part after its last "/", without quoting or the line
// feeds of continued lines. `scratch` holds the name when those have to be taken out.
std::string_view program_name(std::string_view word, std::string& scratch) {
  if (std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word = word.substr(slash + 1);
  const bool quoted = std::ranges::any_of(word, [](char c) { return c == '\'' || c == '"' || c == '\\' || c == '$'; });
  if (!quoted) return word;
  scratch.clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '$' && i + 1 < word.size() && (word[i + 1] == '\'' || word[i + 1] == '"')) continue;
    if (c != '\'' && c != '"' && c != '\\' && c != '\n') scratch.push_back(c);
  }
  return scratch;
}

// Whether a glob pattern may match the name; a bracket expression counts as any one
// character. Linear in the pattern's length for names as short as these.
bool glob_may_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '[' && pattern.find(']', p + 1) != std::string_view::npos) {
      p = pattern.find(']', p + 1) + 1;
      ++n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether the shell may turn the word into the name of a shell or an interpreter by
// expanding it: escapes in "$'...'", a brace expansion, or a glob that may match one.
bool may_expand_to_runner(std::string_view word, std::string_view name) {
  const bool expands =
      std::ranges::any_of(word, [](char c) { return c == '$' || c == '{' || c == '*' || c == '?' || c == '['; });
  if (!expands) return false;
  if (std::size_t ansi = word.find("$'");
      ansi != std::string_view::npos && word.find('\\', ansi) != std::string_view::npos) {
    return true;
  }
  if (std::size_t brace = name.find('{'); brace != std::string_view::npos) {
    const std::size_t close = name.find('}', brace);
    if (close != std::string_view::npos) {
      std::string_view inside = name.substr(brace, close - brace);
      if (inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos) return true;
    }
  }
  if (!std::ranges::any_of(name, [](char c) { return c == '*' || c == '?' || c == '['; })) return false;
  auto matches = [&](std::string_view runner) { return glob_may_match(name, runner); };
  return std::ranges::any_of(kShellWords, matches) ||
         std::ranges::any_of(kInterpreters, [&](const Interpreter& i) { return matches(i.name); });
}

const Interpreter* find_interpreter(std::string_view name) {
  for (const Interpreter& interpreter : kInterpreters) {
    if (interpreter.name == name) return &interpreter;
  }
  return nullptr;
}

// Whether an inline program is not written out in the command: missing, or made by an
// expansion (`-c "$(cat <<EOF`), so that a heredoc body may be what runs.
bool program_text_hidden(std::optional<std::string_view> value) {
  if (!value) return true;
  if (value->find_first_of("$`") != std::string_view::npos) return true;
  return value->find_first_not_of("'\"") == std::string_view::npos;
}

// Whether an option word carries the name of a shell or an interpreter as its value, as
// `env -Sbash` or `--shell=bash` do.
bool names_shell_in_option(std::string_view word) {
  if (!word.starts_with('-') || word.size() < 3) return false;
  std::string scratch;
  auto is_runner = [&](std::string_view value) {
    std::string_view name = program_name(value, scratch);
    return is_one_of(kShellWords, name) || find_interpreter(name) != nullptr;
  };
  if (std::size_t equals = word.find('='); equals != std::string_view::npos && is_runner(word.substr(equals + 1))) {
    return true;
  }
  return word[1] != '-' && is_runner(word.substr(2));
}

// The length of the redirection operator a word starts with, its file descriptor number
// included; 0 when the word is no redirection.
std::size_t redirection_length(std::string_view word) {
  std::size_t digits = 0;
  while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
  if (digits == word.size() || (word[digits] != '<' && word[digits] != '>' && word[digits] != '&')) return 0;
  static constexpr std::array<std::string_view, 12> kOperators = {"<<<", "<<-", "<<", "<>", "<&",  "<",
                                                                  ">>",  ">&",  ">|", ">",  "&>>", "&>"};
  for (std::string_view op : kOperators) {
    if (word.substr(digits).starts_with(op)) return digits + op.size();
  }
  return 0;
}

// The words of a stretch of a command that name programs or are their arguments, taken
// one at a time: redirections with their targets and environment assignments are left
// out. Copies go on from where the original stands.
class CommandWords {
 public:
  explicit CommandWords(std::string_view stretch) : rest_(stretch) {}

  std::optional<std::string_view> next() {
    bool target = false;
    for (std::string_view word = take(); !word.empty(); word = take()) {
      if (target) {
        target = false;
        continue;
      }
      if (std::size_t length = redirection_length(word)) {
        std::string_view op = word.substr(0, length);
        heredoc_ = heredoc_ || (op.find("<<") != std::string_view::npos && op.find("<<<") == std::string_view::npos);
        target = length == word.size();
        continue;
      }
      // Environment assignments name no program; options like --x=y stay.
      if (word.find('=') != std::string_view::npos && word.front() != '-') continue;
      return word;
    }
    return std::nullopt;
  }

  // Whether a heredoc operator has been passed.
  bool saw_heredoc() const { return heredoc_; }

 private:
  // The next run of bytes between blanks, in which an escaped line feed joins two lines;
  // empty at the end.
  std::string_view take() {
    std::size_t start = 0;
    while (start < rest_.size() && is_blank(rest_[start])) ++start;
    std::size_t end = start;
    while (end < rest_.size() && (!is_blank(rest_[end]) || (rest_[end] == '\n' && end > 0 && rest_[end - 1] == '\\'))) {
      ++end;
    }
    std::string_view word = rest_.substr(start, end - start);
    rest_.remove_prefix(end);
    return word;
  }

  std::string_view rest_;
  bool heredoc_ = false;
};

// Whether an interpreter given the arguments that follow runs a program that is not
// written out in them: read from standard input, or an inline program made by an
// expansion. Only a script or a module reached through options it knows, or an inline
// program in plain words, says no: after an option it does not know, the next word may
// be its value.
bool runs_unwritten_program(const Interpreter& interpreter, CommandWords arguments) {
  while (std::optional<std::string_view> word = arguments.next()) {
    if (*word == "-") return true;
    if (*word == "--") return !arguments.next();
    if (word->starts_with("--")) {
      for (std::string_view option : interpreter.program_long_options) {
        if (option.empty() || !word->starts_with(option)) continue;
        if (word->size() == option.size()) return program_text_hidden(arguments.next());
        if ((*word)[option.size()] == '=') return program_text_hidden(word->substr(option.size() + 1));
      }
      return true;
    }
    if (!word->starts_with("-")) return false;  // the script
    for (std::size_t at = 1; at < word->size(); ++at) {
      const char letter = (*word)[at];
      if (interpreter.program_options.find(letter) != std::string_view::npos) {
        if (at + 1 < word->size()) return program_text_hidden(word->substr(at + 1));
        return program_text_hidden(arguments.next());
      }
      if (interpreter.module_options.find(letter) != std::string_view::npos) return false;
      if (interpreter.flags.find(letter) == std::string_view::npos) return true;
    }
  }
  return true;
}

}  // namespace

BodyRunner find_body_runner(std::string_view stretch, bool after_group) {
  CommandWords words(stretch);
  std::optional<std::string_view> first = words.next();
  std::string scratch;
  BodyRunner runner = BodyRunner::None;
  for (std::optional<std::string_view> word = first; word; word = words.next()) {
    const std::string_view name = program_name(*word, scratch);
    if (may_expand_to_runner(*word, name) || names_shell_in_option(*word)) return BodyRunner::Other;
    if (name.size() > kLongestProgramName) continue;
    if (is_one_of(kShellWords, name)) runner = BodyRunner::Shell;
    const Interpreter* interpreter = find_interpreter(name);
    if (interpreter && runs_unwritten_program(*interpreter, words)) return BodyRunner::Other;
  }
  if (words.saw_heredoc() && (after_group || (first && is_one_of(kCompoundEnds, *first)))) return BodyRunner::Other;
  return runner;
}

}  // namespace vesk
