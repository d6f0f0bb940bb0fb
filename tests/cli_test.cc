// The entry and the dispatcher: exact texts and exit codes.
#include <gtest/gtest.h>

#include "harness.h"
#include "run_case.h"

namespace vesk::test {
namespace {

// Printed on standard error with exit code 1 when vesk gets no arguments at all, as the first case
// below expects; it lists the commands in the same order as kAvailable.
const char* kUsage =
    "vesk: usage: vesk <hook|githook|remind|allow|status|init|check|doctor|trust|profile|run|log|docs|prime|ci|reviews>\n";
// Follows "unknown command `X` " for any first argument that does not match a command exactly. The
// cases show that matching checks case ("Hook", "--Help"), rejects a prefix ("hoo") and a trailing
// space ("hook "), and rejects the empty string.
const char* kAvailable =
    "(available: hook, githook, remind, allow, status, init, check, doctor, trust, profile, run, log, docs, prime, ci, reviews)\n";

const char* kHelp =
    "vesk \u2014 a context-lifecycle handler for coding agents\n"
    "\n"
    "Usage: vesk <command> [options]\n"
    "\n"
    "Commands:\n"
    "  hook             Handle one hook event from stdin (the harness calls this)\n"
    "  remind <text>    Schedule a one-shot reminder N tool calls ahead\n"
    "                   (--at stop holds the stop; --times N lets go after N)\n"
    "  status           Show counters, pending entries, and one-shots\n"
    "  init [--host H]  Register the agent hooks in the host's settings file\n"
    "  init --git       Write the git hook scripts declared in the config\n"
    "  init --github    Generate the workflows declared in the config\n"
    "  githook <name>   Run one git hook (the installed scripts call this)\n"
    "  check            Validate .vesk/vesk.yml\n"
    "                   (--handlers checks the user config;\n"
    "                    --github reports a workflow that drifted)\n"
    "  trust            Allow handlers in this directory (the hook refuses\n"
    "                   it from an agent; run it from your shell)\n"
    "  allow <guard>    Let the next call that guard would refuse through,\n"
    "                   once (the hook refuses it from an agent)\n"
    "  doctor           Show what is live in this clone\n"
    "  profile          Show, list, or set the active profile\n"
    "  run <agent>      Dispatch a hook agent through its runner and map its\n"
    "                   verdict to an exit code (0 admits, 2 refuses)\n"
    "  log              Show the injection audit trail for a session\n"
    "  docs [page]      Print the bundled documentation\n"
    "  ci [--hook H]    Run the declared git gates against HEAD, as CI does\n"
    "  reviews          Print the reviews a change must pass, one to a line\n"
    "  reviews check    Refuse a push whose tips name no review (reads stdin)\n"
    "  prime            Print what vesk is and how to use it, for an agent's context\n"
    "\n"
    "Options:\n"
    "  -h, --help       Print this help\n"
    "  -V, --version    Print the version\n"
    "\n"
    "A hook exits 0 or 1, so a vesk fault never blocks a session. A guard\n"
    "refuses a tool call with 2, a hold refuses a stop with 2, run refuses\n"
    "with 2, and githook returns the failing command's own code.\n";

// Printed for prime whatever follows it, as the "prime more" case shows.
const char* kPrime =
    "# vesk\n"
    "a context-lifecycle handler for coding agents\n"
    "From the host's hooks, vesk runs guards on tool calls, injects sections and reminders at session "
    "start and on a cadence, and can hold the stop until a reminder clears. Each injected entry opens "
    "with a tag, vesk:<name> in square brackets. A refused tool call names its guard. Repo config is "
    ".vesk/vesk.yml; user config is $HOME/.config/vesk/vesk.yml.\n"
    "Commands:\n"
    "  vesk doctor\n"
    "  vesk status\n"
    "  vesk remind <text> (--after <n> | --at stop) [--id <id>]\n"
    "  vesk remind --clear --id <id>\n"
    "  vesk check\n"
    "More: vesk --help; vesk docs\n";

TEST(Dispatch, FixedTextsAndExitCodes) {
  // Each case names only the fields it checks, and expect_run compares the run against them; the
  // version cases pin the exact version string, so it must change with each release.
  const RunCase cases[] = {
      {.err = kUsage, .code = 1},
      {.args = {"help"}, .out = kHelp},
      {.args = {"-h"}, .out = kHelp},
      {.args = {"--help", "extra"}, .out = kHelp},
      {.args = {"version"}, .out = "vesk 0.1.3\n"},
      {.args = {"-V"}, .out = "vesk 0.1.3\n"},
      {.args = {"--version", "x"}, .out = "vesk 0.1.3\n"},
      {.args = {"prime"}, .out = kPrime},
      {.args = {"prime", "more"}, .out = kPrime},
      {.args = {"Hook"}, .err = std::string("vesk: unknown command `Hook` ") + kAvailable, .code = 1},
      {.args = {""}, .err = std::string("vesk: unknown command `` ") + kAvailable, .code = 1},
      {.args = {"hoo"}, .err = std::string("vesk: unknown command `hoo` ") + kAvailable, .code = 1},
      {.args = {"hook "}, .err = std::string("vesk: unknown command `hook ` ") + kAvailable, .code = 1},
      {.args = {"--Help"}, .err = std::string("vesk: unknown command `--Help` ") + kAvailable, .code = 1},
  };
  // One World serves all cases, which run in order.
  World world;
  for (const RunCase& c : cases) expect_run(world, c);
}

// Counts newline characters in what the binary prints, not in kHelp. kHelp has 38 lines, each
// ending in a newline, so a line added to or dropped from the help text without updating this
// number fails here.
TEST(Dispatch, HelpHasThirtyEightLines) {
  World world;
  RunResult r = world.run({"help"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 38);
}

TEST(Dispatch, ArgumentThatIsNotUtf8IsRefused) {
  World world;
  // "remind" is argument 1 and the two bytes are argument 2, which is the number the message
  // reports; neither byte can start a UTF-8 sequence.
  RunResult r = world.run({"remind", "\xff\xfe"});
  // Nothing reaches standard output, so remind does not run on the bad argument.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: argument 2 is not valid UTF-8; vesk takes every argument as UTF-8 text.\n");
  EXPECT_EQ(r.code, 1);
}

}  // namespace
}  // namespace vesk::test
