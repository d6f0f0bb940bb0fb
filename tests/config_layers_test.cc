// The two configuration layers as `vesk hook` loads them: outcomes, file rules and
// the repository limits, seen through the warnings on stderr.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// A prompt without a session: the road loads and composes the configuration, and
// nothing is counted or delivered.
const char* const kPayload = R"({"vesk_event":"prompt"})";

// Every warning for a Broken load ends with this text, after the layer's own reason. A Degraded
// load ends with ". Using the user config alone." instead, so the two outcomes can be told apart
// by their last sentence.
const std::string kBrokenTail = ". Continuing without reminders, and any guard declared there is NOT active.\n";
// The expected text of an unknown-field error must match the loader's list of top-level keys
// exactly, in the same words and order. Adding or renaming a top-level key means editing this
// string as well.
const std::string kConfigKeys =
    "one of `reminders`, `sections`, `max_inject_bytes`, `profiles`, `default_profile`, `transitions`, `git`, "
    "`github`, `guards`, `agents`, `reviews`";

// These are absolute paths under the world's temporary home and work tree. Most expected messages
// name a layer by its full path, while the guard, agent and Degraded warnings name the repo layer
// as the relative .vesk/vesk.yml.
std::string user_layer(const World& w) { return w.home + "/.config/vesk/vesk.yml"; }
std::string repo_layer(const World& w) { return w.work + "/.vesk/vesk.yml"; }

// A comment-only layer of exactly n bytes.
std::string comment_of_size(std::size_t n) { return "#" + std::string(n - 2, 'x') + "\n"; }

// One scenario for run_cases. `setup` changes a fresh World. `err` builds the expected stderr from
// that same World, because the paths in it depend on the world's temporary directories.
struct Case {
  const char* name;
  std::function<void(World&)> setup;
  std::function<std::string(const World&)> err;
};

// Each case gets its own World, so files and environment never carry over from one case to the
// next. A prompt without a session must print nothing on stdout and exit 0, even when the
// configuration is broken.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    c.setup(world);
    RunResult r = world.hook(kPayload);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err(world));
    EXPECT_EQ(r.code, 0);
  }
}

// The expected stderr for cases where the load raises no warning at all.
std::string nothing(const World&) { return ""; }

TEST(ConfigLayers, Home) {
  // HOME being unset, empty or not UTF-8 all give this same message, which names no path.
  const std::string no_home =
      "vesk: no HOME, so the user config could not be read. Any guard declared there is not active.\n";
  // Unlike the no-HOME message, this one names the layer path built from HOME.
  auto not_a_dir = [](const std::string& home) {
    return "vesk: HOME does not name a directory, so " + home +
           "/.config/vesk/vesk.yml could not be read. Any guard declared there is not active.\n";
  };
  run_cases({
      {"HOME unset", [](World& w) { w.env["HOME"] = std::nullopt; }, [&](const World&) { return no_home; }},
      {"HOME empty", [](World& w) { w.env["HOME"] = ""; }, [&](const World&) { return no_home; }},
      {"HOME not UTF-8", [](World& w) { w.env["HOME"] = "/tmp/\xFF"; }, [&](const World&) { return no_home; }},
      {"HOME unset, the repo layer alone decides",
       [](World& w) {
         // With HOME unset the repo layer is still read: its guard warning follows the no-HOME
         // line.
         w.env["HOME"] = std::nullopt;
         w.write(".vesk/vesk.yml", "guards:\n  - {name: g, tool: Bash, message: m}\n");
       },
       [&](const World&) {
         return no_home +
                "vesk: .vesk/vesk.yml declares 1 guard(s). A repo may not declare a guard, so they are ignored. "
                "Guards belong in $HOME/.config/vesk/vesk.yml.\n";
       }},
      {"HOME missing", [](World& w) { w.env["HOME"] = w.root + "/gone"; },
       [&](const World& w) { return not_a_dir(w.root + "/gone"); }},
      {"HOME is a file",
       [](World& w) {
         w.write(w.root + "/file", "x");
         w.env["HOME"] = w.root + "/file";
       },
       [&](const World& w) { return not_a_dir(w.root + "/file"); }},
      {"HOME missing, a broken repo layer is Broken",
       [](World& w) {
         // A HOME that names no directory does not count as a user layer. So a broken repo layer
         // here is Broken and ends in kBrokenTail, rather than falling back to the user config.
         w.env["HOME"] = w.root + "/gone";
         w.write(".vesk/vesk.yml", "sectons: []\n");
       },
       [&](const World& w) {
         return not_a_dir(w.root + "/gone") + "vesk: " + repo_layer(w) + ": unknown field `sectons`, expected " +
                kConfigKeys + kBrokenTail;
       }},
  });
}

