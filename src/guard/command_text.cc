#include "guard/command_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "guard/body_runner.h"
#include "platform/text.h"

namespace vesk {
namespace {

// How deep heredocs inside kept heredoc bodies are looked for; deeper bodies stay whole.
constexpr int kMaxBodyDepth = 3;

// No command written to be run nests this deep or opens this many heredocs on one line;
// a text that does is kept whole rather than tracked at a cost that grows with it.
constexpr std::size_t kMaxLevels = 1000;
constexpr std::size_t kMaxWaitingHeredocs = 1000;

// Where a shell word ends: a blank or one of the operator characters.
bool ends_shell_word(char c) {
  return c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')';
}

bool is_delimiter_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A heredoc whose operator has been read: the line that ends its body, whether the
// operator was "<<-" (leading tabs do not count on body lines), and whether the word was
// quoted (the body is then not expanded).
struct Heredoc {
  std::string delimiter;
  bool strip_tabs = false;
  bool quoted = false;
};

// The heredoc opened by the text after a "<<", or nothing when its word is not one this
// reader can be sure of: only letters, digits and "_", bare or wholly in one kind of
// quotes, ending where the shell ends a word. A carriage return right after the word
// belongs to the word, as it does for the shell.
std::optional<Heredoc> read_heredoc_word(std::string_view after) {
  Heredoc heredoc;
  heredoc.strip_tabs = after.starts_with('-');
  if (heredoc.strip_tabs) after.remove_prefix(1);
  while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
  char quote = 0;
  if (!after.empty() && (after.front() == '\'' || after.front() == '"')) {
    quote = after.front();
    after.remove_prefix(1);
  }
  std::size_t length = 0;
  while (length < after.size() && is_delimiter_char(after[length])) ++length;
  if (length == 0) return std::nullopt;
  heredoc.delimiter = std::string(after.substr(0, length));
  heredoc.quoted = quote != 0;
  std::string_view rest = after.substr(length);
  if (quote != 0) {
    if (!rest.starts_with(quote)) return std::nullopt;
    rest.remove_prefix(1);
  }
  if (rest.starts_with('\r')) {
    heredoc.delimiter.push_back('\r');
    rest.remove_prefix(1);
  }
  if (!rest.empty() && !ends_shell_word(rest.front())) return std::nullopt;
  return heredoc;
}

// Reads command lines as the shell splits them into commands: enough of its quoting to
// tell an operator from quoted text, a comment, an expansion or arithmetic (`$((1<<2))`);
// where a heredoc's body starts (after the line feed that ends the command line holding
// its operator, which a backslash, an open quote or an open "$(" carries past the end of
// a line); and, when judging, whether any stretch of words runs what it is fed as code.
// A form it cannot follow sets `lost`; the caller then keeps the whole text.
class CommandReader {
 public:
  CommandReader(std::string_view text, bool judge) : text_(text), judge_(judge) {
    levels_.emplace_back(Context::Command);
    command_levels_.push_back(0);
    scopes_.push_back(0);
  }

  // Reads the line from `begin` to `end` (its line feed, or the end of the text) and the
  // line feed after it. Sets `opened` to the heredocs whose bodies follow this line, in
  // order.
  void read_line(std::size_t begin, std::size_t end, std::vector<Heredoc>& opened) {
    opened.clear();
    line_end_ = end;
    for (std::size_t k = begin; k <= end && !lost_; ++k) {
      if (k < end && passes_over(text_[k])) continue;
      const char c = k < end ? text_[k] : '\n';
      const char next = k + 1 < end ? text_[k + 1] : '\0';
      const char after_next = k + 2 < end ? text_[k + 2] : '\0';
      k += step(k, c, next, after_next, before(k, begin), opened);
    }
    continued_ = escaped_at_ == end;
  }

  bool lost() const { return lost_; }
  BodyRunner runner() const { return runner_; }

