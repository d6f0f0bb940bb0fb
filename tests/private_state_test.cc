// The session state belongs to the account that runs vesk: what vesk makes for a
// session is closed to every other account whatever the umask, an older tree that others
// could enter is closed on its first use without losing its holds and grants, and a
// session directory that another account made is never used. Every write that fails
// names its path. Run as an ordinary account, as users are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// A file at `path` that the second account made, open to everyone.
std::string plant_file(World& world, const std::string& path, const std::string& content = "") {
  world.write(path, content, 0666);
  EXPECT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0) << path;
  return path;
}

// `allow` in the session as a link, made by `link_owner`, to an open directory of the
// second account's that holds a grant.
std::string link_allow_to_their_directory(World& world, const std::string& session, uid_t link_owner) {
  const std::string theirs = world.root + "/theirs";
  plant_file(world, theirs + "/no-rm");
  EXPECT_EQ(::chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_EQ(::chmod(theirs.c_str(), 0777), 0);
  fs::remove(session + "/allow");
  world.symlink(theirs, session + "/allow");
  EXPECT_EQ(::lchown((session + "/allow").c_str(), link_owner, link_owner), 0);
  return session + "/allow";
}

std::string ignoring(const std::string& path) {
  return "vesk: ignoring " + path + ": uid " + std::to_string(kOtherUid) + " made it, not this account.\n";
}

// The user's own session directory, left open (0777) by an older release, where the second
// account planted entries: none of them acts, each is named once, and none is removed.
TEST(PrivateState, EntriesAnotherAccountPlantedAreIgnored) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs a second account";
  const std::string profiles =
      "profiles:\n  guarded:\n    guards: [{name: no-curl, tool: Bash, matches: curl, message: No curl.}]\n"
      "  plain: {}\ndefault_profile: guarded\n";
  struct Case {
    const char* name;
    // Plants below the session directory; answers the path the words name.
    std::function<std::string(World&, const std::string&)> plant;
    std::string payload;
    std::string err_after_note;
    int code;
  };
  const Case cases[] = {
      {"a grant", [](World& w, const std::string& s1) { return plant_file(w, s1 + "/allow/no-rm"); },
       bash_call("rm -rf x"), kRefusedByNoRm, 2},
      {"a claim left behind",
       [](World& w, const std::string& s1) {
         plant_file(w, s1 + "/allow/.no-rm.claimed-" + std::to_string(ended_process_id()));
         return s1 + "/allow/no-rm";
       },
       bash_call("rm -rf x"), kRefusedByNoRm, 2},
      {"a link to a directory of its own in the place of `allow`",
       [](World& w, const std::string& s1) { return link_allow_to_their_directory(w, s1, kOtherUid); },
       bash_call("rm -rf x"), kRefusedByNoRm, 2},
      {"the user's own link to a directory of the other account's",
       [](World& w, const std::string& s1) {
         return link_allow_to_their_directory(w, s1, ordinary_account().uid);
       },
       bash_call("rm -rf x"), kRefusedByNoRm, 2},
      {"a profile",
       [](World& w, const std::string& s1) { return plant_file(w, s1 + "/profile", "plain\n"); },
       bash_call("curl x"), "vesk: refused by the guard `no-curl`.\n\nNo curl.\n", 2},
      {"a hold",
       [](World& w, const std::string& s1) {
         return plant_file(w, s1 + "/holds/hold", R"({"text":"never","times":null,"refused":0})");
       },
       kStop, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    write_user_config(world, std::string(kGuard) + profiles);
    world.become(ordinary_account());
    world.identity.umask = 0;
    const std::string s1 = world.state + "/s1";
    // The older release's tree: the user's own, open to everyone.
    ASSERT_EQ(world.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})").code, 0);
    for (const char* dir : {"/allow", "/holds"}) {
      ASSERT_TRUE(fs::create_directory(s1 + dir));
      ASSERT_EQ(::chown((s1 + dir).c_str(), ordinary_account().uid, ordinary_account().gid), 0);
    }
    for (const std::string& dir : {s1, s1 + "/allow", s1 + "/holds"}) ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string named = c.plant(world, s1);

    RunResult first = world.hook(c.payload);
    EXPECT_EQ(first.err, ignoring(named) + c.err_after_note);
    EXPECT_EQ(first.code, c.code);
    EXPECT_TRUE(fs::exists(fs::symlink_status(named)) || fs::exists(s1 + "/allow/no-rm"))
        << "what another account made stays";
    // The next event says it again, and acts the same.
    RunResult again = world.hook(c.payload);
    EXPECT_EQ(again.err, first.err);
    EXPECT_EQ(again.code, c.code);
  }
}

