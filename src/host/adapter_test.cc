/*
 * Exercises the host adapters on small JSON payloads. The tests cover adapter selection, each
 * host's event names and their kinds, the agent prefix, the session id rule, reading tool input
 * fields, and the compact escaped answer text.
 */
#include "host/adapter.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Adapter, SelectionByHostAndPayload) {
  struct Case {
    std::optional<std::string> host;
    const char* payload;
    const char* expected;
  };
  // The third case shows that detection only checks for the key, so a numeric event name still
  // picks claude-code. The last two show that an explicit host wins over the payload.
  const Case cases[] = {
      {std::nullopt, R"({"hook_event_name":"Stop"})", "claude-code"},
      {std::nullopt, R"({"vesk_event":"stop"})", "generic"},
      {std::nullopt, R"({"hook_event_name":1,"vesk_event":"stop"})", "claude-code"},
      {std::nullopt, R"([1])", "claude-code"},
      {std::nullopt, R"({})", "claude-code"},
      {"generic", R"({"hook_event_name":"Stop"})", "generic"},
      {"claude-code", R"({"vesk_event":"stop"})", "claude-code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Warnings warnings;
    EXPECT_EQ(select_adapter(c.host, *parse_json(c.payload), warnings).name, c.expected);
  }
}

TEST(Adapter, ClaudeCodeEventKinds) {
  struct Case {
    const char* name;
    EventKind kind;
  };
  // Names are case-sensitive for this host: lower-case "stop" and the unmapped "Notification" both
  // become Other, keeping their text.
  const Case cases[] = {
      {"SessionStart", {EventKindTag::SessionStart, ""}},
      {"UserPromptSubmit", {EventKindTag::Prompt, ""}},
      {"PreToolUse", {EventKindTag::PreToolCall, ""}},
      {"PostToolUse", {EventKindTag::ToolCall, ""}},
      {"PostToolUseFailure", {EventKindTag::ToolCall, ""}},
      {"PostToolBatch", {EventKindTag::ToolBatch, ""}},
      {"Stop", {EventKindTag::Stop, ""}},
      {"Notification", {EventKindTag::Other, "Notification"}},
      {"stop", {EventKindTag::Other, "stop"}},
  };
  for (const auto& c : cases) {
    Json payload = Json::object();
    payload["hook_event_name"] = c.name;
    HookEvent event = parse_claude_code_payload(payload);
    EXPECT_EQ(event.kind, c.kind) << c.name;
    EXPECT_EQ(event.host_event, c.name);
  }
  // The fallback name depends on the adapter: "Unknown" for claude-code and "unknown" for generic,
  // when the event key is missing or the payload is not an object.
  EXPECT_EQ(parse_claude_code_payload(Json::array()).host_event, "Unknown");
  EXPECT_EQ(parse_generic_payload(Json::object()).host_event, "unknown");
}

TEST(Adapter, GenericEventKindsAndAgentPrefix) {
  EXPECT_EQ(parse_event_kind("agent:stop"), (EventKind{EventKindTag::Stop, ""}));
  EXPECT_EQ(parse_event_kind("agent:"), (EventKind{EventKindTag::Other, ""}));
  EXPECT_EQ(parse_event_kind("Agent:stop"), (EventKind{EventKindTag::Other, "Agent:stop"}));
  EXPECT_EQ(parse_event_kind("tool_batch"), (EventKind{EventKindTag::ToolBatch, ""}));
  // host_event keeps the "agent:" prefix as sent, while event_kind_name gives the normalized kind
  // name.
  HookEvent event = parse_generic_payload(*parse_json(R"({"vesk_event":"agent:prompt","session_id":"a"})"));
  EXPECT_EQ(event.kind.tag, EventKindTag::Prompt);
  EXPECT_EQ(event.host_event, "agent:prompt");
  EXPECT_EQ(event_kind_name(event.kind), "prompt");
  EXPECT_EQ(event_kind_name(EventKind{EventKindTag::Other, "Odd"}), "Odd");
}

TEST(Adapter, SessionIdRule) {
  // Length bound: 128 characters pass and 129 fail. "..." passes even though "." and ".." fail.
  EXPECT_TRUE(is_safe_session_id(std::string(128, 'a')));
  EXPECT_FALSE(is_safe_session_id(std::string(129, 'a')));
  EXPECT_TRUE(is_safe_session_id("..."));
  EXPECT_TRUE(is_safe_session_id("a-b.c_D9"));
  for (const char* bad : {"", ".", "..", "a/b", "a b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(is_safe_session_id(bad)) << bad;
  }
}

TEST(Adapter, ToolInputFieldReading) {
  struct Case {
    const char* payload;
    std::optional<std::string> expected;
  };
  // Elements outside the bare set are quoted: an apostrophe closes the quote, is escaped, and
  // reopens it, and an empty element becomes ''. An empty list gives "". A non-string element, or
  // a value that is neither a string nor a list, gives no field.
  const Case cases[] = {
      {R"({"tool_input":{"command":"ls -la"}})", "ls -la"},
      {R"({"tool_input":{"command":["git","commit","-m","it's done"]}})", R"(git commit -m 'it'\''s done')"},
      {R"({"tool_input":{"command":["a",""]}})", "a ''"},
      {R"({"tool_input":{"command":[]}})", ""},
      {R"({"tool_input":{"command":["a",1]}})", std::nullopt},
      {R"({"tool_input":{"command":5}})", std::nullopt},
      {R"({"tool_input":{"command":null}})", std::nullopt},
      {R"({"tool_input":{}})", std::nullopt},
      {R"({"tool_input":"x"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"tool_input":{"command":["a=b:c@d+e,f/g.h_i-j"]}})", "a=b:c@d+e,f/g.h_i-j"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_tool_input_field(*parse_json(c.payload), "command"), c.expected) << c.payload;
  }
}

TEST(Adapter, RenderIsCompactAndEscaped) {
  EXPECT_EQ(render_claude_code_output("UserPromptSubmit", "a\n\"b\"\x01/\x7f"),
            "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":"
            "\"a\\n\\\"b\\\"\\u0001/\x7f\"}}");
  EXPECT_EQ(render_generic_output("agent:prompt", "t"), R"({"event":"agent:prompt","context":"t"})");
}

}  // namespace
}  // namespace vesk
