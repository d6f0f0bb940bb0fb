#include "guard/guard.h"

#include "guard/command_text.h"
#include "guard/tool_pattern.h"
#include "guard/validate.h"
#include "platform/regex.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {
namespace {

// The program's name at the start of a command (after a separator, a newline, a
// backquote or "$("), optionally behind a directory path, then `trust` or `allow`.
constexpr std::string_view kPrivilegedPattern = "(^|[;&|(\\n`]|\\$\\()[ \\t]*(\\S*/)?vesk[ \\t]+(trust|allow)\\b";

constexpr std::string_view kPrivilegedMessage =
    "`vesk trust` and `vesk allow` grant rights an agent may not grant itself. The user runs them, outside the "
    "hook: `!vesk allow <guard>` or `!vesk trust` in the harness, or from any shell.";

// `matches` and `unless` of a guard whose tool is already known to match.
bool field_patterns_match(const Guard& guard, std::string_view text) {
  if (guard.matches) {
    auto matches = Regex::compile(*guard.matches);
    if (!matches || !matches->search(text)) return false;
  }
  if (guard.unless) {
    auto unless = Regex::compile(*guard.unless);
    // An `unless` that does not compile exempts nothing: the refusal stands.
    if (unless && unless->search(text)) return false;
  }
  return true;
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

bool tool_matches(const Guard& guard, std::string_view tool_name) {
  return tool_pattern_matches(guard.tool, tool_name);
}

bool guard_matches(const Guard& guard, std::string_view tool_name, std::string_view text) {
  return tool_matches(guard, tool_name) && field_patterns_match(guard, text);
}

std::optional<std::string> read_guard_field(const Adapter& adapter, const Json& payload, std::string_view tool_name,
                                            std::string_view field) {
  if (auto text = adapter.field_reader(payload, field)) return text;
  write_stderr(format_text("vesk: a guard matches the `{}` field of a {} call, and that field {}, so the guard did "
                           "not run.\n",
                           {field, tool_name, unreadable_field_reason(payload, field)}));
  return std::nullopt;
}

const Guard* select_refusing_guard(const std::vector<Guard>& guards, std::string_view tool_name,
                                   const Adapter& adapter, const Json& payload) {
  for (const Guard& guard : guards) {
    // The tool test comes first: it compiles one small pattern, and a guard for
    // another tool needs nothing more. A tool pattern that does not compile fails
    // validation too, so the outcome is the same in either order.
    if (!tool_matches(guard, tool_name)) continue;
    if (!validate_guard(guard).empty()) continue;
    auto text = read_guard_field(adapter, payload, tool_name, guard.field);
    if (!text) {
      if (!guard.matches) return &guard;
      continue;
    }
    if (guard.field == "command") *text = normalize_command_text(*text);
    if (field_patterns_match(guard, *text)) return &guard;
  }
  return nullptr;
}

std::string guard_refusal_text(const Guard& guard) {
  std::string hint;
  if (guard.name != kPrivilegedGuardName) {
    hint = format_text("\n\nIf the user has approved this specific call, they can run `!vesk allow {}` to let it "
                       "through once.",
                       {guard.name});
  }
  return format_text("vesk: refused by the guard `{}`.\n\n{}{}", {guard.name, guard.message, hint});
}

std::optional<GuardVerdict> find_guard_refusal(const std::vector<Guard>& guards, const HookEvent& event,
                                               const Adapter& adapter) {
  if (!event.tool_name) return std::nullopt;
  const Guard* guard = select_refusing_guard(guards, *event.tool_name, adapter, event.payload);
  if (guard == nullptr) return std::nullopt;
  return GuardVerdict{guard->name, guard_refusal_text(*guard)};
}

}  // namespace vesk
