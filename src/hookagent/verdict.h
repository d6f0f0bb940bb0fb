// The verdict line a hook agent's runner prints: "vesk-verdict: pass" or
// "vesk-verdict: fail: <reason>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct AgentVerdict {
  bool pass = false;
  std::string reason;  // only for a fail; may be empty

  bool operator==(const AgentVerdict&) const = default;
};

// The last valid verdict line of the output; absent when there is none. The marker
// must open the line (ASCII case ignored); a line with another word has no effect.
std::optional<AgentVerdict> parse_agent_verdict(std::string_view output);

}  // namespace vesk
