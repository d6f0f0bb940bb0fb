// Hook processes killed with SIGKILL at random moments of a busy session: afterwards
// every state file still reads (a JSONL file may end in one partial line), nothing is
// counted twice, and counting, arming and delivery go on as before. And what a writer
// killed before its rename leaves behind goes with the next write beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "session_stream.h"

namespace vesk::test {
namespace {

using namespace stream;

// The counted units of the ledger on disk; fails the test on a tool call counted twice.
struct Counts {
  std::set<std::string> ids;
  std::size_t prompts = 0;
};

Counts read_counts(const World& w) {
  Counts counts;
  JsonlLines ledger = read_jsonl(w.read(session_dir(w) + "/ledger.jsonl"));
  for (const Json& line : ledger.values) {
    if (line.value("unit", "") == "prompts") ++counts.prompts;
    if (line.value("unit", "") != "tool_calls") continue;
    std::string id = line.value("id", "");
    EXPECT_TRUE(counts.ids.insert(id).second) << "counted twice: " << id;
  }
  return counts;
}

TEST(Crash, KilledHooksLeaveReadableStateAndCountingGoesOn) {
  World world;
  plant_world(world);
  const std::vector<Event> events = make_stream(7);
  ASSERT_EQ(world.hook(claude_payload("SessionStart")).code, 0);

  // Half of the processes get a SIGKILL after 0.2 to 40 ms: before, while and after
  // they take the ledger lock, append, write markers and consume one-shots.
  SeededRandom random(99);
  std::vector<std::string> deadlines(events.size());  // seconds for `timeout`; empty: never killed
  for (auto& deadline : deadlines) {
    if (random.below(2) != 0) continue;
    // Tenths of a millisecond, spread over each order of magnitude of a hook's run.
    const std::size_t ranges[][2] = {{2, 20}, {20, 60}, {60, 150}, {150, 400}};
    const auto& range = ranges[random.below(4)];
    deadline = std::to_string(static_cast<double>(range[0] + random.below(range[1] - range[0])) / 10000.0);
  }
  std::vector<RunResult> results = run_concurrently(world, events, 16, [&](std::size_t i) {
    if (deadlines[i].empty()) return plain_hook(i);
    return std::vector<std::string>{"/usr/bin/timeout", "-s", "KILL", deadlines[i], vesk_binary(), "hook"};
  });
  std::size_t killed = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    if (r.code == 137 && !deadlines[i].empty()) {
      ++killed;
      continue;
    }
    EXPECT_TRUE(r.code == 0 || r.code == 2) << "event " << i << " exit " << r.code << "\n" << r.err;
  }
  EXPECT_GT(killed, stress_count(50)) << "too few processes were killed to test anything";

  EXPECT_EQ(state_file_problems(world, Leftovers::OfKillsAndPartialLines), std::vector<std::string>{});
  Counts before = read_counts(world);
  std::set<std::string> sent;
  for (const Event& e : events) {
    if (e.kind == Kind::ToolCall) sent.insert(e.tool_use_id);
  }
  for (const auto& id : before.ids) EXPECT_TRUE(sent.contains(id)) << id;

  // Counting goes on: new calls count once each, old ones stay duplicates, prompts
  // count, and the tool-call reminder that crosses is delivered at a prompt.
  for (int i = 0; i < 30; ++i) {
    std::string id = "after_" + std::to_string(i);
    for (bool failure : {false, true}) {
      RunResult r = world.hook(tool_call_event(id, failure).payload);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, "");
    }
  }
  int reposted = 0;
  for (const auto& id : before.ids) {
    if (reposted++ == 5) break;
    EXPECT_EQ(world.hook(tool_call_event(id, false).payload).code, 0);
  }
  std::string delivered;
  for (int i = 0; i < 10; ++i) {
    RunResult r = world.hook(prompt_event().payload);
    EXPECT_EQ(r.code, 0);
    delivered += r.out;
  }
  Counts after = read_counts(world);
  EXPECT_EQ(after.ids.size(), before.ids.size() + 30);
  EXPECT_EQ(after.prompts, before.prompts + 10);
  EXPECT_NE(delivered.find("[vesk:tests] Run the tests."), std::string::npos) << delivered;
  EXPECT_EQ(state_file_problems(world, Leftovers::OfKills), std::vector<std::string>{});
}

