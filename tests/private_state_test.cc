// The session state belongs to the account that runs vesk: what vesk makes for a
// session is closed to every other account whatever the umask, an older tree that others
// could enter is closed on its first use without losing its holds and grants, and a
// session directory that another account made is never used. Every write that fails
// names its path. Run as an ordinary account, as users are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git_world.h"
#include "guard_payloads.h"
#include "harness.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const char* const kGuard = R"(guards:
  - name: no-rm
    tool: Bash
    matches: 'rm\s+-rf'
    message: Use trash instead.
)";
const std::string kStop = R"({"hook_event_name":"Stop","session_id":"s1"})";
const std::string kAllowedOnce = "vesk: the guard `no-rm` would have refused this call. Allowed once by the user.\n";
const std::string kRefusedByNoRm = "vesk: refused by the guard `no-rm`.\n\nUse trash instead." + allow_hint("no-rm");

mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// Every entry under `dir` with its permission bits, by its path below `dir`.
std::map<std::string, mode_t> modes_below(const std::string& dir) {
  std::map<std::string, mode_t> modes;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    modes[fs::relative(it->path(), dir).string()] = mode_of(it->path().string());
  }
  return modes;
}

// A world whose state lies at its default place under a throwaway HOME, acting as an
// ordinary account with the given umask; the user layer declares the guard `no-rm`.
void use_default_state(World& world, mode_t umask) {
  world.env["VESK_STATE_DIR"] = std::nullopt;
  write_user_config(world, kGuard);
  world.become(ordinary_account());
  world.identity.umask = umask;
}

// The one state root under the default base, once a hook made it.
std::string default_root(const World& world) {
  const std::string vesk = world.home + "/.local/state/vesk";
  std::error_code ec;
  // The one root beside the hook's record of where sessions run.
  for (const auto& entry : fs::directory_iterator(vesk, ec)) {
    if (entry.path().filename() != "sessions") return entry.path().string();
  }
  return vesk + "/<none>";
}

// A session's grant and hold work: an allowed call passes once, a hold refuses the stop.
void expect_grant_and_hold_work(const World& world) {
  ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
  RunResult allowed = world.hook(bash_call("rm -rf x"));
  EXPECT_EQ(allowed.err, kAllowedOnce);
  EXPECT_EQ(allowed.code, 0);
  EXPECT_EQ(world.hook(bash_call("rm -rf x")).code, 2) << "a grant lets one call through";
  ASSERT_EQ(world.run({"remind", "finish", "--at", "stop", "--session", "s1"}).code, 0);
  EXPECT_EQ(world.hook(kStop).code, 2);
}

// What vesk makes under the usual umasks: as before for files outside the state, and
// accepted by vesk itself afterwards; the state private under all three.
TEST(PrivateState, UmaskMatrix) {
  for (mode_t umask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE("umask 0" + std::to_string(umask / 8) + std::to_string(umask % 8));
    {
      SCOPED_TRACE("trust");
      World world;
      world.become(ordinary_account());
      world.identity.umask = umask;
      ASSERT_EQ(world.run({"trust"}).code, 0);
      EXPECT_EQ(mode_of(world.home + "/.config/vesk"), 0755 & ~umask);
      EXPECT_EQ(mode_of(world.home + "/.config/vesk/trusted"), 0600u);
      // vesk trusts the record it wrote.
      EXPECT_EQ(world.run({"trust"}).out, "this directory was already trusted: " + world.work +
                                              "\nconsent is per directory. Another directory needs its own `vesk "
                                              "trust`.\n");
    }
    {
      SCOPED_TRACE("init");
      World world;
      world.become(ordinary_account());
      world.identity.umask = umask;
      ASSERT_EQ(world.run({"init"}).code, 0);
      EXPECT_EQ(mode_of(world.path(".claude")), 0777 & ~umask);
      EXPECT_EQ(mode_of(world.path(".claude/settings.local.json")), 0666 & ~umask);
      EXPECT_EQ(world.run({"init"}).out, "already up to date: .claude/settings.local.json\n");
    }
    {
      SCOPED_TRACE("init --git");
      GitWorld world;
      world.write(".vesk/vesk.yml", "git:\n  - {name: lint, on: [pre-commit], command: ['true']}\n");
      world.become(ordinary_account());
      world.identity.umask = umask;
      ASSERT_EQ(world.run({"init", "--git"}).out, "installed: pre-commit\n");
      EXPECT_EQ(mode_of(world.path(".git/hooks/pre-commit")), 0755u);
      // git runs the script, and the script runs the gate.
      RunResult ran = world.exec({world.path(".git/hooks/pre-commit")});
      EXPECT_EQ(ran.err, "vesk: pre-commit: lint\n");
      EXPECT_EQ(ran.code, 0);
    }
    {
      SCOPED_TRACE("the first hook of a session, state at its default");
      World world;
      use_default_state(world, umask);
      ASSERT_EQ(world.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})").code, 0);
      const std::string root = default_root(world);
      EXPECT_EQ(mode_of(root + "/s1/ledger.jsonl"), 0600u);
      EXPECT_EQ(mode_of(world.home + "/.local/state/vesk"), 0700u);
      EXPECT_EQ(mode_of(root), 0700u);
      expect_grant_and_hold_work(world);
      for (const auto& [path, mode] : modes_below(root)) {
        EXPECT_EQ(mode, fs::is_directory(root + "/" + path) ? 0700u : 0600u) << path;
      }
    }
  }
}

