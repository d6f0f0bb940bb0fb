// Payloads and texts shared by the guard tests.
#pragma once

#include <string>

#include "harness.h"
#include "platform/json.h"

namespace vesk::test {

// The allow hint that ends the refusal of every guard but the built-in one.
inline std::string allow_hint(const std::string& guard) {
  return "\n\nIf the user has approved this specific call, they can run `!vesk allow " + guard +
         "` to let it through once.\n";
}

// A Claude Code `PreToolUse` payload for the tool with the given input.
inline std::string pre_tool_use(const std::string& tool, const Json& input, const std::string& session = "s1") {
  Json payload = {{"hook_event_name", "PreToolUse"}, {"session_id", session}, {"tool_name", tool},
                  {"tool_input", input}};
  return dump_compact(payload);
}

inline std::string bash_call(const std::string& command) { return pre_tool_use("Bash", {{"command", command}}); }

inline void write_user_config(World& world, const std::string& yaml) {
  world.write(world.home + "/.config/vesk/vesk.yml", yaml);
}

// A user layer with one guard and an active profile of two guards, one of them of the
// base guard's name.
inline const char* const kStrictProfileGuards = R"(default_profile: strict
guards:
  - name: no-rm
    tool: Bash
    matches: 'rm '
    message: Base guard.
profiles:
  strict:
    guards:
      - name: no-push
        tool: Bash
        matches: 'git push'
        message: Not in strict mode.
      - name: no-rm
        tool: Bash
        matches: 'shred '
        message: Not in strict mode either.
)";

}  // namespace vesk::test