TEST(ConfigLayers, FileRules) {
  // comment_of_size(1048576) gives "#", then 1048574 'x', then "\n", which is exactly 1048576
  // bytes and passes. Adding one byte makes the layer larger than the limit and Broken. The helper
  // needs n of at least 2.
  run_cases({
      {"both absent", [](World&) {}, nothing},
      {"blank layers count as absent",
       [](World& w) {
         // An empty user file and a repo file holding only spaces, tabs, newlines and one
         // three-byte sequence both load as if absent, so no warning is printed.
         w.write(user_layer(w), "");
         w.write(".vesk/vesk.yml", "  \n\t\n\xE2\x80\x83\n");
       },
       nothing},
      {"comment-only layers are read", [](World& w) { w.write(".vesk/vesk.yml", "# nothing yet\n"); }, nothing},
      {"repo layer of exactly 1 MiB is read",
       [](World& w) { w.write(".vesk/vesk.yml", comment_of_size(1048576)); }, nothing},
      {"repo layer over 1 MiB",
       [](World& w) { w.write(".vesk/vesk.yml", comment_of_size(1048577)); },
       [](const World& w) { return "vesk: " + repo_layer(w) + " is larger than 1048576 bytes" + kBrokenTail; }},
      {"user layer over 1 MiB",
       [](World& w) { w.write(user_layer(w), comment_of_size(1048577)); },
       [](const World& w) { return "vesk: " + user_layer(w) + " is larger than 1048576 bytes" + kBrokenTail; }},
      {"repo layer is a named pipe", [](World& w) { w.fifo(repo_layer(w)); },
       [](const World& w) { return "vesk: " + repo_layer(w) + " is not a regular file" + kBrokenTail; }},
      {"user layer is a named pipe", [](World& w) { w.fifo(user_layer(w)); },
       [](const World& w) { return "vesk: " + user_layer(w) + " is not a regular file" + kBrokenTail; }},
      {"repo layer is a directory", [](World& w) { fs::create_directories(repo_layer(w)); },
       [](const World& w) { return "vesk: " + repo_layer(w) + " is not a regular file" + kBrokenTail; }},
      {"user layer behind a link to a pipe",
       [](World& w) {
         // The link itself draws no symlink error, only "not a regular file". So the user layer
         // follows links, unlike the repo layer in the Outcomes cases.
         w.fifo(w.root + "/pipe");
         w.symlink(w.root + "/pipe", user_layer(w));
       },
       [](const World& w) { return "vesk: " + user_layer(w) + " is not a regular file" + kBrokenTail; }},
      {"repo layer of invalid UTF-8", [](World& w) { w.write(".vesk/vesk.yml", "# caf\xE9\n"); },
       [](const World& w) { return "vesk: " + repo_layer(w) + ": the file is not valid UTF-8" + kBrokenTail; }},
      {"user layer through a link is read",
       [](World& w) {
         // The unknown-field error shows that the link's target was parsed, yet the message names
         // the link's path in the config directory, not the target's path.
         w.write(w.root + "/dotfiles/vesk.yml", "sectons: []\n");
         w.symlink(w.root + "/dotfiles/vesk.yml", user_layer(w));
       },
       [](const World& w) {
         return "vesk: " + user_layer(w) + ": unknown field `sectons`, expected " + kConfigKeys + kBrokenTail;
       }},
  });
}