// Under a umask that keeps nothing back, the whole tree is still the user's alone: every
// kind of state file, at the default place and in a VESK_STATE_DIR.
TEST(PrivateState, OpenUmaskStillMakesAPrivateTree) {
  for (bool at_default : {true, false}) {
    SCOPED_TRACE(at_default ? "default state directory" : "VESK_STATE_DIR");
    World world;
    write_user_config(world, std::string(kGuard) + "reminders:\n  - {name: r, text: hi, every: {tool_calls: 1}}\n");
    if (at_default) world.env["VESK_STATE_DIR"] = std::nullopt;
    world.become(ordinary_account());
    world.identity.umask = 0;
    ASSERT_EQ(world.hook(R"({"hook_event_name":"SessionStart","session_id":"s1"})").code, 0);
    ASSERT_EQ(world.hook(pre_tool_use("Read", {{"file_path", "a"}})).code, 0);
    ASSERT_EQ(world.run({"remind", "later", "--after", "0", "--session", "s1"}).code, 0);
    ASSERT_EQ(world.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})").code, 0);
    ASSERT_EQ(world.run({"remind", "--clear", "--id", "profile-x", "--session", "s1"}).code, 0);
    expect_grant_and_hold_work(world);
    ASSERT_EQ(world.hook(kStop).code, 2);
    const std::string root = at_default ? default_root(world) : world.state;
    const auto modes = modes_below(root);
    for (const char* made : {"s1/ledger.jsonl", "s1/ledger.lock", "s1/holds/hold", "s1/allow", "s1/released/profile-x",
                             "s1/stop-refusals", "s1/injections.jsonl", "s1/oneshot-r1.json"}) {
      EXPECT_TRUE(modes.contains(made)) << made;
    }
    for (const auto& [path, mode] : modes) {
      EXPECT_EQ(mode, fs::is_directory(root + "/" + path) ? 0700u : 0600u) << path;
    }
    if (at_default) {
      EXPECT_EQ(mode_of(root), 0700u);
      EXPECT_EQ(mode_of(world.home + "/.local/state/vesk"), 0700u);
    }
  }
}

// A tree that the old code made under umask 002: the session keeps its hold and its
// grant, and vesk's own directories are closed to 0700 on the first event; the
// directories the user chose keep their modes.
TEST(PrivateState, OldOpenTreeKeepsItsStateAndIsClosed) {
  for (bool at_default : {true, false}) {
    SCOPED_TRACE(at_default ? "default state directory" : "VESK_STATE_DIR");
    World world;
    use_default_state(world, 002);
    if (!at_default) world.env["VESK_STATE_DIR"] = world.state;
    // The old tree, made by the same account under umask 002.
    ASSERT_EQ(world.run({"remind", "finish", "--at", "stop", "--session", "s1"}).code, 0);
    ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
    const std::string root = at_default ? default_root(world) : world.state;
    const std::string session = root + "/s1";
    std::vector<std::string> opened = {session, session + "/holds", session + "/allow"};
    if (at_default) {
      opened.push_back(root);
      opened.push_back(world.home + "/.local/state/vesk");
    }
    for (const std::string& dir : opened) ASSERT_EQ(::chmod(dir.c_str(), 0775), 0) << dir;
    for (const std::string& file : {session + "/holds/hold", session + "/allow/no-rm"}) {
      ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    }
    const std::string chosen = at_default ? world.home + "/.local/state" : world.state;
    ASSERT_EQ(::chmod(chosen.c_str(), 0775), 0);

    RunResult allowed = world.hook(bash_call("rm -rf x"));
    EXPECT_EQ(allowed.err, kAllowedOnce);
    EXPECT_EQ(allowed.code, 0);
    EXPECT_EQ(world.hook(kStop).code, 2) << "the hold stays";
    for (const std::string& dir : opened) EXPECT_EQ(mode_of(dir), 0700u) << dir;
    EXPECT_EQ(mode_of(chosen), 0775u) << "a directory the user chose keeps its mode";
  }
}

