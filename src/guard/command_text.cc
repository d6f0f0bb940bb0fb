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

// An interpreter that reads its program from standard input unless it is given one:
// a script argument, or a program option (`-c`, `-e`, ...). `flags` are its short
// options that take no value, so that a word made of them hides no program.
struct Interpreter {
  std::string_view name;
  std::string_view flags;
  std::string_view program_options;  // short options whose value is the program
  std::array<std::string_view, 2> program_long_options;
};

constexpr std::array<Interpreter, 5> kInterpreters = {{
    {"perl", "acfhnpsStTuUvwWX", "eE", {}},
    {"ruby", "acdhlnpsSvwy", "e", {}},
    {"node", "i", "ep", {"--eval", "--print"}},
    {"python", "bBdEhiIOPqRsSuvVx", "cm", {}},
    {"python3", "bBdEhiIOPqRsSuvVx", "cm", {}},
}};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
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

// The program a word names: the part after its last "/", without quotation marks.
std::string program_name(std::string_view word) {
  if (std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word = word.substr(slash + 1);
  std::string name;
  for (char c : word) {
    if (c != '\'' && c != '"') name.push_back(c);
  }
  return name;
}

const Interpreter* find_interpreter(std::string_view name) {
  for (const Interpreter& interpreter : kInterpreters) {
    if (interpreter.name == name) return &interpreter;
  }
  return nullptr;
}

bool is_shell_or_interpreter(std::string_view word) {
  std::string name = program_name(word);
  return is_one_of(kShellWords, name) || find_interpreter(name) != nullptr;
}

// Whether an interpreter given these arguments reads its program from standard input.
// Only a program option or a script argument reached through options it knows says
// no: after an option it does not know, the next word may be that option's value.
bool interpreter_reads_stdin(const Interpreter& interpreter, const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    if (word == "-") return true;
    if (word == "--") return i + 1 == arguments.size();
    if (word.starts_with("--")) {
      for (std::string_view option : interpreter.program_long_options) {
        if (!option.empty() && (word == option || word.starts_with(std::string(option) + "="))) return false;
      }
      return true;
    }
    if (!word.starts_with("-")) return false;  // the script
    for (char letter : word.substr(1)) {
      if (interpreter.program_options.find(letter) != std::string_view::npos) return false;
      if (interpreter.flags.find(letter) == std::string_view::npos) return true;
    }
  }
  return true;
}

