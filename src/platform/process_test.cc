#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/test_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

ChildSpec shell(const std::string& script) {
  ChildSpec launch;
  launch.argv = {"/bin/sh", "-c", script};
  launch.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  return launch;
}

// Everything the child writes on its standard output, to the end.
CapturedOutput run_to_end(Child& child) {
  CapturedOutput out;
  const auto deadline = Clock::now() + 5s;
  while (true) {
    auto read = child.read_output_until(out.bytes, deadline);
    EXPECT_TRUE(read.has_value()) << read.error();
    if (!read || *read == 0) return out;
  }
}

DeadlineRequest within(ChildSpec launch, Clock::duration read_time, std::size_t cap = 65536) {
  DeadlineRequest request;
  request.launch = std::move(launch);
  request.output_cap = cap;
  request.read_time = read_time;
  return request;
}

// Alive and not a zombie waiting for its new parent to reap it.
bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

TEST(Child, ReadsOutputAndExitCode) {
  auto child = Child::start(shell("printf 'hello'; exit 3"));
  ASSERT_TRUE(child.has_value()) << child.error();
  CapturedOutput out = run_to_end(*child);
  EXPECT_EQ(out.bytes, "hello");
  EXPECT_FALSE(out.capped);
  WaitResult waited = child->wait_until(Clock::now() + 5s);
  ASSERT_EQ(waited.end, WaitEnd::Exited);
  EXPECT_EQ(waited.status.code, 3);
}

TEST(Child, EnvironmentIsOnlyWhatWasGiven) {
  ::setenv("VESK_PROCESS_TEST_SECRET", "leak", 1);
  ChildSpec launch = shell("env | sort");
  launch.environment = std::vector<std::string>{"A=1", "B=two words"};
  auto child = Child::start(launch);
  ASSERT_TRUE(child.has_value()) << child.error();
  // sh adds PWD and SHLVL of its own; nothing of this process's environment appears.
  std::string out = run_to_end(*child).bytes;
  EXPECT_NE(out.find("A=1\nB=two words\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("VESK_PROCESS_TEST_SECRET"), std::string::npos) << out;
  ::unsetenv("VESK_PROCESS_TEST_SECRET");
}

TEST(RunUnderDeadline, CapCutsOutputExactly) {
  for (std::size_t size : {100000u, 65536u}) {
    SCOPED_TRACE(size);
    auto run = run_under_deadline(within(shell("head -c " + std::to_string(size) + " /dev/zero"), 5s));
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->output.bytes.size(), 65536u);
    EXPECT_TRUE(run->output.capped);
  }
}

TEST(Child, FeedsInputAndClosesIt) {
  ChildSpec launch = shell("wc -c");
  launch.input = ChildStream::Pipe;
  auto child = Child::start(launch);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->feed_input(std::string(300000, 'x')).has_value());
  CapturedOutput out = run_to_end(*child);
  EXPECT_EQ(out.bytes.find_first_not_of(' '), out.bytes.find("300000"));
}

TEST(Child, StartFailuresAreErrors) {
  test::TestDir dir;
  ChildSpec missing = shell("");
  missing.argv = {dir.path("missing/program")};
  auto a = Child::start(missing);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "No such file or directory");

  ChildSpec nul = shell(std::string("echo a\0b", 8));
  auto b = Child::start(nul);
  ASSERT_FALSE(b.has_value());

  ChildSpec bad_dir = shell("true");
  bad_dir.working_directory = dir.path("missing/dir");
  EXPECT_FALSE(Child::start(bad_dir).has_value());

  ChildSpec empty;
  EXPECT_FALSE(Child::start(empty).has_value());
}

TEST(Child, SearchesTheChildsOwnPath) {
  ChildSpec launch = shell("");
  launch.argv = {"printenv", "PATH"};
  launch.search_path = true;
  launch.environment = std::vector<std::string>{"PATH=:relative-missing:/usr/bin:/bin"};
  auto child = Child::start(launch);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(run_to_end(*child).bytes, ":relative-missing:/usr/bin:/bin\n");

  test::TestDir dir;
  launch.environment = std::vector<std::string>{"PATH=" + dir.path("missing")};
  auto missing = Child::start(launch);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  launch.search_path = false;
  launch.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  EXPECT_FALSE(Child::start(launch).has_value());
}

TEST(Child, RunsInTheGivenDirectory) {
  ChildSpec launch = shell("pwd");
  launch.working_directory = "/";
  auto child = Child::start(launch);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(run_to_end(*child).bytes, "/\n");
}

TEST(RunUnderDeadline, GivesUpAtTheReadDeadline) {
  auto begin = Clock::now();
  auto run = run_under_deadline(within(shell("echo partial; sleep 30"), 100ms));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_GE(Clock::now() - begin, 100ms);
  EXPECT_LT(Clock::now() - begin, 1s);
  EXPECT_EQ(run->end, DeadlineEnd::KilledReading);
  EXPECT_EQ(run->output.bytes, "");
}