 private:
  // Group is "( )"; Subshell is "$( )" or a process substitution, which the shell parses
  // on their own: a line feed inside one starts only the bodies of heredocs opened there.
  enum class Context {
    Command,
    Group,
    Subshell,
    Backquote,
    SingleQuote,
    AnsiQuote,
    DoubleQuote,
    Expansion,
    Arithmetic
  };

  static constexpr std::size_t kNoWords = SIZE_MAX;

  struct Level {
    explicit Level(Context opened) : context(opened) {}

    Context context;
    bool arithmetic_command = false;  // "(( ))" rather than "$(( ))"
    // Command levels:
    bool after_group = false;     // the stretch of words being read follows a closed group
    bool saw_case = false;        // a `case`, whose patterns end in an unpaired ")"
    int depth = 0;                // Arithmetic: parentheses or brackets open
    std::size_t words_start = 0;  // where the stretch of words being read began
  };

  // A heredoc whose body waits for a line feed read in the level `scope`.
  struct Waiting {
    Heredoc heredoc;
    std::size_t scope;
  };

  // The character before k as the shell sees it, or a blank when an escape makes the one
  // there part of a word: after a line continued by a backslash, the one before the
  // backslash.
  char before(std::size_t k, std::size_t begin) const {
    std::size_t at = k;
    if (k == begin) {
      if (!continued_ || begin < 3) return '\n';
      at = begin - 2;
    }
    if (at - 1 == escaped_at_) return 'x';
    return text_[at - 1];
  }

  // Whether the character, not the line's end, leaves the state as it is: most of a
  // command's bytes, taken here without the whole step.
  bool passes_over(char c) const {
    if (comment_ || escaped_) return comment_ && !escaped_;
    switch (levels_.back().context) {
      case Context::SingleQuote:
        return c != '\'';
      case Context::DoubleQuote:
        return c != '"' && c != '\\' && c != '$' && c != '`';
      case Context::Arithmetic:
        return c != '(' && c != ')' && c != '[' && c != ']';
      default:
        return (c >= 'a' && c <= 'z' && c != 'c') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
               c == '_' || c == '-' || c == '.' || c == '/' || c == ',' || c == ':' || c == '=';
    }
  }

  static bool reads_commands(Context context) {
    return context == Context::Command || context == Context::Group || context == Context::Subshell ||
           context == Context::Backquote;
  }

  // Backquotes and "${ }" are read by the shell as text first; a heredoc inside them is
  // not read the way this reader reads it.
  static bool is_opaque(Context context) { return context == Context::Backquote || context == Context::Expansion; }