TEST(ConfigLayers, Outcomes) {
  // A repo layer that is a symlink is refused before its target is looked at, whether that target
  // is a regular file or a device.
  const std::string symlink_text =
      " is a symlink. vesk reads a regular file only, because a symlink can point at a device or a pipe.";
  const std::string guards_warning =
      "vesk: .vesk/vesk.yml declares 2 guard(s). A repo may not declare a guard, so they are ignored. Guards "
      "belong in $HOME/.config/vesk/vesk.yml.\n";
  run_cases({
      {"repo layer link without a user layer is Broken",
       [](World& w) {
         // The relative target "real.yml" points at a valid regular file in .vesk/, and it is
         // still refused. With no user layer present, the outcome is Broken.
         w.write(".vesk/real.yml", "reminders: []\n");
         w.symlink("real.yml", repo_layer(w));
       },
       [&](const World& w) { return "vesk: " + repo_layer(w) + symlink_text + kBrokenTail; }},
      {"repo layer link beside a user layer is Degraded",
       [](World& w) {
         // The same link with a user layer present gives a Degraded load. The reason is wrapped in
         // "is not valid:" and the user layer is used alone.
         w.write(user_layer(w), "reminders: []\n");
         w.write(".vesk/real.yml", "reminders: []\n");
         w.symlink("real.yml", repo_layer(w));
       },
       [&](const World& w) {
         return "vesk: .vesk/vesk.yml is not valid: " + repo_layer(w) + symlink_text +
                ". Using the user config alone.\n";
       }},
      {"repo layer linked to /dev/zero",
       [](World& w) { w.symlink("/dev/zero", repo_layer(w)); },
       [&](const World& w) { return "vesk: " + repo_layer(w) + symlink_text + kBrokenTail; }},
      {"broken repo layer beside a user layer, user warnings first",
       [](World& w) {
         // The user profile's removed-key warning comes before the repo layer's Degraded message.
         // This shows the user layer is loaded and checked before the repo layer.
         w.write(user_layer(w), "profiles:\n  old:\n    cadence:\n      a: {prompts: 1}\n");
         w.write(".vesk/vesk.yml", "sectons: []\n");
       },
       [](const World& w) {
         return "vesk: profile `old` uses the removed key(s) cadence. Declare the entries inside the profile "
                "instead. Ignoring this profile.\n"
                "vesk: .vesk/vesk.yml is not valid: " +
                repo_layer(w) + ": unknown field `sectons`, expected " + kConfigKeys +
                ". Using the user config alone.\n";
       }},
      {"both layers load and merge",
       [](World& w) {
         // Both layers declare a reminder named `r`. The merge keeps the user's copy and warns
         // once.
         w.write(user_layer(w), "reminders:\n  - {name: r, every: {prompts: 1}, text: mine}\n");
         w.write(".vesk/vesk.yml", "reminders:\n  - {name: r, every: {prompts: 2}, text: theirs}\n");
       },
       [](const World&) {
         return std::string(
             "vesk: the repo declares a reminder named `r`, which the user declared. Keeping the user's.\n");
       }},
  });
}

