// `vesk trust`: a person records consent for the working directory.
#include "cli/commands.h"
#include "handler/trust.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Printed for -h, help or --help. It tells a person where the consent is stored and how to revoke
// it by hand.
constexpr std::string_view kTrustHelp =
    "vesk trust\n"
    "\n"
    "Allow handlers in this directory. Consent is per directory:\n"
    "the record holds one path, and another directory needs its own\n"
    "grant. It is recorded in ~/.config/vesk/trusted.\n"
    "\n"
    "To revoke, remove that directory's line from that file.\n"
    "\n"
    "Run this from your shell. The built-in guard in `vesk hook`\n"
    "refuses it from an agent. That raises the cost and makes the\n"
    "grant visible. It is not a sandbox: an agent that can write\n"
    "your home directory can still edit the record.\n";

}  // namespace

int run_trust_command(const Args& args) {
  // Any argument fails except the help words, and only the first one is looked at, so `vesk trust
  // --help x` still prints the help.
  if (!args.empty()) {
    if (args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
      write_stdout(kTrustHelp);
      return kExitOk;
    }
    print_error(format_text("`vesk trust` takes no argument, and got `{}`. Run `vesk trust --help`.", {args[0]}));
    return kExitFailed;
  }
  // The consent is for the directory the shell is in. When that directory cannot be read, nothing
  // is recorded and the exit code is kExitFailed.
  auto cwd = current_directory();
  if (!cwd) {
    print_error("cannot resolve the working directory");
    return kExitFailed;
  }
  auto recorded = record_trusted_directory(*cwd);
  if (!recorded) {
    print_error(format_text("cannot record the consent: {}", {recorded.error()}));
    return kExitFailed;
  }
  // newly_recorded tells a first grant from a repeat, so running the command twice succeeds both
  // times, with a different line each time.
  write_stdout(format_text(recorded->newly_recorded ? "this directory may now run handlers: {}\n"
                                                    : "this directory was already trusted: {}\n",
                           {recorded->path}));
  // Printed for a new grant and for a repeat alike, to say that the grant does not reach any other
  // directory.
  write_stdout("consent is per directory. Another directory needs its own `vesk trust`.\n");
  return kExitOk;
}

}  // namespace vesk
