// One-time grants on calls that more than one guard refuses: a grant waives only its
// own guard's refusal, is spent only by a call that goes through, and admits one call
// however many race for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "guard_payloads.h"
#include "harness.h"

namespace vesk::test {
namespace {

const char* const kTwoGuards = R"(guards:
  - name: no-force-push
    tool: Bash
    matches: 'git\s+push\b.*--force'
    message: Push without --force.
  - name: no-rm-rf
    tool: Bash
    matches: 'rm\s+-rf'
    message: Use trash instead.
)";

const std::string kBoth = "git push --force origin main && rm -rf build";

std::string refusal(const std::string& guard, const std::string& message) {
  return "vesk: refused by the guard `" + guard + "`.\n\n" + message + allow_hint(guard);
}

std::string allowed(const std::string& guard) {
  return "vesk: the guard `" + guard + "` would have refused this call. Allowed once by the user.\n";
}

// The names in the session's grant directory, claimed or not, sorted.
std::set<std::string> grant_files(const World& world, const std::string& session = "s1") {
  std::set<std::string> names;
  const std::string dir = world.state + "/" + session + "/allow";
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

void allow(const World& world, const std::string& guard) {
  RunResult r = world.run({"allow", guard, "--session", "s1"});
  ASSERT_EQ(r.code, 0) << r.err;
}

// The user approves the first refusal, and the retried call is refused by the other
// guard; once both are approved the call passes, once.
TEST(GrantsOfSeveralGuards, EachRefusingGuardNeedsItsOwnGrant) {
  World world;
  write_user_config(world, kTwoGuards);
  RunResult r = world.hook(bash_call(kBoth));
  EXPECT_EQ(r.err, refusal("no-force-push", "Push without --force."));
  EXPECT_EQ(r.code, 2);

  allow(world, "no-force-push");
  r = world.hook(bash_call(kBoth));
  EXPECT_EQ(r.err, refusal("no-rm-rf", "Use trash instead."));
  EXPECT_EQ(r.code, 2);
  // Refused: the grant stays, as it was written.
  EXPECT_EQ(grant_files(world), (std::set<std::string>{"no-force-push"}));

  allow(world, "no-rm-rf");
  r = world.hook(bash_call(kBoth));
  EXPECT_EQ(r.err, allowed("no-force-push") + allowed("no-rm-rf"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(grant_files(world), std::set<std::string>{});

  r = world.hook(bash_call(kBoth));
  EXPECT_EQ(r.err, refusal("no-force-push", "Push without --force."));
  EXPECT_EQ(r.code, 2);
}

// What a grant held for one guard does to calls the guards see differently.
TEST(GrantsOfSeveralGuards, OneGrantOnDifferentCalls) {
  struct Case {
    const char* name;
    std::vector<std::string> grants;
    std::string command;
    std::string err;
    int code;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"only the granted guard refuses", {"no-force-push"}, "git push --force", allowed("no-force-push"), 0, {}},
      {"the other guard refuses too: the grant is kept", {"no-force-push"}, kBoth,
       refusal("no-rm-rf", "Use trash instead."), 2, {"no-force-push"}},
      {"the other guard alone refuses", {"no-force-push"}, "rm -rf build",
       refusal("no-rm-rf", "Use trash instead."), 2, {"no-force-push"}},
      {"no guard refuses: the grant is kept", {"no-rm-rf"}, "ls", "", 0, {"no-rm-rf"}},
      {"the later guard is granted, the first is not", {"no-rm-rf"}, kBoth,
       refusal("no-force-push", "Push without --force."), 2, {"no-rm-rf"}},
      {"both granted, only one refuses: one grant spent", {"no-force-push", "no-rm-rf"}, "rm -rf build",
       allowed("no-rm-rf"), 0, {"no-force-push"}},
      // The built-in guard comes first and no grant waives it; the others keep theirs.
      {"the built-in guard refuses too", {"no-force-push", "no-rm-rf"}, "vesk allow no-rm-rf && " + kBoth,
       "vesk: refused by the guard `vesk-privileged`.\n\n`vesk trust` and `vesk allow` grant rights an agent may not "
       "grant itself. The user runs them, outside the hook: `!vesk allow <guard>` or `!vesk trust` in the harness, "
       "or from any shell.\n",
       2, {"no-force-push", "no-rm-rf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    write_user_config(world, kTwoGuards);
    for (const std::string& guard : c.grants) allow(world, guard);
    RunResult r = world.hook(bash_call(c.command));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(grant_files(world), c.left);
  }
}

// A profile's guards test the call after the configuration's, and the same grants apply.
TEST(GrantsOfSeveralGuards, ProfileGuardsStillTestAGrantedCall) {
  World world;
  write_user_config(world, kStrictProfileGuards);
  allow(world, "no-rm");
  // The profile's own guard refuses what the granted base guard let by; the grant stays.
  RunResult r = world.hook(bash_call("rm x && git push"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `no-push`.\n\nNot in strict mode.\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(grant_files(world), (std::set<std::string>{"no-rm"}));

  // A profile guard of a base guard's name is waived by that guard's grant: `allow`
  // cannot tell them apart. One grant, one pass, one note.
  r = world.hook(bash_call("rm x && shred y"));
  EXPECT_EQ(r.err, allowed("no-rm"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(grant_files(world), std::set<std::string>{});
  r = world.hook(bash_call("shred y"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `no-rm`.\n\nNot in strict mode either." + allow_hint("no-rm"));
  EXPECT_EQ(r.code, 2);
}

// Runs the payloads at once, each in a process of its own: `vesk hook`, or in the
// namespaced places, `vesk hook` in a PID namespace of its own.
std::vector<RunResult> race_hooks(const World& world, const std::vector<std::string>& payloads,
                                  const std::set<std::size_t>& namespaced = {}) {
  std::vector<RunResult> results(payloads.size());
  const std::vector<std::string> env = world.environment();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    std::vector<std::string> argv{vesk_binary(), "hook"};
    if (namespaced.contains(i)) argv = in_pid_namespace(argv);
    threads.emplace_back([&, i, argv] { results[i] = run_process(argv, env, world.work, payloads[i]); });
  }
  for (auto& thread : threads) thread.join();
  return results;
}

// A call both guards refuse, refused by one of them.
void expect_refused_by_either(const RunResult& r) {
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err == refusal("no-force-push", "Push without --force.") ||
              r.err == refusal("no-rm-rf", "Use trash instead."))
      << r.err;
}

// A call that only the force-push guard refuses: whether it passed on the grant (with
// the note), else it was refused by that guard.
bool passed_on_the_force_push_grant(const RunResult& r) {
  if (r.code == 0) {
    EXPECT_EQ(r.err, allowed("no-force-push"));
    return true;
  }
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, refusal("no-force-push", "Push without --force."));
  return false;
}

// Calls that both guards refuse, both granted: one passes, spending both grants, and
// every other is refused by one of the two.
TEST(GrantsOfSeveralGuards, RacingCallsSpendBothGrantsOnce) {
  World world;
  write_user_config(world, kTwoGuards);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    allow(world, "no-force-push");
    allow(world, "no-rm-rf");
    auto results = race_hooks(world, std::vector<std::string>(8, bash_call(kBoth)));
    int passed = 0;
    for (const RunResult& r : results) {
      if (r.code == 0) {
        ++passed;
        EXPECT_EQ(r.err, allowed("no-force-push") + allowed("no-rm-rf"));
      } else {
        expect_refused_by_either(r);
      }
    }
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(grant_files(world), std::set<std::string>{});
  }
}

// One grant, raced for by calls it alone would let through and by calls the other guard
// refuses as well: those are all refused, and the grant admits one call at most; one that
// admitted none is still there.
TEST(GrantsOfSeveralGuards, RacingCallsOfOneGrantAdmitOneCall) {
  World world;
  write_user_config(world, kTwoGuards);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    allow(world, "no-force-push");
    std::vector<std::string> payloads;
    for (int i = 0; i < 4; ++i) {
      payloads.push_back(bash_call("git push --force"));
      payloads.push_back(bash_call(kBoth));
    }
    auto results = race_hooks(world, payloads);
    int passed = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const RunResult& r = results[i];
      if (i % 2 == 1) {
        expect_refused_by_either(r);
      } else {
        passed += passed_on_the_force_push_grant(r);
      }
    }
    EXPECT_LE(passed, 1);
    const std::set<std::string> left = grant_files(world);
    EXPECT_EQ(left, passed == 1 ? std::set<std::string>{} : std::set<std::string>{"no-force-push"});
    // Whatever the race left, a grant on disk admits the next call it alone refuses.
    if (left.empty()) allow(world, "no-force-push");
    RunResult next = world.hook(bash_call("git push --force"));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(grant_files(world), std::set<std::string>{});
  }
}

// The granted guard first, then guards that refuse nothing here: testing them keeps a
// call's claim held for a while, so that the racing calls meet it.
std::string granted_guard_then_others() {
  std::string yaml = "guards:\n  - name: no-force-push\n    tool: Bash\n    matches: 'git\\s+push\\b.*--force'\n"
                     "    message: Push without --force.\n";
  for (int i = 0; i < 300; ++i) {
    yaml += "  - name: other-" + std::to_string(i) + "\n    tool: Bash\n    matches: '(?:alpha|beta)+gamma" +
            std::to_string(i) + "\\b'\n    message: No.\n";
  }
  return yaml;
}

// Hooks in PID namespaces of their own (containers sharing the home directory) race the
// host's hooks for one grant. Neither side can see the other's process ids, so none may
// take a live call's claim for a killed one's: exactly one call passes, and the grant
// is gone.
TEST(GrantAcrossPidNamespaces, OneGrantAdmitsOneCall) {
  if (auto reason = pid_namespace_unavailable()) GTEST_SKIP() << *reason;
  World world;
  write_user_config(world, granted_guard_then_others());
  for (int round = 0; round < static_cast<int>(stress_count(6)); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    allow(world, "no-force-push");
    const std::set<std::size_t> namespaced{1, 3, 5, 7};
    auto results = race_hooks(world, std::vector<std::string>(8, bash_call("git push --force")), namespaced);
    int passed = 0;
    for (const RunResult& r : results) passed += passed_on_the_force_push_grant(r);
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(grant_files(world), std::set<std::string>{});
  }
}

// A hook in one PID namespace holds the grant's claim, under an id that no process in
// the other has: a hook here while the holder runs in a namespace of its own, and the
// other way round. While the holder lives, the other side's calls leave its claim alone
// and are refused; once it is killed, the next call takes the claim over and passes,
// once.
TEST(GrantAcrossPidNamespaces, ALiveHoldersClaimIsNotTakenOver) {
  if (auto reason = pid_namespace_unavailable()) GTEST_SKIP() << *reason;
  for (bool holder_namespaced : {true, false}) {
    SCOPED_TRACE(holder_namespaced ? "the holder in a namespace of its own" : "the caller in a namespace of its own");
    World world;
    write_user_config(world, kTwoGuards);
    allow(world, "no-force-push");
    // The holder's id as it reads from the caller's side: no process there has it.
    const pid_t holder_id = holder_namespaced ? ended_process_id() : ::getpid();
    const std::string claimed = ".no-force-push.claimed-" + std::to_string(holder_id);
    const std::string dir = world.state + "/s1/allow/";
    std::filesystem::rename(dir + "no-force-push", dir + claimed);
    LockHolder holder(dir + claimed, holder_namespaced);
    ASSERT_TRUE(holder.holds());

    std::vector<std::string> argv{vesk_binary(), "hook"};
    if (!holder_namespaced) argv = in_pid_namespace(argv);
    auto call = [&] { return run_process(argv, world.environment(), world.work, bash_call("git push --force")); };
    RunResult r = call();
    EXPECT_EQ(r.err, refusal("no-force-push", "Push without --force."));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(grant_files(world), std::set<std::string>{claimed});

    holder.end();  // killed before it spent the grant
    r = call();
    EXPECT_EQ(r.err, allowed("no-force-push"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(grant_files(world), std::set<std::string>{});
    r = call();
    EXPECT_EQ(r.code, 2);
  }
}

}  // namespace
}  // namespace vesk::test
