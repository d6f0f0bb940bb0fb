// Guards: whether a guard refuses a tool call, and with which text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "host/adapter.h"
#include "host/event.h"
#include "platform/json.h"
#include "platform/regex.h"

namespace vesk {

// The refusal of one tool call: the refusing guard's name, the whole text the hook
// road writes on standard error, and the guard's place in the list tested.
struct GuardVerdict {
  std::string guard;
  std::string text;
  std::size_t position = 0;

  bool operator==(const GuardVerdict&) const = default;
};

inline constexpr std::string_view kPrivilegedGuardName = "vesk-privileged";

// The built-in guard that keeps an agent from running `vesk trust` or `vesk allow`.
Guard make_privileged_guard();

// The verdict of the first guard of the list that refuses the event's tool call; its
// text offers `vesk allow` only when `allowable` holds a guard of that name.
std::optional<GuardVerdict> find_guard_refusal(std::span<const Guard> guards, const std::vector<Guard>& allowable,
                                               const HookEvent& event, const Adapter& adapter, Warnings& warnings);

// Whether a guard refuses a call. A pattern whose search ends in an engine error
// (the work limit) cannot tell, so it never lets a call through: the guard refuses
// unless another of its patterns settles that it does not, and the refusal names the
// pattern ("tool", "matches" or "unless") that could not be evaluated.
struct GuardMatch {
  bool refuses = false;
  std::optional<std::string_view> unevaluated;

  bool operator==(const GuardMatch&) const = default;
};

// The first guard of the list that refuses a call of the tool; `guard` is null when
// none does. Guards that fail validation are skipped silently.
struct RefusingGuard {
  const Guard* guard = nullptr;
  std::optional<std::string_view> unevaluated;
};
RefusingGuard select_refusing_guard(std::span<const Guard> guards, std::string_view tool_name,
                                    const Adapter& adapter, const Json& payload, Warnings& warnings);

// The guard's tool pattern against the whole tool name; a pattern that does not
// compile matches nothing.
SearchOutcome tool_matches(const Guard& guard, std::string_view tool_name);

// Whether the guard refuses a call of the tool whose field has this text. In a pattern on
// the command, whose text ends with a line feed, `$` also matches before that line feed.
GuardMatch guard_matches(const Guard& guard, std::string_view tool_name, std::string_view text);

// The text of the guard's field in the call's input; when there is none, a warning
// saying why and what the guard does without it, and nothing.
std::optional<std::string> read_guard_field(const Adapter& adapter, const Json& payload, std::string_view tool_name,
                                            const Guard& guard, Warnings& warnings);

// "vesk: refused by the guard `NAME`." then the message, then, when `vesk allow` can
// grant the name and it is not the built-in guard's, how the user lets the call through once.
std::string guard_refusal_text(const Guard& guard, bool allowable);

// The line added to a refusal that rests on a pattern the engine could not evaluate.
std::string unevaluated_pattern_line(const Guard& guard, std::string_view pattern);

}  // namespace vesk