TEST(RunUnderDeadline, KillReachesTheWholeGroup) {
  // The grandchild holds the pipe open; killing the group lets the reader end. Its pid
  // goes through a file so that the kill never races the shell's start on a busy machine.
  char dir_template[] = "/tmp/vesk-group-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string pid_file = std::string(dir_template) + "/pid";
  auto run = run_under_deadline(within(
      shell("sleep 30 & echo $! > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file + "; wait"), 1s));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->end, DeadlineEnd::KilledReading);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  auto until = Clock::now() + 2s;
  while (process_alive(grandchild) && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(process_alive(grandchild));
  std::remove(pid_file.c_str());
  ::rmdir(dir_template);
}

TEST(Child, WaitUntilReportsTheDeadline) {
  auto child = Child::start(shell("exec 1>&-; sleep 30"));
  ASSERT_TRUE(child.has_value()) << child.error();
  auto begin = Clock::now();
  WaitResult waited = child->wait_until(begin + 50ms);
  EXPECT_EQ(waited.end, WaitEnd::DeadlinePassed);
  EXPECT_GE(Clock::now() - begin, 50ms);
  EXPECT_LT(Clock::now() - begin, 1s);
}

TEST(Child, SignalDeathIsReported) {
  auto child = Child::start(shell("kill -TERM $$"));
  ASSERT_TRUE(child.has_value()) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->code.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(RunUnderDeadline, ChildGetsTheDefaultBrokenPipeSignal) {
  // A writer into a pipe nobody reads must die, even though this process ignores SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  auto run = run_under_deadline(within(shell("while :; do echo y; done"), 5s, 100));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->end, DeadlineEnd::Finished);
  EXPECT_TRUE(run->output.capped);
  EXPECT_TRUE(run->closed_at_cap);
  ASSERT_TRUE(run->status.has_value());
  EXPECT_EQ(run->status->signal, SIGPIPE);
}

TEST(Child, ReadsErrorsWithoutBlocking) {
  // The grandchild keeps stderr open, so a blocking read would never return.
  ChildSpec launch = shell("printf 'first part of the error' >&2; sleep 30 >/dev/null & echo $!");
  launch.errors_kept = 10;
  auto child = Child::start(launch);
  ASSERT_TRUE(child.has_value()) << child.error();
  CapturedOutput out = run_to_end(*child);
  ASSERT_TRUE(child->wait().has_value());
  auto begin = Clock::now();
  EXPECT_EQ(child->errors_so_far(), "first part");
  EXPECT_EQ(child->errors_so_far(), "first part");
  EXPECT_LT(Clock::now() - begin, 1s);
  pid_t grandchild = std::atoi(out.bytes.c_str());
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
}

// A child saying more on standard error than a pipe holds is never held up by it:
// while its output is read, and while a conversation waits on it. The start is kept.
TEST(Child, DrainsErrorsWhileItRuns) {
  const std::string flood = "head -c 200000 /dev/zero | tr '\\0' e >&2";
  {
    ChildSpec launch = shell("printf 'said ' >&2; " + flood + "; echo done; exit 3");
    launch.errors_kept = 8;
    auto child = Child::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(run_to_end(*child).bytes, "done\n");
    WaitResult waited = child->wait_until(Clock::now() + 5s);
    ASSERT_EQ(waited.end, WaitEnd::Exited);
    EXPECT_EQ(waited.status.code, 3);
    EXPECT_EQ(child->errors_so_far(), "said eee");
  }
  {
    ChildSpec launch = shell("read question; " + flood + "; echo \"answer to $question\"; read never");
    launch.input = ChildStream::Pipe;
    launch.errors_kept = 4;
    auto child = Child::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto deadline = Clock::now() + 5s;
    ASSERT_TRUE(child->write_input_until("this\n", deadline).has_value());
    std::string answer;
    while (!answer.ends_with('\n')) {
      auto read = child->read_output_until(answer, deadline);
      ASSERT_TRUE(read.has_value()) << read.error();
      ASSERT_GT(*read, 0u);
    }
    EXPECT_EQ(answer, "answer to this\n");
    EXPECT_EQ(child->errors_so_far(), "eeee");
    child->kill_and_reap();
  }
}

TEST(Child, AbandonedChildIsKilledByItsOwner) {
  pid_t pid = -1;
  {
    auto child = Child::start(shell("sleep 30"));
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
  }
  EXPECT_FALSE(process_alive(pid));
}

// A child that has exited is judged then, even while something it started holds its
// output open: what it wrote is kept, and what it left in its group is killed.
TEST(RunUnderDeadline, ExitedChildIsNotHeldByItsPipe) {
  test::TestDir dir;
  const std::string pid_file = dir.path("pid");
  DeadlineRequest request;
  request.launch = shell("sleep 30 & echo $! > " + pid_file + "; echo status; exit 5");
  request.output_cap = 65536;
  request.read_time = 20s;
  auto begin = Clock::now();
  auto run = run_under_deadline(request);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_LT(Clock::now() - begin, 10s);
  EXPECT_EQ(run->end, DeadlineEnd::Finished);
  EXPECT_EQ(run->output.bytes, "status\n");
  EXPECT_FALSE(run->output.capped);
  ASSERT_TRUE(run->status.has_value());
  EXPECT_EQ(run->status->code, 5);
  pid_t left = 0;
  std::ifstream(pid_file) >> left;
  ASSERT_GT(left, 0);
  auto until = Clock::now() + 2s;
  while (process_alive(left) && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(process_alive(left));
}

// Whether the process has ended and waits to be reaped, looking every 5 ms for 2 s.
bool becomes_zombie(pid_t pid) {
  for (auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (::kill(pid, 0) == 0 && !process_alive(pid)) return true;
  }
  return false;
}

// A job left running in the group that never ends and never writes (a warm-up loop, a
// `make &`) costs the grace after the exit, a spell and its longest extension, and not
// the deadline, whether it holds the output or not; it dies with the group. A deadline
// too far off to be a point in time is none, and the grace is the same.
TEST(RunUnderDeadline, ABusyJobLeftBehindCostsTheGraceNotTheDeadline) {
  struct Case {
    const char* name;
    std::string redirect;
    Clock::duration deadline;
  };
  const Case cases[] = {
      {"holding the output", "", 20s},
      {"its output elsewhere", " >/dev/null 2>&1", 20s},
      {"holding the output, without a deadline", "", Clock::duration::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDir dir;
    const std::string pid_file = dir.path("pid");
    auto begin = Clock::now();
    auto run = run_under_deadline(within(
        shell("sh -c 'while :; do :; done'" + c.redirect + " & echo $! > " + pid_file + "; echo done; exit 3"),
        c.deadline));
    auto took = Clock::now() - begin;
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->end, DeadlineEnd::Finished);
    EXPECT_EQ(run->output.bytes, "done\n");
    ASSERT_TRUE(run->status.has_value());
    EXPECT_EQ(run->status->code, 3);
    // 300 ms, with room for a loaded machine.
    EXPECT_LT(took, 300ms + 2s);
    pid_t job = 0;
    std::ifstream(pid_file) >> job;
    ASSERT_GT(job, 0);
    EXPECT_TRUE(becomes_zombie(job) || !process_alive(job));
    if (process_alive(job)) ::kill(job, SIGKILL);
  }
}

// What a child leaves in its group comes to this process; once killed it is reaped, so
// that a long command gathers no zombies. A child that this process started itself is
// left unreaped for its owner.
TEST(RunUnderDeadline, EndedOrphansAreReapedButNoOtherChild) {
  auto other = Child::start(shell("exit 7"));
  ASSERT_TRUE(other.has_value()) << other.error();
  ASSERT_TRUE(becomes_zombie(other->pid()));
  test::TestDir dir;
  const std::string pid_file = dir.path("pid");
  auto first = run_under_deadline(within(shell("sleep 30 & echo $! > " + pid_file + "; echo done"), 20s));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->output.bytes, "done\n");
  pid_t left = 0;
  std::ifstream(pid_file) >> left;
  ASSERT_GT(left, 0);
  // Killed with the group; the next child's end reaps it, if this one's did not yet.
  EXPECT_TRUE(becomes_zombie(left) || ::kill(left, 0) != 0);
  auto second = run_under_deadline(within(shell("true"), 20s));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(::kill(left, 0), 0) << "the killed member of the first group is still a zombie";
  auto status = other->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 7);
}

// How long a group that stays busy holds the answer after its child exits, whatever a
// look at it costs: the spell and the grace (50 + 250 ms), and the last look, at most;
// never past the limit. Time is stepped by hand: each look follows the end of a spell.
TEST(ExitGrace, ABusyGroupHoldsTheAnswerByTheGraceWhateverALookCosts) {
  struct Case {
    const char* name;
    Clock::duration look;
    Clock::duration limit;
    Clock::duration answered;  // at the latest, from the exit
  };
  const Case cases[] = {
      {"looks that cost nothing", 0ms, 10s, 300ms},
      {"looks that cost a few milliseconds", 3ms, 10s, 303ms},
      {"looks at every process of a crowded machine", 60ms, 10s, 360ms},
      {"looks slower than a spell", 120ms, 10s, 420ms},
      {"a limit within the grace", 0ms, 120ms, 120ms},
      {"a limit within the grace, with slow looks", 60ms, 120ms, 180ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point exited{};
    ExitGrace grace(exited, exited + c.limit);
    Clock::time_point now = exited + c.look;  // the first look, made at the exit
    int looks = 1;
    while (now < grace.spell_end() || grace.stretch(now)) {
      now = std::max(now, grace.spell_end()) + c.look;
      ASSERT_LT(++looks, 1000);
    }
    EXPECT_LE(now - exited, c.answered);
  }
}

// A new byte of output starts the spell again, from that byte, within the limit, and the
// grace a busy group has left is not spent by the bytes.
TEST(ExitGrace, ANewByteStartsTheSpellAgain) {
  const Clock::time_point exited{};
  ExitGrace grace(exited, exited + 1s);
  EXPECT_EQ(grace.spell_end(), exited + 50ms);
  grace.output_came(exited + 40ms);
  EXPECT_EQ(grace.spell_end(), exited + 90ms);
  ASSERT_TRUE(grace.stretch(exited + 90ms));
  EXPECT_EQ(grace.spell_end(), exited + 140ms);
  grace.output_came(exited + 980ms);
  EXPECT_EQ(grace.spell_end(), exited + 1s);
  EXPECT_FALSE(grace.stretch(exited + 1s));
}

// A process that left the group goes on writing into the pipe after the child exited:
// the child is still judged at once, with what the pipe held then.
TEST(RunUnderDeadline, AWriterLeftOutsideTheGroupCannotKeepTheReadGoing) {
  test::TestDir dir;
  const std::string pid_file = dir.path("pid");
  DeadlineRequest request;
  request.launch = shell("setsid sh -c 'echo $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file +
                         "; exec yes' & while [ ! -e " + pid_file + " ]; do sleep 0.01; done; exit 4");
  request.output_cap = 65536;
  request.read_past_cap = true;
  request.read_time = 20s;
  auto begin = Clock::now();
  auto run = run_under_deadline(request);
  auto took = Clock::now() - begin;
  pid_t writer = 0;
  std::ifstream(pid_file) >> writer;
  if (writer > 0) ::kill(writer, SIGKILL);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->end, DeadlineEnd::Finished);
  ASSERT_TRUE(run->status.has_value());
  EXPECT_EQ(run->status->code, 4);
  EXPECT_LT(took, 10s);
}

// Read past the cap, a child ends by its own exit, not by a closed pipe; the start of
// its output is kept and marked capped. Without it, the pipe closes at the cap and a
// writer into it fails.
TEST(RunUnderDeadline, ReadingPastTheCap) {
  // 20 writes of 8192 bytes; a write that fails ends the script with 9.
  const std::string script =
      "i=0; while [ $i -lt 20 ]; do head -c 8192 /dev/zero | tr '\\0' x || exit 9; i=$((i+1)); done; exit 3";
  for (auto [read_past_cap, code] : {std::pair{true, 3}, std::pair{false, 9}}) {
    SCOPED_TRACE(read_past_cap);
    DeadlineRequest request;
    request.launch = shell(script);
    request.output_cap = 65536;
    request.read_past_cap = read_past_cap;
    request.read_time = 20s;
    auto run = run_under_deadline(request);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->end, DeadlineEnd::Finished);
    EXPECT_EQ(run->output.bytes, std::string(65536, 'x'));
    EXPECT_TRUE(run->output.capped);
    ASSERT_TRUE(run->status.has_value());
    EXPECT_EQ(run->status->code, code);
  }
}

// A child in its own group leads a session of its own without a terminal, so that the
// terminal can never stop it; one without stays in this process's group.
TEST(Child, OwnGroupIsASessionWithoutATerminal) {
  for (bool own_group : {true, false}) {
    SCOPED_TRACE(own_group);
    // The fields after the name: state, parent, group, session, terminal.
    ChildSpec launch = shell("cut -d ' ' -f 5-7 /proc/$$/stat");
    launch.own_process_group = own_group;
    auto child = Child::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    const std::string pid = std::to_string(child->pid());
    const std::string expected =
        own_group ? pid + " " + pid + " 0\n"
                  : std::to_string(::getpgrp()) + " " + std::to_string(::getsid(0)) + " ";
    EXPECT_TRUE(run_to_end(*child).bytes.starts_with(expected));
  }
}

// A child gets its three standard descriptors and none other of this process's.
TEST(Child, GetsOnlyTheStandardDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 0);
  for (bool own_group : {true, false}) {
    SCOPED_TRACE(own_group);
    ChildSpec launch = shell("");
    launch.argv = {"/bin/ls", "/proc/self/fd"};
    launch.own_process_group = own_group;
    auto child = Child::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(run_to_end(*child).bytes, "0\n1\n2\n3\n");  // ls reads the listing through 3
  }
  ::close(leaked);
}

}  // namespace
}  // namespace vesk
