/*
 * Routes the first command-line word to one entry of a fixed command table and hands the remaining
 * words to that command; help and version are answered here. After a command returns,
 * dispatch_command writes any foreign-entry notes to standard error and then returns the command's
 * code unchanged. An empty or unknown word prints the command names, built from the same table,
 * and fails. The prime text is a template filled with the shared one-line description.
 */
#include "cli/dispatch.h"

#include <string_view>

#include "platform/exit_code.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/private_dirs.h"

namespace vesk {
namespace {

// Fills the `{}` in kPrimeTemplate, so the prime text's second line is this description.
constexpr std::string_view kDescription = "a context-lifecycle handler for coding agents";

constexpr std::string_view kHelpText =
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
    "with 2, and githook returns the failing command's own code.";

// Written as it stands, with its own trailing newline, unlike kHelpText.
constexpr std::string_view kVersionText = "vesk 0.1.3\n";

// format_text replaces the single `{}` with kDescription; the rest is printed verbatim.
constexpr std::string_view kPrimeTemplate =
    "# vesk\n"
    "{}\n"
    "From the host's hooks, vesk runs guards on tool calls, injects sections and reminders at "
    "session start and on a cadence, and can hold the stop until a reminder clears. Each injected "
    "entry opens with a tag, vesk:<name> in square brackets. A refused tool call names its guard. "
    "Repo config is .vesk/vesk.yml; user config is $HOME/.config/vesk/vesk.yml.\n"
    "Commands:\n"
    "  vesk doctor\n"
    "  vesk status\n"
    "  vesk remind <text> (--after <n> | --at stop) [--id <id>]\n"
    "  vesk remind --clear --id <id>\n"
    "  vesk check\n"
    "More: vesk --help; vesk docs\n";

// kHelpText ends without a newline, so one is appended before writing, and the help output ends on
// a line break.
int print_help() {
  std::string text(kHelpText);
  text.push_back('\n');
  write_stdout(text);
  return kExitOk;
}

int print_version() {
  write_stdout(kVersionText);
  return kExitOk;
}

int print_prime_text() {
  write_stdout(format_text(kPrimeTemplate, {kDescription}));
  return kExitOk;
}

// One row of the dispatch table: the word that selects the command and the function that receives
// the words after it.
struct Command {
  std::string_view name;
  int (*run)(const Args& args);
};

// Table order is the order of both printed lists.
constexpr Command kCommands[] = {
    {"hook", run_hook_command},       {"githook", run_githook_command},
    {"remind", run_remind_command},   {"allow", run_allow_command},
    {"status", run_status_command},   {"init", run_init_command},
    {"check", run_check_command},     {"doctor", run_doctor_command},
    {"trust", run_trust_command},     {"profile", run_profile_command},
    {"run", run_agent_command},       {"log", run_log_command},
    {"docs", run_docs_command},       {"prime", [](const Args&) { return print_prime_text(); }},
    {"ci", run_ci_command},           {"reviews", run_reviews_command},
};

// Builds the name list in table order, for example "hook|githook|remind|…|reviews" with "|" as
// separator, or the same names joined by ", " for the unknown-command message.
std::string joined_command_names(std::string_view separator) {
  std::vector<std::string> names;
  for (const auto& command : kCommands) names.emplace_back(command.name);
  return join_text(names, separator);
}

}  // namespace

// Returns kExitFailed on an empty or unknown word, and otherwise whatever the help, version or
// matched command returns.
int dispatch_command(const Args& args) {
  // With no words at all there is no command to pick, so the usage line lists every table name
  // between angle brackets.
  if (args.empty()) {
    print_error(format_text("usage: vesk <{}>", {joined_command_names("|")}));
    return kExitFailed;
  }
  const std::string& word = args[0];
  // The command sees only the words after its own name, so args[0] inside a command is its first
  // option or operand.
  Args rest(args.begin() + 1, args.end());
  // Help and version are matched before the table, so these spellings never reach a command; none
  // of them is a table name.
  if (word == "help" || word == "-h" || word == "--help") return print_help();
  if (word == "version" || word == "-V" || word == "--version") return print_version();
  // The table is scanned in order, and the first entry whose name equals the word exactly runs;
  // matching is case-sensitive and takes no prefixes.
  for (const auto& command : kCommands) {
    if (word != command.name) continue;
    // The code is held until the foreign-entry notes are written, so those notes reach standard
    // error whether the command succeeded or failed.
    const int code = command.run(rest);
    // Entries of another account's that the command met in a session directory.
    for (const auto& note : take_foreign_entry_notes()) write_stderr(note);
    return code;
  }
  // Reached only when no table entry matched; the word is echoed and the names are joined with ",
  // " this time.
  print_error(format_text("unknown command `{}` (available: {})", {word, joined_command_names(", ")}));
  return kExitFailed;
}

// Lets a command print an error and return kExitFailed in a single return statement.
int fail_command(std::string_view message) {
  print_error(message);
  return kExitFailed;
}

}  // namespace vesk