TEST(ConfigLayers, BrokenUserLayerStopsBeforeTheRepoLayer) {
  World w;
  // The unclosed sequence is a syntax error. The YAML reader words it, so only the path prefix and
  // the Broken tail are checked.
  w.write(user_layer(w), "reminders: [\n");
  w.write(".vesk/vesk.yml", "guards: [{name: a, tool: B, message: m}]\n");
  RunResult r = w.hook(kPayload);
  // The reader words its own syntax errors; the line opens with the user path, and
  // the repository layer's guard warning never comes.
  EXPECT_TRUE(r.err.starts_with("vesk: " + user_layer(w) + ": ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(kBrokenTail)) << r.err;
  // If the repo layer had been parsed, its guard would have drawn a warning. The missing warning
  // shows that loading stopped at the user layer.
  EXPECT_EQ(r.err.find(".vesk/vesk.yml declares"), std::string::npos) << r.err;
  EXPECT_EQ(r.code, 0);
}

// The load's outcome reaches the degraded marker that `doctor` reports.
TEST(ConfigLayers, DegradedMarker) {
  // A nullopt layer is never written, so that layer is absent rather than empty.
  struct MarkerCase {
    const char* name;
    std::optional<std::string> user, repo;
    bool marked;
  };
  // Only Degraded and Broken loads leave the marker; an absent or clean configuration leaves none.
  const MarkerCase cases[] = {
      {"absent", {}, {}, false},
      {"ok", "reminders: []\n", "reminders: []\n", false},
      {"degraded", "reminders: []\n", "sectons: []\n", true},
      {"broken", {}, "sectons: []\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.user) w.write(user_layer(w), *c.user);
    if (c.repo) w.write(".vesk/vesk.yml", *c.repo);
    EXPECT_EQ(w.hook(kPayload).code, 0);
    // The marker is a file named degraded in the world's state directory.
    EXPECT_EQ(w.exists(w.state + "/degraded"), c.marked);
  }
}

// Which guards are live depends on the load: the repository never adds one, a
// degraded load keeps the user's, a broken one leaves only the built-in guard.
TEST(ConfigLayers, GuardsThatReachTheToolCall) {
  const std::string call =
      R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Bash","tool_input":{"command":"rm -rf x"}})";
  // The guard fires on a Bash command matching rm, and its message is searched for on stderr.
  const std::string guard = "guards: [{name: no-rm, tool: Bash, matches: rm, message: no rm here}]\n";
  struct GuardCase {
    const char* name;
    std::optional<std::string> user, repo;
    std::optional<std::string> env_profile;
    bool refused;
  };
  // In the last case the unknown field makes the user layer Broken, so its guard is dropped as
  // well. A repo guard is ignored whether it is declared at the top level or inside a profile.
  const GuardCase cases[] = {
      {"user guard", guard, {}, {}, true},
      {"repo guard", {}, guard, {}, false},
      {"repo profile guard", {}, "profiles:\n  p:\n    " + guard, "p", false},
      {"user guard beside a broken repo layer", guard, "sectons: []\n", {}, true},
      {"user guard in a broken user layer", guard + "sectons: []\n", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.user) w.write(user_layer(w), *c.user);
    if (c.repo) w.write(".vesk/vesk.yml", *c.repo);
    if (c.env_profile) w.env["VESK_PROFILE"] = *c.env_profile;
    RunResult r = w.hook(call);
    // Exit code 2 is a refusal, with the guard's message on stderr. Exit code 0 lets the call
    // through.
    EXPECT_EQ(r.code, c.refused ? 2 : 0) << r.err;
    EXPECT_EQ(r.err.find("no rm here") != std::string::npos, c.refused) << r.err;
  }
}

TEST(ConfigLayers, RepositoryLimits) {
  // Handlers in a repo make the whole layer invalid, Broken or Degraded, whereas repo guards and
  // agents are only ignored with a warning.
  const std::string handlers_text =
      ": a repo may not declare handlers. They are user-scoped, in $HOME/.config/vesk/handlers.yml, because a "
      "repo-declared command would run on clone.";
  run_cases({
      {"repo declares handlers",
       [](World& w) { w.write(".vesk/vesk.yml", "handlers:\n  - {name: h, events: [stop], command: [rm]}\n"); },
       [&](const World& w) { return "vesk: " + repo_layer(w) + handlers_text + kBrokenTail; }},
      {"repo declares handlers inside a profile",
       [](World& w) { w.write(".vesk/vesk.yml", "profiles:\n  p:\n    handlers: []\n"); },
       [&](const World& w) { return "vesk: " + repo_layer(w) + handlers_text + kBrokenTail; }},
      {"repo declares handlers beside a user layer",
       [](World& w) {
         w.write(user_layer(w), "reminders: []\n");
         w.write(".vesk/vesk.yml", "handlers: []\n");
       },
       [&](const World& w) {
         return "vesk: .vesk/vesk.yml is not valid: " + repo_layer(w) + handlers_text +
                ". Using the user config alone.\n";
       }},
      {"a handlers key inside a cadence is skipped",
       [](World& w) {
         // A handlers key nested in a section's refresh cadence is not a handlers declaration, so
         // the layer loads without a warning.
         w.write(".vesk/vesk.yml", "sections:\n  - {name: s, file: s.md, refresh: {handlers: [x], prompts: 2}}\n");
       },
       nothing},
      {"repo declares guards and agents",
       [](World& w) {
         w.write(".vesk/vesk.yml",
                 "guards:\n  - {name: a, tool: Bash, message: m}\n  - {name: b, tool: Bash, message: m}\n"
                 "agents:\n  - {name: x, context: [cat, notes]}\n");
       },
       [](const World&) {
         return std::string(
             "vesk: .vesk/vesk.yml declares 2 guard(s). A repo may not declare a guard, so they are ignored. "
             "Guards belong in $HOME/.config/vesk/vesk.yml.\n"
             "vesk: .vesk/vesk.yml declares 1 agent(s). A repo may not declare an agent, so they are ignored. "
             "Agents belong in $HOME/.config/vesk/vesk.yml.\n");
       }},
      {"repo profiles with guards, stop rules and removed keys",
       [](World& w) {
         // The expected warnings cover `a` before `b`, though `b` comes first in the file. Neither
         // `a`'s `base: false` nor `kept`, with a null only and an empty cadence map, draws a
         // warning, while `b`'s empty only list does.
         w.write(".vesk/vesk.yml",
                 "profiles:\n"
                 "  b:\n    stop: {hold: wait}\n    only: []\n"
                 "  a:\n    base: false\n    guards: [{name: g, tool: Bash, message: m}]\n    stop: {hold: x}\n"
                 "  kept:\n    only: ~\n    cadence: {}\n");
       },
       [](const World&) {
         return std::string(
             "vesk: .vesk/vesk.yml profile `a` declares guards. A repo may not, so they are ignored.\n"
             "vesk: .vesk/vesk.yml profile `a` declares a stop rule. A repo may not, so it is ignored.\n"
             "vesk: .vesk/vesk.yml profile `b` declares a stop rule. A repo may not, so it is ignored.\n"
             "vesk: profile `b` uses the removed key(s) only. Declare the entries inside the profile instead. "
             "Ignoring this profile.\n");
       }},
      {"user profile with both removed keys",
       [](World& w) {
         // Both removed keys are named in a single warning, and the profile `new` beside them is
         // left alone.
         w.write(user_layer(w), "profiles:\n  old:\n    only: [a]\n    cadence: {a: {prompts: 1}}\n  new: {}\n");
       },
       [](const World&) {
         return std::string(
             "vesk: profile `old` uses the removed key(s) only, cadence. Declare the entries inside the profile "
             "instead. Ignoring this profile.\n");
       }},
  });
}

// A user layer of one guard and a profile per stack, each with section files of its
// own: a flush reads the base's files and one profile's, so the layer stands, its guard
// refuses, and each profile delivers its own sections.
TEST(ConfigLayers, ProfilesPerStackBesideAGuard) {
  // Nine stacks with four topics each give 36 section entries and 36 files.
  const std::vector<std::string> stacks = {"python", "go", "rust", "java", "node", "ruby", "php", "swift", "kotlin"};
  const std::vector<std::string> topics = {"style", "tests", "build", "deps"};
  World w;
  std::string layer = "guards: [{name: no-rm, tool: Bash, matches: 'rm -rf', message: no rm here}]\nprofiles:\n";
  for (const std::string& stack : stacks) {
    layer += "  " + stack + ":\n    sections:\n";
    for (const std::string& topic : topics) {
      layer += "      - {name: " + topic + ", file: " + stack + "/" + topic + ".md}\n";
      // Each section's file path is relative to the user config directory, where the layer lies.
      w.write(w.home + "/.config/vesk/" + stack + "/" + topic + ".md", stack + " " + topic + "\n");
    }
  }
  w.write(user_layer(w), layer);

  // An empty stderr from check shows the large layer validates with no warning.
  RunResult check = w.run({"check"});
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.code, 0);
  RunResult refused = w.hook(
      R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Bash","tool_input":{"command":"rm -rf x"}})");
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_NE(refused.err.find("no rm here"), std::string::npos) << refused.err;

  // The rust profile has no guard, so VESK_PROFILE may select it without a human-only refusal.
  w.env["VESK_PROFILE"] = "rust";
  RunResult start = w.hook(R"({"vesk_event":"session_start","session_id":"s1"})");
  EXPECT_EQ(start.err, "");
  // Sections arrive in declaration order, joined by a blank line. Each body loses its trailing
  // newline, so the last one ends the context string directly.
  EXPECT_EQ(start.out, R"({"event":"session_start","context":"[vesk:style]\nrust style\n\n[vesk:tests]\nrust tests\n\n)"
                       R"([vesk:build]\nrust build\n\n[vesk:deps]\nrust deps"})"
                       "\n");
  EXPECT_EQ(start.code, 0);
}

}  // namespace
}  // namespace vesk::test