  // Takes one character (with two of lookahead); answers how many more it consumed.
  std::size_t step(std::size_t k, char c, char next, char after_next, char before, std::vector<Heredoc>& opened) {
    if (comment_) {
      if (c == '\n') {
        comment_ = false;
        newline(k, opened);
      }
      return 0;
    }
    if (escaped_) {
      escaped_ = false;
      escaped_at_ = k;
      return 0;
    }
    Level& top = levels_.back();
    switch (top.context) {
      case Context::SingleQuote:
        if (c == '\'') pop();
        return 0;
      case Context::AnsiQuote:
        if (c == '\\') escaped_ = true;
        if (c == '\'') pop();
        return 0;
      case Context::Arithmetic:
        if (c == '(' || c == '[') ++top.depth;
        if ((c == ')' || c == ']') && --top.depth == 0) {
          const bool command = top.arithmetic_command;
          pop();
          if (command) levels_[command_levels_.back()].after_group = true;
        }
        return 0;
      case Context::DoubleQuote:
        if (c == '"') {
          pop();
          return 0;
        }
        break;
      case Context::Expansion:
        if (c == '}') {
          pop();
          return 0;
        }
        break;
      default:
        break;
    }
    const Context context = top.context;
    if (c == '\\') {
      escaped_ = true;
      return 0;
    }
    if (c == '$' && next == '(' && after_next == '(') return push_arithmetic(2, false, 2);
    if (c == '$' && next == '[') return push_arithmetic(1, false, 1);
    if (c == '$' && next == '(') return push_commands(k, Context::Subshell, 1);
    if (c == '$' && next == '{') return push(Context::Expansion, 1);
    if (c == '`') {
      if (context == Context::Backquote) {
        pop_commands(k, false);
        return 0;
      }
      return push_commands(k, Context::Backquote, 0);
    }
    if (c == '"' && context != Context::DoubleQuote) return push(Context::DoubleQuote, 0);
    if (context == Context::DoubleQuote) return 0;
    if (c == '$' && next == '\'') return push(Context::AnsiQuote, 1);
    if (c == '\'') return push(Context::SingleQuote, 0);
    if (!reads_commands(context)) return 0;
    if (c == '#' && (before == '\n' || ends_shell_word(before))) {
      end_words(k);
      levels_[command_levels_.back()].words_start = kNoWords;
      comment_ = true;
      return 0;
    }
    if (c == '\n') {
      newline(k, opened);
      return 0;
    }
    if (c == '<' && next == '<') {
      if (after_next == '<') return 2;  // a here-string
      open_heredoc(k);
      return 1;
    }
    if ((c == '<' || c == '>') && next == '(') return push_commands(k, Context::Subshell, 1);
    if (c == '(' && next == '(') return push_arithmetic(2, true, 1);
    if (c == '(') return push_commands(k, Context::Group, 0);
    if (c == ')' && (context == Context::Group || context == Context::Subshell)) {
      pop_commands(k, true);
      return 0;
    }
    if (c == ';' || (c == '&' && before != '<' && before != '>' && next != '>') || (c == '|' && before != '>')) {
      end_words(k);
      return 0;
    }
    if (c == 'c' && (before == '\n' || ends_shell_word(before)) && text_.substr(k, 4) == "case" &&
        (k + 4 >= line_end_ || text_[k + 4] == ' ' || text_[k + 4] == '\t')) {
      levels_.back().saw_case = true;
    }
    return 0;
  }

  // A line feed the shell reads as the end of a command: the bodies of the heredocs
  // opened in this part of the text start on the next line.
  void newline(std::size_t k, std::vector<Heredoc>& opened) {
    end_words(k);
    // The heredocs of this scope are the last ones waiting: those of outer scopes were
    // opened before it, and an inner scope closes only when none of its own wait.
    std::size_t first = waiting_.size();
    while (first > 0 && waiting_[first - 1].scope == scopes_.back()) --first;
    for (std::size_t i = first; i < waiting_.size(); ++i) opened.push_back(std::move(waiting_[i].heredoc));
    waiting_.resize(first);
  }

  void open_heredoc(std::size_t k) {
    if (opaque_ > 0 || waiting_.size() >= kMaxWaitingHeredocs) {
      lost_ = true;
      return;
    }
    std::optional<Heredoc> heredoc = read_heredoc_word(text_.substr(k + 2, line_end_ - (k + 2)));
    if (!heredoc) {
      lost_ = true;
      return;
    }
    waiting_.push_back({std::move(*heredoc), scopes_.back()});
  }

  // Ends the stretch of words of the current command level at k; the next starts after k.
  void end_words(std::size_t k) {
    Level& level = levels_[command_levels_.back()];
    if (judge_ && runner_ != BodyRunner::Other && level.words_start != kNoWords && level.words_start < k) {
      runner_ = std::max(runner_,
                         find_body_runner(text_.substr(level.words_start, k - level.words_start), level.after_group));
    }
    level.words_start = k + 1;
    level.after_group = false;
  }

  std::size_t push(Context context, std::size_t consumed) {
    if (levels_.size() >= kMaxLevels) lost_ = true;
    levels_.emplace_back(context);
    if (is_opaque(context)) ++opaque_;
    return consumed;
  }

