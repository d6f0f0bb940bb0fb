#include "guard/validate.h"

#include <algorithm>
#include <optional>

#include "guard/pattern_samples.h"
#include "guard/tool_pattern.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Commands an `unless` must not all match: one that does exempts every call.
constexpr std::string_view kUnlessProbes[] = {"git add -A", "rm -rf /", "/etc/passwd", "echo hello world"};

bool sends_field(const KnownTool& tool, std::string_view field) {
  return std::find(tool.fields.begin(), tool.fields.end(), field) != tool.fields.end();
}

// The known tools the guard's tool pattern matches whole, in table order; nothing
// when the engine cannot tell for one of them, since the checks built on this list
// speak only when they are sure.
std::optional<std::vector<const KnownTool*>> matched_tools(const Regex& tool_pattern) {
  std::vector<const KnownTool*> matched;
  for (const KnownTool& tool : known_tools()) {
    SearchOutcome found = tool_pattern.search(tool.name);
    if (found == SearchOutcome::EngineError) return std::nullopt;
    if (found == SearchOutcome::Match) matched.push_back(&tool);
  }
  return matched;
}

std::string joined_names(const std::vector<const KnownTool*>& tools, std::string_view separator) {
  std::vector<std::string> names;
  for (const KnownTool* tool : tools) names.emplace_back(tool->name);
  return join_text(dedup_names(names), separator);
}

// The field check: the matched tools never send the guard's field.
std::optional<std::string> unsent_field_problem(const Guard& guard, const std::vector<const KnownTool*>& matched) {
  if (matched.empty()) return std::nullopt;
  std::vector<std::string> fields;
  for (const KnownTool* tool : matched) {
    if (sends_field(*tool, guard.field)) return std::nullopt;
    for (std::string_view field : tool->fields) fields.emplace_back(field);
  }
  std::string closing = fields.empty()
                            ? std::string("That tool sends no field vesk can match. Drop `matches` to refuse every call to it.")
                            : format_text("Use one of {}.", {join_text(dedup_names(fields), ", ")});
  return format_text("guard `{}`: matches the `{}` field, which {} never sends, so the guard can never fire. {}",
                     {guard.name, guard.field, joined_names(matched, " or "), closing});
}

std::string invalid_pattern_problem(const Guard& guard, std::string_view which, std::string_view error) {
  return format_text("guard `{}`: the {} pattern is invalid: {}", {guard.name, which, error});
}

bool is_word_char(char32_t c) { return c == U'_' || is_unicode_alphanumeric(c); }

// Whether p[0, end) ends with a bracket class made only of word characters and
// ranges between them, such as "[a-z0-9]".
bool ends_with_word_class(const std::u32string& p, std::size_t end) {
  std::size_t open = p.rfind(U'[', end - 1);
  if (open == std::u32string::npos) return false;
  std::u32string body = p.substr(open + 1, end - 1 - (open + 1));
  if (body.empty() || !is_word_char(body[0])) return false;
  for (std::size_t k = 1; k < body.size(); ++k) {
    if (is_word_char(body[k])) continue;
    if (body[k] == U'-' && k + 1 < body.size() && is_word_char(body[k - 1]) && is_word_char(body[k + 1])) continue;
    return false;
  }
  return true;
}

