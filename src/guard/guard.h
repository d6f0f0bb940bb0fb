// Guards: whether a guard refuses a tool call, and with which text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "hook/adapter.h"
#include "hook/event.h"
#include "platform/json.h"

namespace vesk {

// The refusal of one tool call: the refusing guard's name and the whole text the
// hook road writes on standard error.
struct GuardVerdict {
  std::string guard;
  std::string text;

  bool operator==(const GuardVerdict&) const = default;
};

inline constexpr std::string_view kPrivilegedGuardName = "vesk-privileged";

// The built-in guard that keeps an agent from running `vesk trust` or `vesk allow`.
Guard make_privileged_guard();

// The verdict of the first guard of the list that refuses the event's tool call.
std::optional<GuardVerdict> find_guard_refusal(const std::vector<Guard>& guards, const HookEvent& event,
                                               const Adapter& adapter);

// The first guard that refuses a call of the tool, or null. Guards that fail
// validation are skipped silently.
const Guard* select_refusing_guard(const std::vector<Guard>& guards, std::string_view tool_name,
                                   const Adapter& adapter, const Json& payload);

// The guard's tool pattern compiles and matches the whole tool name.
bool tool_matches(const Guard& guard, std::string_view tool_name);

// The guard refuses a call of the tool whose field has this text.
bool guard_matches(const Guard& guard, std::string_view tool_name, std::string_view text);

// The text of the guard's field in the call's input; when there is none, a warning
// on standard error saying why, and nothing.
std::optional<std::string> read_guard_field(const Adapter& adapter, const Json& payload, std::string_view tool_name,
                                            std::string_view field);

// "vesk: refused by the guard `NAME`." then the message, then (for every guard but the
// built-in one) how the user lets the call through once.
std::string guard_refusal_text(const Guard& guard);

}  // namespace vesk
