// Names that a cloned repository, the user's files, a state file or git choose reach the
// terminal only escaped: a name holding ESC, CR, a C1 control and U+2028 sits in each slot
// a layer can name, and every command that can print it runs. No raw control may reach
// standard output or standard error; the hook's answer is JSON and carries them escaped too.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "git_world.h"
#include "guard_payloads.h"
#include "harness.h"
#include "platform/json.h"
#include "platform/text.h"

namespace vesk::test {
namespace {

// ESC (a screen-clearing sequence), CR, the C1 control CSI and the line separator, as YAML
// writes them in a double-quoted scalar and as the bytes they stand for.
const std::string kYamlName = R"("x\e[2J\r\x9b\u2028y)";
const std::string kRawName = "x\x1b[2J\r\xc2\x9b\xe2\x80\xa8y";

// The name with a suffix, quoted for YAML.
std::string yaml_name(const std::string& suffix = "") { return kYamlName + suffix + "\""; }
std::string raw_name(const std::string& suffix = "") { return kRawName + suffix; }
// git refuses C0 controls in a ref name, not C1 controls.
const std::string kBranch = "b\xc2\x9b" "2Jc\xc2\x90";

// The first raw control in the bytes, described; empty when there is none.
std::string first_raw_control(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const auto third = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    if (c == 0x1b) return "ESC at " + std::to_string(i);
    if (c == 0x0d) return "CR at " + std::to_string(i);
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return "a C1 control at " + std::to_string(i);
    if (c == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) return "a separator at " + std::to_string(i);
  }
  return "";
}

void write_handlers(World& world, const std::string& yaml) {
  world.write(world.home + "/.config/vesk/handlers.yml", yaml, 0600);
  world.write(world.home + "/.config/vesk/trusted", world.work + "\n", 0600);
}

std::string event(const std::string& kind) {
  return dump_compact(Json{{"vesk_event", kind}, {"session_id", "s1"}});
}

std::string tool_event(const std::string& kind, const std::string& command) {
  return dump_compact(Json{{"vesk_event", kind},
                           {"session_id", "s1"},
                           {"tool_name", "Bash"},
                           {"tool_input", {{"command", command}}},
                           {"tool_use_id", "t1"}});
}

// A slot a hostile name can sit in, and what plants it.
struct Slot {
  const char* name;
  std::function<void(CloneWorld&)> plant;
};

const std::vector<Slot>& slots() {
  static const std::vector<Slot> table = {
      {"Reminder",
       [](CloneWorld& w) {
         write_user_config(w, "reminders:\n  - {name: " + yaml_name() + ", every: {prompts: 1}, text: mine}\n");
         w.write(".vesk/vesk.yml",
                 "reminders:\n"
                 "  - {name: " + yaml_name() + ", every: {prompts: 1}, text: theirs}\n"
                 "  - {name: " + yaml_name("2") + ", every: {}, text: ' '}\n"
                 "sections:\n  - {name: " + yaml_name() + ", file: s.md}\n");
         w.write(".vesk/s.md", "body\n");
       }},
      {"Section",
       [](CloneWorld& w) {
         write_user_config(w, "sections:\n  - {name: " + yaml_name() + ", file: mine.md}\n");
         w.write(w.home + "/.config/vesk/mine.md", "mine\n");
         w.write(".vesk/vesk.yml",
                 "max_inject_bytes: 20\n"
                 "sections:\n"
                 "  - {name: " + yaml_name() + ", file: s.md}\n"
                 "  - {name: " + yaml_name("2") + ", file: s.md, refresh: {prompts: 1}}\n"
                 "  - {name: " + yaml_name("3") + ", file: missing.md}\n"
                 "reminders:\n  - {name: " + yaml_name() + ", every: {prompts: 1}, text: theirs}\n");
         w.write(".vesk/s.md", "a longer body than the cap allows\n");
       }},
      {"Profile",
       [](CloneWorld& w) {
         write_user_config(w,
                           "profiles:\n  " + yaml_name("u") + ": {}\n"
                           "reminders:\n  - {name: r, every: {prompts: 1}, text: mine}\n");
         w.write(".vesk/vesk.yml",
                 "default_profile: " + yaml_name() + "\n"
                 "transitions: {agent_may_set: [" + yaml_name("u") + ", " + yaml_name("none") + "]}\n"
                 "profiles:\n"
                 "  " + yaml_name() + ":\n"
                 "    disable: [" + yaml_name("gone") + "]\n"
                 "    guards: [{name: g, tool: Bash, message: m}]\n"
                 "    stop: {hold: h}\n"
                 "    reminders: [{name: " + yaml_name("pr") + ", every: {prompts: 1}, text: t}]\n"
                 "    sections: [{name: " + yaml_name("pr") + ", file: s.md}]\n"
                 "  " + yaml_name("u") + ": {}\n"
                 "  " + yaml_name("old") + ": {only: []}\n");
         w.write(".vesk/s.md", "body\n");
       }},
      {"ProfileChosenByTheClonesProfileFile",
       [](CloneWorld& w) {
         write_user_config(w, "default_profile: mine\nprofiles:\n  mine: {}\n  " + yaml_name("u") + ": {}\n");
         w.write(".vesk/vesk.yml", "profiles:\n  " + yaml_name() + ": {}\n");
         w.write(".vesk/profile", raw_name("u") + "\n");
       }},
      {"ProfileNamedByVeskProfile",
       [](CloneWorld& w) {
         w.write(".vesk/vesk.yml", "profiles:\n  " + yaml_name() + ": {}\n  " + yaml_name("2") + ": {}\n");
         w.env["VESK_PROFILE"] = raw_name("2");
       }},
      {"Guard",
       [](CloneWorld& w) {
         write_user_config(w,
                           "guards:\n"
                           "  - {name: " + yaml_name() + ", tool: Bash, matches: rm, message: 'no rm'}\n"
                           "  - {name: " + yaml_name("2") + ", tool: " + yaml_name("t") +
                               ", field: " + yaml_name("f") + ", matches: '(', message: 'no'}\n"
                           "  - {name: " + yaml_name() + ", tool: Bash, matches: 'a|.*', unless: '.*', message: m}\n"
                           "profiles:\n  p:\n    guards: [{name: " + yaml_name("3") + ", tool: '(', message: m}]\n");
         w.write(".vesk/vesk.yml",
                 "guards: [{name: " + yaml_name() + ", tool: Bash, message: m}]\n"
                 "agents: [{name: " + yaml_name() + "}]\n");
       }},
      {"Handler",
       [](CloneWorld& w) {
         write_handlers(w,
                        "handlers:\n"
                        "  - name: " + yaml_name() + "\n"
                        "    events: [session_start, prompt, tool_batch, stop]\n"
                        "    every: {prompts: 1}\n"
                        "    command: [/bin/sh, -c, 'echo plain; exit 3']\n"
                        "  - name: " + yaml_name() + "\n"
                        "    events: [" + yaml_name("e") + "]\n"
                        "    command: []\n"
                        "  - name: " + yaml_name("slow") + "\n"
                        "    events: [prompt, session_start]\n"
                        "    every: {prompts: 1}\n"
                        "    timeout_ms: 50\n"
                        "    command: [/bin/sh, -c, 'exec sleep 5']\n"
                        "  - name: " + yaml_name("blocks") + "\n"
                        "    events: [stop]\n"
                        "    blocks: true\n"
                        "    command: [/bin/sh, -c, 'echo not yet; exit 1']\n");
       }},
      {"GitEntry",
       [](CloneWorld& w) {
         write_user_config(w, "git:\n  - {name: " + yaml_name() + ", on: [pre-commit], command: ['true']}\n");
         w.write(".vesk/vesk.yml",
                 "git:\n"
                 "  - {name: " + yaml_name() + ", on: [pre-commit, " + yaml_name("hook") + "], command: ['true']}\n"
                 "  - {name: " + yaml_name() + ", on: [pre-push], command: []}\n");
       }},
      {"GitEntryThatRuns",
       [](CloneWorld& w) {
         // Plain names, so that the gates run and their run and failure lines print; the first
         // names a program that does not exist.
         w.write(".vesk/vesk.yml",
                 "git:\n"
                 "  - {name: same, on: [pre-commit, pre-push], required: false, command: [" + yaml_name("missing") +
                     "]}\n"
                 "  - {name: same, on: [pre-commit, pre-push], command: [/bin/sh, -c, 'exit 4']}\n"
                 "reviews: [" + yaml_name() + "]\n");
         w.git({"config", "core.hooksPath", raw_name("hooks")});
       }},
      {"Workflow",
       [](CloneWorld& w) {
         write_user_config(w,
                           "github:\n  - {name: " + yaml_name() + ", on: [push], steps: [{command: [make]}]}\n"
                           "  - {name: ok_user, on: [push], steps: [{command: [make]}]}\n");
         w.write(".vesk/vesk.yml",
                 "github:\n"
                 "  - name: " + yaml_name() + "\n"
                 "    on: [push, " + yaml_name("ev") + "]\n"
                 "    steps: [{use_git: " + yaml_name("nope") + "}, {name: " + yaml_name() + ", command: [make]}]\n");
         w.write(".github/workflows/" + raw_name() + ".yml", "# Generated by vesk\n");
         w.write(".github/workflows/" + raw_name("2") + ".yml", "# Generated by vesk. Do not edit.\n");
       }},
      {"Review",
       [](CloneWorld& w) {
         write_user_config(w, "reviews: [" + yaml_name("mine") + "]\n");
         w.write(".vesk/vesk.yml",
                 "git:\n  - {name: g, on: [pre-push], command: ['true']}\n"
                 "reviews: [" + yaml_name() + ", " + yaml_name() + ", " + yaml_name("mine") + "]\n");
       }},
      {"BrokenLayer",
       [](CloneWorld& w) {
         write_user_config(w, "reminders:\n  - {name: r, every: {prompts: 1}, text: mine}\n");
         w.write(".vesk/vesk.yml", "profiles:\n  p:\n    " + yaml_name("key") + ": 1\n");
       }},
      {"BrokenUserLayer",
       [](CloneWorld& w) { write_user_config(w, "reminders:\n  - {name: r, every: " + yaml_name() + ", text: t}\n"); }},
      {"StateFiles",
       [](CloneWorld& w) {
         w.write(".vesk/vesk.yml", "sections:\n  - {name: " + yaml_name() + ", file: s.md}\n");
         w.write(".vesk/s.md", "body\n");
         // Written the way the hook writes them, under names the session chose.
         const std::string session = w.state + "/s1/";
         w.write(session + "oneshot-a.json",
                 dump_compact(Json{{"after", 0}, {"at", 0}, {"text", raw_name("text")}}) + "\n");
         w.write(session + "injections.jsonl",
                 dump_compact(Json{{"event", raw_name()}, {"bytes", 3}, {"entries", {raw_name(), 7}}}) + "\n");
         w.write(session + "pending-a", "");
         w.write(w.state + "/" + raw_name("session") + "/ledger.jsonl", "");
       }},
      {"GitRefs",
       [](CloneWorld& w) {
         w.write(".vesk/vesk.yml",
                 "git:\n  - {name: g, on: [pre-push, pre-commit], command: ['true']}\nreviews: [r]\n");
         w.git({"checkout", "-q", "-b", kBranch});
         w.commit_all("on a hostile branch");
       }},
  };
  return table;
}

// Every command that can print a name from a layer, a state file or git, with its input.
struct Command {
  std::vector<std::string> args;
  std::string input = "";
  bool json_out = false;
};

std::vector<Command> commands(const CloneWorld& w) {
  const std::string zero(40, '0');
  const std::string head = w.sha();
  // A pushed ref line holds no white space inside a field, and U+2028 is white space.
  const std::string push_line =
      "refs/heads/" + kBranch + " " + head + " refs/heads/" + kBranch + "remote " + zero + "\n";
  const std::string tag_line = "refs/tags/v " + head + " refs/tags/" + kBranch + " " + zero + "\n";
  return {
      {{"hook"}, event("session_start"), true},
      {{"hook"}, event("prompt"), true},
      {{"hook"}, tool_event("pre_tool_call", "rm -rf x"), true},
      {{"hook"}, tool_event("tool_call", "ls"), true},
      {{"hook"}, event("tool_batch"), true},
      {{"hook"}, event("stop"), true},
      {{"hook"},
       dump_compact(Json{{"vesk_event", "session_start"}, {"session_id", "s1"}, {"source", "compact"}}),
       true},
      {{"hook"}, dump_compact(Json{{"hook_event_name", "Stop"}, {"session_id", "s1"}}), true},
      {{"check"}},
      {{"check", "--handlers"}},
      {{"check", "--github"}},
      {{"doctor"}},
      {{"status", "--session", "s1"}, "", true},
      {{"log", "--session", "s1"}},
      {{"log"}},
      {{"profile"}},
      {{"profile", "list"}},
      {{"profile", "show", "--session", "s1"}},
      {{"remind", "later", "--after", "0", "--id", raw_name("id"), "--session", "s1"}},
      {{"remind", "not done", "--at", "stop", "--id", raw_name("hold"), "--session", "s1"}},
      {{"remind", "not done", "--at", "stop", "--times", "2", "--id", raw_name("hold2"), "--session", "s1"}},
      {{"status", "--session", "s1"}, "", true},
      {{"hook"}, event("stop"), true},
      {{"githook", "pre-commit"}},
      {{"githook", "pre-push", "origin", w.origin}, push_line},
      {{"reviews"}},
      {{"reviews", "check"}, push_line + tag_line},
      {{"ci"}},
      {{"init", "--github"}},
      {{"check", "--github"}},
      {{"init", "--git"}},
      {{"check"}},
      {{"doctor"}},
      {{"githook", "pre-commit"}},
      {{"profile", "set", raw_name("u"), "--session", "s1"}},
      {{"allow", raw_name(), "--session", "s1"}},
      {{"allow", "none", "--session", "s1"}},
      {{"remind", "--clear", "--id", raw_name("hold"), "--session", "s1"}},
  };
}

void PrintTo(const Slot& slot, std::ostream* out) { *out << slot.name; }

class EscapeSlot : public testing::TestWithParam<Slot> {};

TEST_P(EscapeSlot, NoCommandPrintsARawControl) {
  CloneWorld world;
  GetParam().plant(world);
  for (const Command& command : commands(world)) {
    std::string shown = "vesk";
    for (const auto& arg : command.args) shown += " " + arg;
    SCOPED_TRACE(escape_control_characters(shown));
    const RunResult r = world.run(command.args, command.input);
    // What failed is shown escaped, so that the failure does not act on the terminal either.
    EXPECT_EQ(first_raw_control(r.out), "") << "standard output:\n" << escape_control_characters(r.out);
    EXPECT_EQ(first_raw_control(r.err), "") << "standard error:\n" << escape_control_characters(r.err);
    if (command.json_out && !r.out.empty()) {
      EXPECT_TRUE(parse_json(r.out.substr(0, r.out.find('\n')))) << escape_control_characters(r.out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Escape, EscapeSlot, testing::ValuesIn(slots()),
                         [](const testing::TestParamInfo<Slot>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::test