// A shared root like /tmp (root's, sticky, open to all) where another account made the
// session's directory first and planted a grant and a hold: neither acts, the stop is
// not wedged, and the words name the directory and its owner. The user's own session in
// the same root works.
TEST(PrivateState, SessionDirectoryOfAnotherAccountIsNotUsed) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs a second account";
  World world;
  write_user_config(world, kGuard);
  world.become(ordinary_account());
  const std::string shared = world.root + "/shared";
  ASSERT_TRUE(fs::create_directory(shared));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
  world.env["VESK_STATE_DIR"] = shared;
  const std::string planted = shared + "/s1";
  world.write(planted + "/allow/no-rm", "", 0666);
  world.write(planted + "/holds/hold", R"({"text":"never","times":null,"refused":0})", 0666);
  for (const std::string& path : {planted, planted + "/allow", planted + "/holds"}) {
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  }
  for (const std::string& path : {planted, planted + "/allow", planted + "/allow/no-rm", planted + "/holds",
                                  planted + "/holds/hold"}) {
    ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0);
  }
  const std::string not_used = "vesk: " + planted + " belongs to uid " + std::to_string(kOtherUid) +
                               ", not to this account, so vesk does not use this session's state there: no grant or "
                               "hold in it counts, and guards still refuse. Passing through.\n";

  RunResult refused = world.hook(bash_call("rm -rf x"));
  EXPECT_EQ(refused.err, not_used + kRefusedByNoRm);
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(world.exists(planted + "/allow/no-rm"));
  RunResult stop = world.hook(kStop);
  EXPECT_EQ(stop.err, not_used);
  EXPECT_EQ(stop.code, 0);
  RunResult passes = world.hook(bash_call("ls"));
  EXPECT_EQ(passes.err, not_used);
  EXPECT_EQ(passes.code, 0);

  // The commands write nothing there either, and say why.
  EXPECT_EQ(world.run({"remind", "x", "--at", "stop", "--session", "s1"}).err,
            "vesk: cannot write the hold: " + planted + "/holds belongs to uid " + std::to_string(kOtherUid) +
                ", not to this account\n");
  EXPECT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).err, "vesk: cannot write the allowance: " + planted +
                                                                     "/allow belongs to uid " +
                                                                     std::to_string(kOtherUid) +
                                                                     ", not to this account\n");

  // The user's own session in the same root is judged by its own owner.
  world.env["VESK_SESSION_ID"] = "s2";
  ASSERT_EQ(world.run({"remind", "finish", "--at", "stop"}).code, 0);
  EXPECT_EQ(world.hook(R"({"hook_event_name":"Stop","session_id":"s2"})").code, 2);
  EXPECT_EQ(mode_of(shared + "/s2"), 0700u);
  EXPECT_EQ(mode_of(shared), 01777u);
}

// Each write that the file system refuses names the path it was refused on.
TEST(PrivateState, PermissionErrorsNameThePath) {
  if (!can_switch_accounts() && ::geteuid() == 0) GTEST_SKIP() << "root is refused nothing";
  World world;
  write_user_config(world, std::string(kGuard) + "profiles:\n  deep: {}\n");
  world.become(ordinary_account());
  world.identity.umask = 022;
  const std::string session = world.state + "/s1";
  ASSERT_EQ(world.run({"remind", "finish", "--at", "stop", "--session", "s1"}).code, 0);
  ASSERT_EQ(::mkdir(world.path(".claude").c_str(), 0555), 0);
  ASSERT_EQ(::chown(world.path(".claude").c_str(), ordinary_account().uid, ordinary_account().gid), 0);
  ASSERT_EQ(::chmod(session.c_str(), 0500), 0);
  // A user configuration directory the account cannot write in.
  ASSERT_EQ(::chmod((world.home + "/.config/vesk").c_str(), 0555), 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"init", {"init"}, "", "vesk: " + world.path(".claude/settings.local.json") + ": Permission denied\n", 1},
      {"trust", {"trust"}, "",
       "vesk: cannot record the consent: " + world.home + "/.config/vesk/trusted: Permission denied\n", 1},
      {"remind", {"remind", "x", "--at", "stop", "--id", "other", "--session", "s1"}, "",
       "vesk: cannot write the hold: " + session + "/holds/other: Permission denied\n", 1},
      {"allow", {"allow", "no-rm", "--session", "s1"}, "",
       "vesk: cannot write the allowance: " + session + "/allow: Permission denied\n", 1},
      {"profile set", {"profile", "set", "deep", "--session", "s1"}, "",
       "vesk: cannot write the profile: " + session + "/reprime: Permission denied\n", 1},
      {"the hook", {"hook"}, kStop,
       "vesk: cannot save the stop-refusal count: " + session +
           "/stop-refusals: Permission denied. Letting this stop through, so that the session can end.\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = c.what == std::string("profile set") ? world.run_at_terminal(c.args) : world.run(c.args, c.input);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

}  // namespace
}  // namespace vesk::test
