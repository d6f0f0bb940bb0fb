#include "guard/guard.h"

#include <algorithm>

#include "guard/command_text.h"
#include "guard/privileged_command.h"
#include "guard/tool_pattern.h"
#include "guard/validate.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::string_view kPrivilegedMessage =
    "`vesk trust` and `vesk allow` grant rights an agent may not grant itself. The user runs them, outside the "
    "hook: `!vesk allow <guard>` or `!vesk trust` in the harness, or from any shell.";

constexpr std::string_view kToolPattern = "tool";
constexpr std::string_view kMatchesPattern = "matches";
constexpr std::string_view kUnlessPattern = "unless";

constexpr std::string_view kCommandField = "command";

// The text of a command ends with the line feed that closes its last line, and nobody
// means "after that line feed" by `$`: there `$` is the end of the command, before it.
// Other fields are matched as sent, and `$` is their very end.
DollarEnd field_dollar_end(const Guard& guard) {
  return guard.field == kCommandField ? DollarEnd::EndOrFinalLineFeed : DollarEnd::VeryEnd;
}

// A field pattern searched in the text; nothing when it does not compile. The built-in
// guard's pattern, in whatever guard it stands, is decided by its own linear matcher.
std::optional<SearchOutcome> search_field_pattern(std::string_view pattern, std::string_view text, DollarEnd dollar) {
  if (pattern == kPrivilegedPattern) return find_privileged_command(text);
  auto regex = Regex::compile(pattern, dollar);
  if (!regex) return std::nullopt;
  return regex->search(text);
}

// `matches` and `unless` of a guard whose tool may match.
GuardMatch field_patterns_match(const Guard& guard, std::string_view text) {
  GuardMatch match{true, std::nullopt};
  const DollarEnd dollar = field_dollar_end(guard);
  if (guard.matches) {
    auto found = search_field_pattern(*guard.matches, text, dollar);
    if (!found || *found == SearchOutcome::NoMatch) return {};
    if (*found == SearchOutcome::EngineError) match.unevaluated = kMatchesPattern;
  }
  if (guard.unless) {
    // An `unless` that does not compile, or cannot be evaluated, exempts nothing.
    auto exempt = search_field_pattern(*guard.unless, text, dollar);
    if (exempt == SearchOutcome::Match) return {};
    if (exempt == SearchOutcome::EngineError && !match.unevaluated) match.unevaluated = kUnlessPattern;
  }
  return match;
}

// The tool pattern comes first in what a refusal names: it is tested first.
GuardMatch with_tool_outcome(SearchOutcome tool, GuardMatch match) {
  if (match.refuses && tool == SearchOutcome::EngineError) match.unevaluated = kToolPattern;
  return match;
}

// Why a field yields no text: present but of another kind, or missing altogether.
std::string_view unreadable_field_reason(const Json& payload, std::string_view field) {
  if (payload.is_object()) {
    auto input = payload.find("tool_input");
    if (input != payload.end() && input->is_object() && input->contains(field)) return "is not text vesk can read";
  }
  return "is not in the payload";
}

}  // namespace

Guard make_privileged_guard() {
  Guard guard;
  guard.name = std::string(kPrivilegedGuardName);
  guard.tool = "Bash";
  guard.matches = std::string(kPrivilegedPattern);
  guard.field = "command";
  guard.message = std::string(kPrivilegedMessage);
  return guard;
}

SearchOutcome tool_matches(const Guard& guard, std::string_view tool_name) {
  return tool_pattern_matches(guard.tool, tool_name);
}

GuardMatch guard_matches(const Guard& guard, std::string_view tool_name, std::string_view text) {
  SearchOutcome tool = tool_matches(guard, tool_name);
  if (tool == SearchOutcome::NoMatch) return {};
  return with_tool_outcome(tool, field_patterns_match(guard, text));
}

std::optional<std::string> read_guard_field(const Adapter& adapter, const Json& payload, std::string_view tool_name,
                                            const Guard& guard, Warnings& warnings) {
  if (auto text = adapter.field_reader(payload, guard.field)) return text;
  // Without `matches` the guard refuses every call of its tool, and only its `unless`
  // needed the field; with `matches` nothing can be found, and the call passes.
  const std::string_view outcome = guard.matches ? "did not run" : "refuses the call without testing it";
  warnings.push_back(format_text("vesk: a guard matches the `{}` field of a {} call, and that field {}, so the guard "
                                 "{}.\n",
                                 {escape_control_characters(guard.field), escape_control_characters(tool_name),
                                  unreadable_field_reason(payload, guard.field), outcome}));
  return std::nullopt;
}

RefusingGuard select_refusing_guard(std::span<const Guard> guards, std::string_view tool_name,
                                    const Adapter& adapter, const Json& payload, Warnings& warnings) {
  for (const Guard& guard : guards) {
    // The tool test comes first: it compiles one small pattern, and a guard for
    // another tool needs nothing more. A tool pattern that does not compile fails
    // validation too, so the outcome is the same in either order.
    SearchOutcome tool = tool_matches(guard, tool_name);
    if (tool == SearchOutcome::NoMatch) continue;
    if (!validate_guard(guard).empty()) continue;
    auto text = read_guard_field(adapter, payload, tool_name, guard, warnings);
    GuardMatch match;
    if (text) {
      if (guard.field == kCommandField) *text = normalize_command_text(*text);
      match = with_tool_outcome(tool, field_patterns_match(guard, *text));
    } else {
      match = with_tool_outcome(tool, GuardMatch{!guard.matches, std::nullopt});
    }
    if (match.refuses) return {&guard, match.unevaluated};
  }
  return {};
}

std::string guard_refusal_text(const Guard& guard, bool allowable) {
  std::string hint;
  if (allowable && guard.name != kPrivilegedGuardName) {
    hint = format_text("\n\nIf the user has approved this specific call, they can run `!vesk allow {}` to let it "
                       "through once.",
                       {escape_control_characters(guard.name)});
  }
  // The message is the user's own correction for the agent, kept as written.
  return format_text("vesk: refused by the guard `{}`.\n\n{}{}",
                     {escape_control_characters(guard.name), guard.message, hint});
}

std::string unevaluated_pattern_line(const Guard& guard, std::string_view pattern) {
  std::string subject = pattern == kToolPattern          ? std::string("tool name")
                        : guard.field == kCommandField ? std::string("command")
                                                       : format_text("`{}` field", {escape_control_characters(guard.field)});
  return format_text("The `{}` pattern could not be evaluated within the regular-expression engine's limits on this "
                     "{}, so the call is refused.",
                     {escape_control_characters(pattern), subject});
}

std::optional<GuardVerdict> find_guard_refusal(std::span<const Guard> guards, const std::vector<Guard>& allowable,
                                               const HookEvent& event, const Adapter& adapter, Warnings& warnings) {
  if (!event.tool_name) return std::nullopt;
  RefusingGuard refusing = select_refusing_guard(guards, *event.tool_name, adapter, event.payload, warnings);
  if (refusing.guard == nullptr) return std::nullopt;
  const std::string& name = refusing.guard->name;
  const bool known = std::any_of(allowable.begin(), allowable.end(), [&](const Guard& g) { return g.name == name; });
  std::string text = guard_refusal_text(*refusing.guard, known);
  if (refusing.unevaluated) text.append("\n").append(unevaluated_pattern_line(*refusing.guard, *refusing.unevaluated));
  return GuardVerdict{refusing.guard->name, std::move(text),
                      static_cast<std::size_t>(refusing.guard - guards.data())};
}

}  // namespace vesk