// Whether the simple command in `text` runs what it reads on standard input (a heredoc
// body, or what a pipe feeds it) as code.
bool runs_input_as_code(std::string_view text) {
  std::vector<std::string> words;
  for (std::string& word : split_words(text)) {
    // Environment assignments do not name the command; options like --x=y stay.
    if (word.find('=') != std::string_view::npos && word.front() != '-') continue;
    words.push_back(std::move(word));
  }
  std::size_t i = 0;
  bool wrapped = false;
  while (i < words.size() && is_one_of(kWrapperWords, program_name(words[i]))) {
    wrapped = true;
    ++i;
    if (i < words.size() && (words[i] == "exec" || words[i] == "run")) ++i;
  }
  if (i >= words.size()) return false;
  // A wrapper's own options may take values (`sudo -u root`, `env -S '...'`), so the
  // command is not the next plain word: any shell or interpreter after them counts.
  if (wrapped && words[i].starts_with("-")) {
    auto named = std::find_if(words.begin() + static_cast<std::ptrdiff_t>(i), words.end(),
                              [](const std::string& word) { return is_shell_or_interpreter(word); });
    if (named == words.end()) return false;
    i = static_cast<std::size_t>(named - words.begin());
  }
  std::string command = program_name(words[i]);
  if (is_one_of(kShellWords, command)) return true;
  if (const Interpreter* interpreter = find_interpreter(command)) {
    std::vector<std::string> arguments(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    return interpreter_reads_stdin(*interpreter, arguments);
  }
  return false;
}

// Whether a pipe on the heredoc's line, after the operator, feeds a command that runs
// its input as code. Every stage counts, since each may pass the body on (`| tee f |
// sh`); "||" is no pipe.
bool pipes_into_code(std::string_view after) {
  for (std::size_t bar = after.find('|'); bar != std::string_view::npos; bar = after.find('|', bar + 1)) {
    if ((bar > 0 && after[bar - 1] == '|') || (bar + 1 < after.size() && after[bar + 1] == '|')) continue;
    std::string_view stage = after.substr(bar + 1);
    if (stage.starts_with("&")) stage.remove_prefix(1);  // "|&" pipes standard error too
    stage = stage.substr(0, std::min(stage.find_first_of("|;&()`"), stage.size()));
    if (runs_input_as_code(stage)) return true;
  }
  return false;
}

// Whether the heredoc opened on this line feeds code (kept) rather than data: the
// command before the operator runs its input as code, or a pipe after it feeds one.
bool heredoc_body_is_code(std::string_view before, std::string_view after) {
  std::size_t cut = before.find_last_of("|;&(`");
  if (cut != std::string_view::npos) before = before.substr(cut + 1);
  return runs_input_as_code(before) || pipes_into_code(after);
}

bool is_delimiter_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where a shell word ends: a blank or one of the operator characters.
bool ends_shell_word(char c) {
  return c == ' ' || c == '\t' || std::string_view(";&|<>()").find(c) != std::string_view::npos;
}

// The terminator word of a data heredoc, or empty when there is none to look for.
// Empty too when the word goes on past the terminator (`EOF-x`, `"EOF"x`) or its
// quotes do not pair: the shell's terminator is then another text, and dropping
// lines up to ours could hide lines the shell runs.
std::string_view heredoc_delimiter(std::string_view after, bool* strip_tabs) {
  *strip_tabs = !after.empty() && after.front() == '-';
  if (*strip_tabs) after.remove_prefix(1);
  after = trim_start_white_space(after);
  char quote = 0;
  if (!after.empty() && (after.front() == '\'' || after.front() == '"')) {
    quote = after.front();
    after.remove_prefix(1);
  }
  std::size_t length = 0;
  while (length < after.size() && is_delimiter_char(after[length])) ++length;
  std::string_view delimiter = after.substr(0, length);
  std::string_view rest = after.substr(length);
  if (quote != 0) {
    if (!rest.starts_with(quote)) return {};
    rest.remove_prefix(1);
  }
  if (!rest.empty() && !ends_shell_word(rest.front()) && rest.front() != '\r') return {};
  return delimiter;
}

// Just enough of the shell's quoting to tell whether a "<<" is the heredoc operator
// or text inside quotes, a comment, an expansion or arithmetic (`$((1<<2))`). The
// state carries from line to line, as quotes do. Where it cannot tell, a body stays:
// a pattern then sees more of the command, never less.
class ShellQuoting {
 public:
  // Reads the line and its line feed; answers whether the shell reads operators at
  // the byte `probe` of the line.
  bool read_line(std::string_view line, std::size_t probe) {
    bool operator_at_probe = false;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i == probe) operator_at_probe = reads_operators();
      char c = i < line.size() ? line[i] : '\n';
      char next = i + 1 < line.size() ? line[i + 1] : '\0';
      char after_next = i + 2 < line.size() ? line[i + 2] : '\0';
      char before = i > 0 ? line[i - 1] : '\n';
      i += step(c, next, after_next, before);
    }
    return operator_at_probe;
  }

 private:
  enum class Context { Command, Subshell, Backquote, SingleQuote, AnsiQuote, DoubleQuote, Expansion, Arithmetic };

  bool reads_operators() const {
    if (comment_ || escaped_) return false;
    Context top = stack_.back();
    return top == Context::Command || top == Context::Subshell || top == Context::Backquote;
  }

  // Takes one character (with two of lookahead); answers how many more it consumed.
  std::size_t step(char c, char next, char after_next, char before) {
    if (comment_) {
      if (c == '\n') comment_ = false;
      return 0;
    }
    if (escaped_) {
      escaped_ = false;
      return 0;
    }
    Context top = stack_.back();
    switch (top) {
      case Context::SingleQuote:
        if (c == '\'') stack_.pop_back();
        return 0;
      case Context::AnsiQuote:
        if (c == '\\') escaped_ = true;
        if (c == '\'') stack_.pop_back();
        return 0;
      case Context::Arithmetic:
        if (c == '(' || c == '[') ++depth_.back();
        if ((c == ')' || c == ']') && --depth_.back() == 0) {
          depth_.pop_back();
          stack_.pop_back();
        }
        return 0;
      case Context::DoubleQuote:
        if (c == '"') {
          stack_.pop_back();
          return 0;
        }
        break;
      case Context::Expansion:
        if (c == '}') {
          stack_.pop_back();
          return 0;
        }
        break;
      default:
        break;
    }
    const bool command = top == Context::Command || top == Context::Subshell || top == Context::Backquote;
    if (c == '\\') {
      escaped_ = true;
      return 0;
    }
    if (c == '$' && next == '(' && after_next == '(') return push_arithmetic(2);
    if (c == '$' && next == '[') return push_arithmetic(1);
    if (c == '$' && next == '(') return push(Context::Subshell, 1);
    if (c == '$' && next == '{') return push(Context::Expansion, 1);
    if (c == '`') {
      if (top == Context::Backquote) {
        stack_.pop_back();
        return 0;
      }
      return push(Context::Backquote, 0);
    }
    if (c == '"' && top != Context::DoubleQuote) return push(Context::DoubleQuote, 0);
    if (top == Context::DoubleQuote) return 0;
    if (c == '$' && next == '\'') return push(Context::AnsiQuote, 1);
    if (c == '\'') return push(Context::SingleQuote, 0);
    if (!command) return 0;
    if (c == '#' && (before == '\n' || ends_shell_word(before))) {
      comment_ = true;
      return 0;
    }
    if (c == '(' && next == '(') return push_arithmetic(2);
    if (c == '(') return push(Context::Subshell, 0);
    if (c == ')' && top == Context::Subshell) stack_.pop_back();
    return 0;
  }

  std::size_t push(Context context, std::size_t consumed) {
    stack_.push_back(context);
    return consumed;
  }

  // Arithmetic opened by "((" or "$((" (two parentheses deep) or "$[" (one bracket).
  std::size_t push_arithmetic(int depth) {
    stack_.push_back(Context::Arithmetic);
    depth_.push_back(depth);
    return static_cast<std::size_t>(depth);
  }

  std::vector<Context> stack_{Context::Command};
  std::vector<int> depth_;
  bool comment_ = false;
  bool escaped_ = false;
};

}  // namespace

std::string normalize_command_text(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 1);
  ShellQuoting quoting;
  // The lines are taken one at a time as the text is walked: a command of a million short
  // lines must not cost a list of them (each growth of which faults in fresh pages).
  std::string_view rest = text;
  bool more = true;
  auto next_line = [&]() {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      more = false;
    } else {
      rest.remove_prefix(end + 1);
    }
    return line;
  };
  while (more) {
    std::string_view line = next_line();
    result.append(line);
    result.push_back('\n');
    std::size_t open = line.find("<<");
    const bool is_operator = quoting.read_line(line, open);
    if (open == std::string_view::npos || !is_operator) continue;
    if (heredoc_body_is_code(line.substr(0, open), line.substr(open + 2))) continue;
    bool strip_tabs = false;
    std::string_view delimiter = heredoc_delimiter(line.substr(open + 2), &strip_tabs);
    if (delimiter.empty()) continue;
    // Drop the body up to and including its terminator; without one, drop the rest.
    while (more) {
      std::string_view body = next_line();
      if (strip_tabs) body.remove_prefix(std::min(body.find_first_not_of('\t'), body.size()));
      if (trim_end_white_space(body) == delimiter) break;
    }
  }
  return result;
}

}  // namespace vesk