// A writer killed between writing its scratch file and renaming it over the real one
// leaves the scratch file, named after its process id: in the session directory, beside
// the trust record, or beside the host's settings (a full copy of them, secrets and
// all, inside the working tree). The next writer there removes it; a scratch file whose
// writer still holds its lock stays, even where the writer runs in another PID
// namespace and its id names no process here.
TEST(Crash, ScratchFilesOfKilledWritersGoWithTheNextWrite) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string dir;  // where the scratch files lie, below the world's root
    std::string prefix;
  };
  const std::string session = std::string("state/") + kSession;
  const Case cases[] = {
      {"init", {"init"}, "work/.claude", "settings.local.json.vesk-tmp."},
      {"remind --at stop", {"remind", "Finish.", "--at", "stop", "--session", kSession}, session, ".vesk-write-"},
      {"remind --after --id", {"remind", "Test.", "--after", "2", "--id", "t", "--session", kSession}, session,
       ".vesk-write-"},
      {"profile set", {"profile", "set", "review", "--session", kSession}, session, ".vesk-write-"},
      {"trust", {"trust"}, "home/.config/vesk", ".vesk-write-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.write(".vesk/vesk.yml", "profiles: {review: {}}\ntransitions: {agent_may_set: [review]}\n");
    world.write(".claude/settings.local.json", "{\"env\": {\"API_TOKEN\": \"secret\"}}\n");
    const std::string dir = world.root + "/" + c.dir;
    const std::string dead = dir + "/" + c.prefix + std::to_string(ended_process_id());
    const std::string live = dir + "/" + c.prefix + std::to_string(::getpid());
    // A writer in a PID namespace of its own: its id names no process here.
    const std::string namespaced = dir + "/" + c.prefix + std::to_string(ended_process_id());
    world.write(dead, "{\"env\": {\"API_TOKEN\": \"secret\"}}\n");
    world.write(live, "being written");
    world.write(namespaced, "being written elsewhere");
    // Writers hold a lock on their scratch file while they write.
    LockHolder live_writer(live, false);
    ASSERT_TRUE(live_writer.holds());
    std::optional<LockHolder> namespaced_writer;
    if (!pid_namespace_unavailable()) {
      namespaced_writer.emplace(namespaced, true);
      ASSERT_TRUE(namespaced_writer->holds());
    }
    // Names that only look alike are someone else's.
    const std::string alike[] = {dir + "/" + c.prefix + "0123", dir + "/" + c.prefix + "12ab",
                                 dir + "/" + c.prefix, dir + "/x" + c.prefix + "1"};
    for (const std::string& path : alike) world.write(path, "kept");

    RunResult r = world.run(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(world.exists(dead));
    EXPECT_EQ(world.read(live), "being written");
    // Without a PID namespace (an account that may not make one) nothing writes under
    // that name: it is one more name a killed writer left, and goes with the others.
    if (namespaced_writer) {
      EXPECT_EQ(world.read(namespaced), "being written elsewhere");
    } else {
      EXPECT_FALSE(world.exists(namespaced)) << *pid_namespace_unavailable();
    }
    // A writer that ended leaves a name the next write takes away, whatever id it bears
    // (a hold written anew is such a write in the session's directory).
    if (c.dir != session) continue;
    live_writer.end();
    if (namespaced_writer) namespaced_writer->end();
    EXPECT_EQ(world.run({"remind", "Again.", "--at", "stop", "--id", "again", "--session", kSession}).code, 0);
    EXPECT_FALSE(world.exists(live));
    EXPECT_FALSE(world.exists(namespaced));
    for (const std::string& path : alike) EXPECT_TRUE(world.exists(path)) << path;
  }
}

}  // namespace
}  // namespace vesk::test