  // Arithmetic opened by "$((" or "((" (two parentheses deep) or "$[" (one bracket).
  std::size_t push_arithmetic(int depth, bool command, std::size_t consumed) {
    if (levels_.size() >= kMaxLevels) lost_ = true;
    levels_.emplace_back(Context::Arithmetic);
    levels_.back().depth = depth;
    levels_.back().arithmetic_command = command;
    return consumed;
  }

  // Opens a level of commands whose opener starts at k and is `consumed` + 1 long.
  std::size_t push_commands(std::size_t k, Context context, std::size_t consumed) {
    end_words(k);
    push(context, consumed);
    levels_.back().words_start = k + consumed + 1;
    command_levels_.push_back(levels_.size() - 1);
    if (context != Context::Group) scopes_.push_back(levels_.size() - 1);
    return consumed;
  }

  void pop() {
    if (is_opaque(levels_.back().context)) --opaque_;
    levels_.pop_back();
  }

  // Closes the level of commands at k. A ")" in a level that holds a `case` may close a
  // pattern instead, and heredocs still waiting for their bodies when a "$( )" or
  // backquote closes are read by the shell in ways this reader does not follow.
  void pop_commands(std::size_t k, bool by_parenthesis) {
    end_words(k);
    const Level& inner = levels_.back();
    const bool heredocs_wait = !waiting_.empty() && waiting_.back().scope == levels_.size() - 1;
    if ((by_parenthesis && inner.saw_case) || heredocs_wait) {
      lost_ = true;
      return;
    }
    const bool group = inner.context == Context::Group;
    if (!group) scopes_.pop_back();
    command_levels_.pop_back();
    pop();
    Level& outer = levels_[command_levels_.back()];
    outer.words_start = k + 1;
    outer.after_group = group;
  }

  std::string_view text_;
  bool judge_;
  std::vector<Level> levels_;
  std::vector<std::size_t> command_levels_;  // indices of the levels that read commands
  std::vector<std::size_t> scopes_;          // indices of the levels where line feeds start bodies
  std::vector<Waiting> waiting_;
  std::size_t opaque_ = 0;  // opaque levels open
  std::size_t line_end_ = 0;
  bool comment_ = false;
  bool escaped_ = false;
  std::size_t escaped_at_ = SIZE_MAX;  // the last character an escape took as it is
  bool continued_ = false;             // the line before ended in an escape
  bool lost_ = false;
  BodyRunner runner_ = BodyRunner::None;
};

struct Reading {
  bool lost = false;                     // a form the reader cannot follow
  BodyRunner runner = BodyRunner::None;  // what in the words outside the bodies may run them
};

// What becomes of heredoc bodies: dropped, kept, or kept and read as shell scripts for
// heredocs of their own.
enum class Bodies { Drop, Keep, KeepScripts };

// Writes lines of a text, each followed by a line feed; consecutive lines are copied in
// one piece.
class LineWriter {
 public:
  LineWriter(std::string_view text, std::string& out) : text_(text), out_(out) {}
  ~LineWriter() { flush(); }

  // The lines from `begin` to `end` (the end of the last one, without its line feed).
  void lines(std::size_t begin, std::size_t end) {
    if (pending_ && begin == end_ + 1) {
      end_ = end;
      return;
    }
    flush();
    pending_ = true;
    begin_ = begin;
    end_ = end;
  }

  std::string& flushed() {
    flush();
    return out_;
  }

 private:
  void flush() {
    if (!pending_) return;
    out_.append(text_.substr(begin_, end_ - begin_));
    out_.push_back('\n');
    pending_ = false;
  }