// Why a `matches` pattern can never match anything, when it visibly cannot.
std::optional<std::string> never_match_reason(std::string_view pattern) {
  const bool multi_line = pattern.find("(?m") != std::string_view::npos;
  const std::u32string p = decode_utf8(pattern);
  bool in_class = false;
  std::size_t backslashes = 0;  // the run of backslashes just before p[k]
  for (std::size_t k = 0; k < p.size(); ++k) {
    const char32_t c = p[k];
    const bool escaped = backslashes % 2 == 1;
    backslashes = c == U'\\' ? backslashes + 1 : 0;
    const bool has_next = k + 1 < p.size();
    if (in_class) {
      if (!escaped && c == U']') in_class = false;
      continue;
    }
    if (!escaped && c == U'[') {
      in_class = true;
    } else if (!escaped && c == U'$' && !multi_line && has_next) {
      // An escape after `$` may match there: `\z` at the very end, and on a command,
      // whose `$` also matches before the final line feed, `\n` or `\s`.
      if (std::u32string_view(U")*+?{|\\").find(p[k + 1]) == std::u32string_view::npos) {
        return "`$` is the end of the text and something follows it";
      }
    } else if (escaped && c == U'b' && has_next && is_word_char(p[k + 1]) && k >= 2) {
      const char32_t before = p[k - 2];
      if (is_word_char(before) || (before == U']' && ends_with_word_class(p, k - 1))) {
        return "`\\b` needs a word boundary and it sits between two word characters";
      }
    }
  }
  if (!multi_line) {
    std::size_t z = pattern.find("\\z");
    if (z != std::string_view::npos && z + 2 < pattern.size() && pattern[z + 2] != ')' && pattern[z + 2] != '|') {
      return "`\\z` is the end of the text and something follows it";
    }
  }
  return std::nullopt;
}

