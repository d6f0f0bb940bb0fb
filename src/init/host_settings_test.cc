/*
 * Tests the host-settings helpers over parsed JSON values: comparing command texts word by word,
 * finding the events whose groups run `vesk hook`, dropping matching items from one event member,
 * and placing a missing "hooks" object. Each table-driven test names its row with SCOPED_TRACE, so
 * a failure points at one case. Results are compared through dump_compact, so member order is part
 * of each expectation.
 */
#include "init/host_settings.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Every literal passed here must be valid JSON, since the parse result is dereferenced without a
// check.
Json parse(const char* text) { return *parse_json(text); }

TEST(HostSettings, SameCommandWords) {
  struct Case {
    const char* value;  // JSON
    const char* command;
    bool same;
  };
  // White space here is Unicode white space: no-break, em and ideographic spaces separate words,
  // but a zero-width space does not. Words must match exactly and in order, and case counts. A
  // text with no words matches a command with none. A value that is not a string never matches,
  // even a number equal to the command.
  const Case cases[] = {
      {R"("vesk hook")", "vesk hook", true},
      {R"("  vesk\t\thook\n")", "vesk hook", true},
      {"\"vesk\u00a0hook\"", "vesk hook", true},      // no-break space
      {"\"vesk\u2003hook\u3000\"", "vesk hook", true},  // em space, ideographic space
      {"\"vesk\u200bhook\"", "vesk hook", false},     // zero-width space is not white space
      {R"("vesk  hook --x")", "vesk hook", false},
      {R"("hook vesk")", "vesk hook", false},
      {R"("Vesk hook")", "vesk hook", false},
      {R"("/usr/bin/vesk hook")", "vesk hook", false},
      {R"("")", "   ", true},
      {R"(" \n ")", "", true},
      {R"("")", "vesk hook", false},
      {R"(["vesk","hook"])", "vesk hook", false},
      {"null", "", false},
      {"7", "7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(same_command_words(parse(c.value), c.command), c.same);
  }
}

TEST(HostSettings, EventsRunningVeskHook) {
  // One "Stop" event holding one group with one command item, so the list has size 1 exactly when
  // that command is recognised.
  auto events_of = [](const char* command) {
    Json item = Json::object();
    item["type"] = "command";
    item["command"] = command;
    Json hooks = Json::object();
    hooks["Stop"] = Json::array({Json{{"hooks", Json::array({item})}}});
    return list_events_running_vesk_hook(hooks);
  };
  struct Case {
    const char* command;
    bool runs;
  };
  // Any word may be the program word. Its stem is taken after the directory and without the last
  // extension, so "vesk.tar.gz" fails. The next word must be "hook". The word after a program word
  // is consumed: "vesk vesk hook" fails while "vesk check vesk hook" passes.
  const Case cases[] = {
      {"vesk hook", true},
      {"/opt/bin/vesk hook", true},
      {"./vesk.exe hook --flag", true},
      {"env FOO=1 vesk hook", true},
      {"vesk   hook", true},
      {"vesk/ hook", true},
      {"vesk.tar.gz hook", false},  // stem "vesk.tar"
      {".vesk hook", false},        // a leading dot is part of the stem
      {"vesker hook", false},
      {"vesk check", false},
      {"vesk", false},
      {"vesk vesk hook", false},  // the word after the program word is consumed
      {"vesk check vesk hook", true},
      {"hook vesk", false},
      {"echo vesk-hook", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(events_of(c.command).size(), c.runs ? 1u : 0u);
  }
}

TEST(HostSettings, EventsRunningVeskHookShapes) {
  // An event counts only when an object group holds a "hooks" array with an object item whose
  // "command" is a matching string. B, C, E, F and G are skipped. H shows that an odd group before
  // a good one does not stop the scan.
  Json hooks = parse(R"({
    "A": [{"hooks": [{"type": "command", "command": "vesk hook"}]}],
    "B": [],
    "C": "vesk hook",
    "D": [{"matcher": "Bash", "hooks": [{"command": "x"}, {"command": "vesk hook"}]}],
    "E": [{"hooks": []}, "vesk hook", {"hooks": ["vesk hook"]}],
    "F": [{"hooks": [{"command": ["vesk", "hook"]}]}],
    "G": [{"hooks": {"command": "vesk hook"}}],
    "H": [{"other": 1}, {"hooks": [{"command": "vesk hook"}]}]
  })");
  EXPECT_EQ(list_events_running_vesk_hook(hooks), (std::vector<std::string>{"A", "D", "H"}));
  EXPECT_TRUE(list_events_running_vesk_hook(parse("[]")).empty());
}

TEST(HostSettings, RetainForeignHookCommands) {
  struct Case {
    const char* name;
    const char* before;
    bool stays;
    bool removed;
    const char* after;
  };
  // A member that is not an array stays untouched, but an empty array does not stay even though
  // nothing went. A group emptied by the removal goes, while one that was already empty stays.
  // Groups without a "hooks" array are kept. Matching is by words, so "vesk  hook" goes and
  // "/bin/vesk hook" stays.
  const Case cases[] = {
      {"not an array", R"("vesk hook")", true, false, R"("vesk hook")"},
      {"empty array", "[]", false, false, "[]"},
      {"only ours", R"([{"hooks":[{"type":"command","command":"vesk hook"}]}])", false, true, "[]"},
      {"shared group keeps the foreign item",
       R"([{"matcher":"Bash","hooks":[{"command":"vesk  hook"},{"command":"lint"}]}])", true, true,
       R"([{"matcher":"Bash","hooks":[{"command":"lint"}]}])"},
      {"group empty before stays", R"([{"hooks":[]},{"hooks":[{"command":"vesk hook"}]}])", true, true,
       R"([{"hooks":[]}])"},
      {"odd groups stay", R"([1,{"x":2},{"hooks":"vesk hook"}])", true, false, R"([1,{"x":2},{"hooks":"vesk hook"}])"},
      {"other command only", R"([{"hooks":[{"command":"/bin/vesk hook"}]}])", true, false,
       R"([{"hooks":[{"command":"/bin/vesk hook"}]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json value = parse(c.before);
    bool removed = false;
    EXPECT_EQ(retain_foreign_hook_commands(value, "vesk hook", removed), c.stays);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(dump_compact(value), dump_compact(parse(c.after)));
  }
}

TEST(HostSettings, GetOrInsertHooksObjectAppendsAtTheEnd) {
  Json settings = parse(R"({"permissions":{},"env":{}})");
  // Inserting at the end leaves the order of the other members unchanged. A present "hooks" object
  // comes back as it is, even when it is not the last member.
  get_or_insert_hooks_object(settings)["Stop"] = Json::array();
  EXPECT_EQ(dump_compact(settings), R"({"permissions":{},"env":{},"hooks":{"Stop":[]}})");
  Json present = parse(R"({"hooks":{"A":1},"z":0})");
  EXPECT_EQ(dump_compact(get_or_insert_hooks_object(present)), R"({"A":1})");
}

}  // namespace
}  // namespace vesk