  std::string_view text_;
  std::string& out_;
  bool pending_ = false;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

void normalize_into(std::string_view text, int depth, std::string& out);

// Reads the text's lines and heredoc bodies, and writes the lines and the bodies as
// `bodies` says; a body that the shell expands and that holds a command substitution is
// kept as it is. When judging, stops at the first words that may run a body as other
// than a shell script.
Reading read_command(std::string_view text, std::string& out, Bodies bodies, bool judge, int depth) {
  Reading reading;
  CommandReader reader(text, judge);
  LineWriter writer(text, out);
  std::size_t pos = 0;
  bool more = true;
  auto next_line = [&]() {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
      more = false;
    }
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
  };
  std::vector<Heredoc> opened;
  while (more) {
    const std::size_t begin = pos;
    std::string_view line = next_line();
    writer.lines(begin, begin + line.size());
    reader.read_line(begin, begin + line.size(), opened);
    if (reader.lost()) {
      reading.lost = true;
      return reading;
    }
    if (reader.runner() == BodyRunner::Other) {
      reading.runner = BodyRunner::Other;
      return reading;
    }
    for (const Heredoc& heredoc : opened) {
      const std::string_view word = trim_end_white_space(heredoc.delimiter);
      const std::size_t body_begin = pos;
      std::size_t body_end = pos;  // the end of the last body line, when there is one
      bool has_lines = false;
      bool expands = false;
      std::optional<std::string_view> terminator;
      while (more) {
        const std::size_t line_begin = pos;
        std::string_view body_line = next_line();
        std::string_view compared = body_line;
        if (heredoc.strip_tabs) compared.remove_prefix(std::min(compared.find_first_not_of('\t'), compared.size()));
        if (compared == heredoc.delimiter) {
          terminator = body_line;
          break;
        }
        // A terminator with something more after it ends no body for the shell, and a
        // backslash at the end of an expanded body's line joins the next line to it:
        // either way where the shell ends the body is not sure.
        const bool near_terminator = compared.starts_with(word) && trim_end_white_space(compared) == word;
        if (near_terminator || (!heredoc.quoted && body_line.ends_with('\\'))) {
          reading.lost = true;
          return reading;
        }
        if (!heredoc.quoted && !expands) {
          expands = body_line.find("$(") != std::string_view::npos || body_line.find('`') != std::string_view::npos;
        }
        has_lines = true;
        body_end = line_begin + body_line.size();
      }
      if (bodies == Bodies::Drop && !expands) continue;
      if (has_lines) {
        if (bodies == Bodies::KeepScripts && !expands && !heredoc.strip_tabs && depth < kMaxBodyDepth) {
          normalize_into(text.substr(body_begin, body_end - body_begin), depth + 1, writer.flushed());
        } else {
          writer.lines(body_begin, body_end);
        }
      }
      if (terminator) {
        const auto terminator_begin = static_cast<std::size_t>(terminator->data() - text.data());
        writer.lines(terminator_begin, terminator_begin + terminator->size());
      }
    }
  }
  reading.runner = reader.runner();
  return reading;
}

// Reads the text dropping its data bodies; when that reading finds words that may run a
// body as code, reads it again keeping the bodies. A text the reader cannot follow is
// kept whole.
void normalize_into(std::string_view text, int depth, std::string& out) {
  const std::size_t start = out.size();
  if (text.find("<<") != std::string_view::npos) {
    Reading reading = read_command(text, out, Bodies::Drop, true, depth);
    if (reading.runner != BodyRunner::None) {
      out.resize(start);
      const Bodies bodies = reading.runner == BodyRunner::Shell ? Bodies::KeepScripts : Bodies::Keep;
      reading = read_command(text, out, bodies, false, depth);
    }
    if (!reading.lost) return;
    out.resize(start);
  }
  out.append(text);
  out.push_back('\n');
}

}  // namespace

std::string normalize_command_text(std::string_view text) {
  // White space after the last word ends no command and runs nothing; kept, it would put
  // the end of the command out of a pattern's `$` with one trailing blank or line feed.
  text = trim_end_white_space(text);
  std::string result;
  result.reserve(text.size() + 1);
  normalize_into(text, 0, result);
  return result;
}

}  // namespace vesk