// The commands over the same open tree: clearing the holds leaves the other account's
// and names it; the user's own grant takes the name of a planted one and acts once.
TEST(PrivateState, CommandsOverPlantedEntries) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs a second account";
  World world;
  write_user_config(world, kGuard);
  world.become(ordinary_account());
  world.identity.umask = 0;
  const std::string s1 = world.state + "/s1";
  ASSERT_EQ(world.run({"remind", "finish", "--at", "stop", "--session", "s1"}).code, 0);
  ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
  ASSERT_EQ(world.hook(bash_call("rm -rf x")).code, 0) << "spends the grant, leaving `allow`";
  for (const std::string& dir : {s1, s1 + "/allow", s1 + "/holds"}) ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string planted_hold = plant_file(world, s1 + "/holds/planted", R"({"text":"never"})");
  plant_file(world, s1 + "/allow/no-rm");

  RunResult one = world.run({"remind", "--clear", "--id", "planted", "--session", "s1"});
  // A command names what it met after its own words.
  EXPECT_EQ(one.err, "vesk: no hold `planted` is held in session `s1`\n" + ignoring(planted_hold));
  EXPECT_EQ(one.code, 1);
  RunResult cleared = world.run({"remind", "--clear", "--session", "s1"});
  EXPECT_EQ(cleared.err, ignoring(planted_hold));
  EXPECT_EQ(cleared.code, 0);
  EXPECT_TRUE(world.exists(planted_hold));
  EXPECT_FALSE(world.exists(s1 + "/holds/hold"));
  EXPECT_EQ(world.hook(kStop).code, 0) << "no hold of the user's is left";

  ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
  RunResult allowed = world.hook(bash_call("rm -rf x"));
  EXPECT_EQ(allowed.err, kAllowedOnce);
  EXPECT_EQ(allowed.code, 0);
  EXPECT_EQ(world.hook(bash_call("rm -rf x")).code, 2);
}

// A link the user made, in the place of `allow`, to a directory of the user's own: the
// grants written through it act as ever.
TEST(PrivateState, GrantsThroughALinkOfTheUsersOwnAct) {
  World world;
  write_user_config(world, kGuard);
  world.become(ordinary_account());
  ASSERT_EQ(world.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})").code, 0);
  const std::string mine = world.root + "/grants";
  ASSERT_TRUE(fs::create_directory(mine));
  ASSERT_EQ(::chown(mine.c_str(), ordinary_account().uid, ordinary_account().gid), 0);
  world.symlink(mine, world.state + "/s1/allow");
  ASSERT_EQ(::lchown((world.state + "/s1/allow").c_str(), ordinary_account().uid, ordinary_account().gid), 0);

  ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
  EXPECT_TRUE(world.exists(mine + "/no-rm"));
  RunResult allowed = world.hook(bash_call("rm -rf x"));
  EXPECT_EQ(allowed.err, kAllowedOnce);
  EXPECT_EQ(allowed.code, 0);
  EXPECT_EQ(world.hook(bash_call("rm -rf x")).code, 2);
}

// The hook's first event after an upgrade, over state that the older release wrote as the
// user under umask 002 (files 0664, directories 0775): the counts carry on, and so do the
// hold, the grant and the profile.
TEST(PrivateState, StateOfAnOlderReleaseCarriesOnAfterAnUpgrade) {
  World world;
  write_user_config(world, std::string(kGuard) + "profiles:\n  plain: {}\n");
  world.become(ordinary_account());
  world.identity.umask = 002;
  const std::string s1 = world.state + "/s1";
  const std::string prompt = R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})";
  ASSERT_EQ(world.hook(prompt).code, 0);
  ASSERT_EQ(world.hook(prompt).code, 0);
  ASSERT_EQ(world.run({"remind", "finish", "--at", "stop", "--session", "s1"}).code, 0);
  ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
  ASSERT_EQ(world.run_at_terminal({"profile", "set", "plain", "--session", "s1"}).code, 0);
  for (const auto& entry : fs::recursive_directory_iterator(world.state)) {
    ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0775 : 0664), 0) << entry.path();
  }
  ASSERT_EQ(::chmod(s1.c_str(), 0775), 0);

  RunResult third = world.hook(prompt);
  EXPECT_EQ(third.err, "");
  EXPECT_EQ(third.code, 0);
  EXPECT_NE(world.run({"status", "--session", "s1"}).out.find("\"prompts\":3,"), std::string::npos)
      << "the third prompt counts as the third";
  EXPECT_EQ(world.run({"profile", "show", "--session", "s1"}).out, "plain\n");
  RunResult allowed = world.hook(bash_call("rm -rf x"));
  EXPECT_EQ(allowed.err, kAllowedOnce);
  EXPECT_EQ(allowed.code, 0);
  RunResult stop = world.hook(kStop);
  EXPECT_EQ(stop.code, 2) << "the hold stays";
  EXPECT_EQ(mode_of(s1), 0700u);
}