// An `unless` alternative that matches every sample of `matches` exempts every call.
bool unless_covers_matches(const Guard& guard) {
  std::optional<std::vector<std::string>> samples;
  std::string_view unless = *guard.unless;
  std::size_t start = 0;
  while (start <= unless.size()) {
    std::size_t bar = std::min(unless.find('|', start), unless.size());
    std::string_view piece = unless.substr(start, bar - start);
    start = bar + 1;
    if (piece.empty() || piece.find_first_of("^$") != std::string_view::npos ||
        piece.find("\\A") != std::string_view::npos) {
      continue;
    }
    if (!samples) samples = derive_pattern_samples(*guard.matches, 0);
    if (samples->empty()) continue;
    auto regex = Regex::compile(piece);
    if (!regex) continue;
    // A sample the engine cannot decide is not covered: the lint speaks only when sure.
    if (std::all_of(samples->begin(), samples->end(),
                    [&](const std::string& s) { return regex->search(s) == SearchOutcome::Match; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<KnownTool>& known_tools() {
  static const std::vector<KnownTool> tools = {
      {"Bash", {"command"}},
      {"BashOutput", {}},
      {"Read", {"file_path"}},
      {"Edit", {"file_path"}},
      {"Write", {"file_path"}},
      {"MultiEdit", {"file_path"}},
      {"NotebookEdit", {"notebook_path"}},
      {"Glob", {"pattern", "path"}},
      {"Grep", {"pattern", "path"}},
      {"WebFetch", {"url", "prompt"}},
      {"WebSearch", {"query"}},
      {"Task", {"prompt"}},
      {"TodoWrite", {}},
      {"KillShell", {}},
  };
  return tools;
}

const std::vector<std::string_view>& known_fields() {
  static const std::vector<std::string_view> fields = {"command", "file_path", "notebook_path", "pattern",
                                                       "path",    "url",       "prompt",        "query"};
  return fields;
}

std::vector<std::string> dedup_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
  }
  return kept;
}

std::vector<std::string> validate_guard(const Guard& guard) {
  std::vector<std::string> problems;
  if (guard.name.empty()) problems.push_back("a guard has no name");
  if (guard.tool.empty()) problems.push_back(format_text("guard `{}`: no tool", {guard.name}));
  if (trim_white_space(guard.message).empty()) {
    problems.push_back(
        format_text("guard `{}`: no message. The message is the correction the agent reads.", {guard.name}));
  }
  auto tool_pattern = compile_tool_pattern(guard.tool);
  if (!guard.tool.empty() && !tool_pattern) {
    problems.push_back(format_text("guard `{}`: the tool pattern is invalid", {guard.name}));
  }
  if (guard.matches && tool_pattern) {
    auto matched = matched_tools(*tool_pattern);
    if (matched) {
      if (auto problem = unsent_field_problem(guard, *matched)) problems.push_back(*problem);
    }
  }
  const auto& fields = known_fields();
  if (std::find(fields.begin(), fields.end(), guard.field) == fields.end()) {
    std::vector<std::string> names(fields.begin(), fields.end());
    problems.push_back(format_text(
        "guard `{}`: `{}` is not a tool-input field vesk knows, so the guard can never fire. The known fields are {}.",
        {guard.name, guard.field, join_text(names, ", ")}));
  }
  std::optional<Result<Regex>> unless_pattern;
  if (guard.unless) {
    unless_pattern = Regex::compile(*guard.unless);
    // A probe the engine cannot decide counts as not exempt: this problem turns the guard off.
    auto exempts = [&](std::string_view probe) { return (*unless_pattern)->search(probe) == SearchOutcome::Match; };
    if (*unless_pattern && std::all_of(std::begin(kUnlessProbes), std::end(kUnlessProbes), exempts)) {
      problems.push_back(
          format_text("guard `{}`: the unless pattern matches everything, so the guard can never fire.", {guard.name}));
    }
  }
  if (guard.matches) {
    auto matches_pattern = Regex::compile(*guard.matches);
    if (!matches_pattern) problems.push_back(invalid_pattern_problem(guard, "matches", matches_pattern.error()));
  }
  if (unless_pattern && !*unless_pattern) {
    problems.push_back(invalid_pattern_problem(guard, "unless", unless_pattern->error()));
  }
  return problems;
}

std::vector<std::string> lint_guard_patterns(const Guard& guard) {
  std::vector<std::string> lints;
  if (guard.matches && guard.unless && unless_covers_matches(guard)) {
    lints.push_back(format_text("guard `{}`: the unless pattern `{}` covers everything `{}` catches, so the guard can "
                                "never fire.",
                                {guard.name, *guard.unless, *guard.matches}));
  }
  if (guard.matches) {
    if (auto reason = never_match_reason(*guard.matches)) {
      lints.push_back(format_text("guard `{}`: the matches pattern can never match, because {}.", {guard.name, *reason}));
    }
  }
  if (guard.tool.empty()) return lints;
  auto tool_pattern = compile_tool_pattern(guard.tool);
  if (!tool_pattern) return lints;
  auto known = matched_tools(*tool_pattern);
  if (!known) return lints;
  const std::vector<const KnownTool*>& matched = *known;
  if (matched.empty()) {
    lints.push_back(format_text(
        "guard `{}`: the tool pattern `{}` names no tool vesk has seen, so the guard may never fire. Check the spelling.",
        {guard.name, guard.tool}));
    return lints;
  }
  std::vector<const KnownTool*> unsent;
  for (const KnownTool* tool : matched) {
    if (!sends_field(*tool, guard.field)) unsent.push_back(tool);
  }
  if (unsent.empty()) return lints;
  if (!guard.matches) {
    // Such a guard refuses every call of its tools, as meant; only its `unless` reads the
    // field, and on these tools it never exempts a call. Without `unless` the field is
    // never read. A guard that fails validation refuses nothing, and its problems say so.
    if (!guard.unless || !validate_guard(guard).empty()) return lints;
    lints.push_back(format_text(
        "guard `{}`: the unless pattern reads the `{}` field, which {} never {}, so it never lets those calls through.",
        {guard.name, guard.field, joined_names(unsent, " and "), unsent.size() == 1 ? "sends" : "send"}));
  } else if (unsent.size() < matched.size()) {
    lints.push_back(format_text(
        "guard `{}`: matches the `{}` field, which {} never sends, so that part of the pattern can never fire.",
        {guard.name, guard.field, joined_names(unsent, " and ")}));
  }
  return lints;
}

std::vector<GuardFindings> check_guards(const std::vector<Guard>& guards) {
  std::vector<GuardFindings> findings;
  findings.reserve(guards.size());
  for (const Guard& guard : guards) findings.push_back({validate_guard(guard), lint_guard_patterns(guard)});
  return findings;
}

std::vector<std::string> list_guard_problems(const std::vector<Guard>& guards) {
  std::vector<std::string> problems;
  for (const Guard& guard : guards) append_all(problems, validate_guard(guard));
  return problems;
}

}  // namespace vesk
