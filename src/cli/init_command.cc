// `vesk init`: registers the agent hooks in the host's settings file, or hands over to
// the git hook scripts (--git) or the workflow files (--github).
#include <optional>
#include <string>

#include "cli/commands.h"
#include "host/adapter.h"
#include "init/host_settings.h"
#include "platform/env.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::string_view kDefaultCommand = "vesk hook";

struct InitOptions {
  bool git = false;
  bool github = false;
  bool uninstall = false;
  std::optional<std::string> host;
  std::optional<std::string> command;
};

Result<InitOptions> parse_init_options(const Args& args) {
  InitOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--git") {
      options.git = true;
    } else if (arg == "--github") {
      options.github = true;
    } else if (arg == "--uninstall") {
      options.uninstall = true;
    } else if (arg == "--host") {
      if (++i == args.size()) return fail("--host requires a value");
      options.host = args[i];
    } else if (arg == "--command") {
      if (++i == args.size()) return fail("--command requires a value");
      options.command = args[i];
    } else {
      return fail(format_text("unexpected argument `{}`", {arg}));
    }
  }
  return options;
}

bool custom_command(const InitOptions& options) { return options.command && *options.command != kDefaultCommand; }

}  // namespace

int run_init_command(const Args& args) {
  auto options = parse_init_options(args);
  if (!options) return fail_command(options.error());

  if (options->git) {
    if (custom_command(*options)) {
      return fail_command(
          "--command applies to the agent hooks, not to --git. A git hook always calls this binary by its own "
          "absolute path.");
    }
    if (options->host) return fail_command("--host applies to the agent hooks, not to --git");
    return run_init_git(options->uninstall);
  }
  if (options->github) {
    if (custom_command(*options)) {
      return fail_command(
          "--command applies to the agent hooks, not to --github. A workflow step runs what the config declares.");
    }
    return run_init_github();
  }

  const Adapter* adapter = &claude_code_adapter();
  if (options->host) {
    adapter = nullptr;
    for (const auto& candidate : all_adapters()) {
      if (*options->host == candidate.name) adapter = &candidate;
    }
    if (adapter == nullptr) {
      return fail_command(format_text("unknown host `{}` (implemented: {})", {*options->host, list_adapter_names()}));
    }
  }
  if (!adapter->registers_hooks) {
    return fail_command(format_text(
        "the `{}` host does not register hooks. A host that calls `vesk hook` itself needs no settings file.",
        {adapter->name}));
  }

  auto working_dir = current_directory();
  if (!working_dir) return fail_command("cannot resolve the working directory");

  std::string_view command = options->command ? std::string_view(*options->command) : kDefaultCommand;
  auto edit = options->uninstall ? unregister_host_hooks(*adapter, *working_dir, command)
                                 : register_host_hooks(*adapter, *working_dir, command);
  if (!edit) return fail_command(edit.error());
  if (*edit == SettingsEdit::Unchanged) {
    write_stdout(format_text("already up to date: {}\n", {adapter->settings_path}));
  } else {
    write_stdout(format_text("vesk hooks {} {}\n",
                             {options->uninstall ? "removed from" : "registered in", adapter->settings_path}));
  }
  return 0;
}

}  // namespace vesk