// Gives `path` and everything below it to root, open to read as an older release left it.
void give_tree_to_root(const std::string& path) {
  std::vector<std::string> paths = {path};
  for (const auto& entry : fs::recursive_directory_iterator(path)) paths.push_back(entry.path().string());
  for (const std::string& each : paths) {
    ASSERT_EQ(::lchown(each.c_str(), 0, 0), 0) << each;
    if (fs::is_directory(fs::symlink_status(each))) ASSERT_EQ(::chmod(each.c_str(), 0755), 0) << each;
  }
}

// A session directory that root made (an elevated run of the hook) in the user's own state:
// the warning names the command that gives back the highest of vesk's directories root
// made, and once it is run as printed the session's state is used again.
TEST(PrivateState, SessionDirectoryRootMadeNamesItsFix) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to make the directory";
  for (bool at_default : {false, true}) {
    SCOPED_TRACE(at_default ? "default state directory, all of vesk's own made by root" : "VESK_STATE_DIR");
    World world;
    if (at_default) world.env["VESK_STATE_DIR"] = std::nullopt;
    write_user_config(world, kGuard);
    world.become(ordinary_account());
    ASSERT_EQ(world.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})").code, 0);
    const std::string s1 = (at_default ? default_root(world) : world.state) + "/s1";
    const std::string taken = at_default ? world.home + "/.local/state/vesk" : s1;
    give_tree_to_root(taken);

    const std::string fix = "sudo chown -R " + std::to_string(ordinary_account().uid) + " " + taken;
    RunResult warned = world.hook(kStop);
    EXPECT_EQ(warned.err, "vesk: " + s1 + " belongs to root (uid 0), not to this account (`" + fix +
                              "` gives it back to this account), so vesk does not use this session's state there: "
                              "no grant or hold in it counts, and guards still refuse. Passing through.\n");
    EXPECT_EQ(warned.code, 0);

    // Run as printed (the tests are root already, so without `sudo`).
    RunResult ran = run_process({"/bin/sh", "-c", fix.substr(5)}, world.environment(), world.work, "");
    ASSERT_EQ(ran.code, 0) << ran.err;
    ASSERT_EQ(world.run({"remind", "finish", "--at", "stop", "--session", "s1"}).code, 0);
    RunResult held = world.hook(kStop);
    EXPECT_EQ(held.err,
              "vesk: held by `hold`. Clear it with `vesk remind --clear --id hold` once it is true.\n\nfinish\n");
    EXPECT_EQ(held.code, 2);
    EXPECT_NE(world.run({"status", "--session", "s1"}).out.find("\"prompts\":1,"), std::string::npos)
        << "the count made before carries on";
    EXPECT_EQ(mode_of(s1), 0700u);
  }
}

// An empty HOME names no directory: no state root, and nothing written into the work
// tree. An empty XDG_STATE_HOME leaves the state under HOME.
TEST(PrivateState, EmptyBaseCountsAsUnset) {
  const std::string prompt = R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})";
  {
    SCOPED_TRACE("empty HOME");
    GitWorld world;
    world.env["VESK_STATE_DIR"] = std::nullopt;
    world.env["XDG_STATE_HOME"] = std::nullopt;
    world.env["HOME"] = "";
    world.become(ordinary_account());
    RunResult r = world.hook(prompt);
    EXPECT_EQ(r.err,
              "vesk: no HOME, so the user config could not be read. Any guard declared there is not active.\n"
              "vesk: no state directory. Set VESK_STATE_DIR or HOME. Passing through.\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(world.exists(".local"));
    EXPECT_EQ(world.git({"status", "--porcelain", "--ignored"}).out, "");
  }
  {
    SCOPED_TRACE("empty XDG_STATE_HOME");
    GitWorld world;
    world.env["VESK_STATE_DIR"] = std::nullopt;
    world.env["XDG_STATE_HOME"] = "";
    world.become(ordinary_account());
    RunResult r = world.hook(prompt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(world.exists("vesk"));
    EXPECT_TRUE(world.exists(default_root(world) + "/s1/ledger.jsonl"));
    EXPECT_EQ(world.git({"status", "--porcelain", "--ignored"}).out, "");
  }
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
