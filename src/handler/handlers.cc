/*
 * Loads the user's handlers.yml after checking who may write it, merges the active profile's list
 * with the base list, validates handlers, and runs the ones due at a flush point. run_handlers
 * first filters with is_selected, then checks trust for the working directory once, and only then
 * runs each selected handler in turn through run_one_handler. All the handlers of one event share
 * a HandlerBudget whose end is fixed on first use. Each child gets the smaller of the time left in
 * that budget and its own clamped timeout. Outcomes and warnings accumulate in run order.
 */
#include "handler/handlers.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "config/layered.h"
#include "config/user_files.h"
#include "handler/child.h"
#include "handler/output.h"
#include "handler/trust.h"
#include "handler/when.h"
#include "host/event.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;

// Session start gets a longer shared budget than the other flush points; HandlerBudget chooses
// between the two.
constexpr milliseconds kSessionStartBudget{2000};
constexpr milliseconds kFlushBudget{500};
// A handler's timeout_ms defaults to 300 and is clamped to 2000, so 5000 counts as 2000, and the
// budget can shorten it further.
constexpr std::uint64_t kDefaultTimeoutMs = 300;
constexpr std::uint64_t kMaxTimeoutMs = 2000;
constexpr std::uint64_t kDefaultMaxBytes = 1024;
// The read limit on a child's standard output; the handler's own max_bytes is applied afterwards,
// when the output is cleaned.
constexpr std::size_t kOutputReadCap = 65536;
// Only this much of standard error is kept, and only for the failure warning.
constexpr std::size_t kErrorExcerptBytes = 200;

// Only these four kinds count as flush points; validate_handler reports any other subscribed
// event.
bool is_flush_point(const EventKind& kind) {
  switch (kind.tag) {
    case EventKindTag::SessionStart:
    case EventKindTag::Prompt:
    case EventKindTag::ToolBatch:
    case EventKindTag::Stop:
      return true;
    default:
      return false;
  }
}

// Maps host event names to the name vesk expects; any other name gets no hint, so the message
// simply runs on.
std::string_view flush_point_hint(std::string_view event) {
  if (event == "UserPromptSubmit") return " Use `prompt`.";
  if (event == "PostToolBatch") return " Use `tool_batch`.";
  if (event == "SessionStart") return " Use `session_start`.";
  return "";
}

// A cadence counts as present when either count is set, even to 0; validate_handler reports the
// zero separately.
bool has_cadence(const Every& every) { return every.tool_calls.has_value() || every.prompts.has_value(); }

// A handler is selected when one of its events parses to this flush kind, so `agent:session_start`
// matches session_start too.
bool is_selected(const Handler& handler, const EventKind& flush, const std::string& cwd,
                 const PendingTest& is_pending) {
  bool subscribed = std::any_of(handler.events.begin(), handler.events.end(),
                                [&](const std::string& event) { return parse_event_kind(event) == flush; });
  if (!subscribed) return false;
  // Session start and blocking handlers run whatever their cadence; others only when the caller's
  // predicate says they are armed. Because of the short circuit, validation and the `when` test
  // run only for handlers that are due.
  bool due = flush.tag == EventKindTag::SessionStart || handler.blocks || is_pending(handler.name);
  // An invalid handler is skipped here without a warning; check_handlers and doctor are the places
  // that report it.
  return due && validate_handler(handler).empty() && when_matches(handler.when, cwd);
}

// The cap defaults to 1024 bytes; clamping it to SIZE_MAX keeps the 64-bit value from wrapping on
// narrower size_t.
std::string frame_output(const Handler& handler, std::string_view bytes) {
  std::uint64_t cap = handler.max_bytes.value_or(kDefaultMaxBytes);
  return sanitize_handler_output(to_utf8_lossy(bytes), static_cast<std::size_t>(std::min<std::uint64_t>(cap, SIZE_MAX)));
}

// A handler whose cleaned text is empty delivers nothing, rather than an empty framed block.
std::optional<std::string> framed(const Handler& handler, const std::string& cleaned) {
  if (cleaned.empty()) return std::nullopt;
  return format_text("[vesk:handler:{}]\n{}", {handler.name, cleaned});
}

// Holds references into run_handlers' locals and arguments, so it may only live for one loop
// iteration there.
struct HandlerRun {
  const Handler& handler;
  std::string_view event;       // normalized name
  std::string_view session_id;
  const std::string& cwd;
  Clock::duration deadline;     // the handler's own share of the budget
  // The instant a child that has closed its output but keeps running is killed; it is the shared
  // budget's end, not the handler's own deadline.
  Clock::time_point budget_end;
  Warnings& warnings;
};

// Builds the child's environment, runs the command under two deadlines, and turns the way the
// child ended into an outcome plus warnings.
HandlerOutcome run_one_handler(const HandlerRun& run) {
  const Handler& handler = run.handler;
  HandlerOutcome outcome{handler.name, std::nullopt, false};
  // The value the child sees as VESK_TIMEOUT_MS; with a 1500 ms timeout and 2000 ms left, it is
  // 1500.
  auto deadline_ms = std::chrono::duration_cast<milliseconds>(run.deadline).count();

  // Order matters: the allow-list and pass-through names go in first, and PATH and the VESK_
  // variables are set last, so a pass-through named PATH or VESK_EVENT is replaced by vesk's
  // value.
  ChildEnvironment environment = allow_listed_environment();
  for (const auto& name : handler.env_passthrough) environment.pass_through(name);
  environment.set("PATH", build_child_path(run.cwd));
  environment.set("VESK_EVENT", run.event);
  environment.set("VESK_SESSION_ID", run.session_id);
  environment.set("VESK_HANDLER_NAME", handler.name);
  environment.set("VESK_TIMEOUT_MS", std::to_string(deadline_ms));

  DeadlineRequest request;
  request.launch.argv = handler.command;
  request.launch.working_directory = run.cwd;
  request.launch.environment = environment.entries();
  request.launch.input = ChildStream::Null;
  request.launch.output = ChildStream::Pipe;
  request.launch.errors = ChildStream::Pipe;
  request.launch.errors_kept = kErrorExcerptBytes;
  // The child leads its own process group, so the kill at a deadline reaches whatever it started
  // as well.
  request.launch.own_process_group = true;
  request.output_cap = kOutputReadCap;
  // A blocking handler is judged by its exit, however much it says: past the cap its
  // output is read on and dropped.
  request.read_past_cap = handler.blocks;
  // Reading standard output is bounded by the handler's own deadline (KilledReading), while
  // waiting for exit after output closes is bounded by the budget end (KilledWaiting).
  request.read_time = run.deadline;
  request.exit_deadline = run.budget_end;

  auto ran = run_under_deadline(request);
  // A command that could not start only warns: its outcome is neither failed nor carries output.
  if (!ran) {
    run.warnings.push_back(
        format_text("vesk: handler `{}` did not start: {}\n", {escape_control_characters(handler.name), ran.error()}));
    return outcome;
  }
  // Killed while still reading: whatever it printed so far is dropped.
  if (ran->end == DeadlineEnd::KilledReading) {
    run.warnings.push_back(format_text("vesk: handler `{}` exceeded its deadline. Killing it.\n",
                                       {escape_control_characters(handler.name)}));
    return outcome;
  }
  // An outlived child had already closed its output, so what it said is complete and is still
  // delivered below.
  const bool outlived = ran->end == DeadlineEnd::KilledWaiting;
  if (outlived) run.warnings.push_back(outlived_warning(handler.name));
  std::string cleaned = frame_output(handler, ran->output.bytes);
  // A capped non-blocking handler is delivered even on a failing exit; a blocking handler is
  // always judged by its exit status.
  const bool delivered_whatever_the_exit = ran->output.capped && !handler.blocks;
  // The status must be present and succeeded; a child killed by a signal falls through to the
  // failure path.
  if (delivered_whatever_the_exit || outlived || (ran->status && ran->status->succeeded())) {
    outcome.output = framed(handler, cleaned);
    return outcome;
  }

  // Standard error is the child's text too, and at a stop the agent reads it. It is
  // shown on the line that says the handler failed, so none of its line breaks may
  // start a line that would pass for one of vesk's own.
  std::string said = to_utf8_lossy(ran->errors);
  // Line breaks become spaces, so the excerpt stays on the single warning line.
  std::replace_if(said.begin(), said.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  // No size cap here because errors_kept already limited standard error to kErrorExcerptBytes.
  std::string excerpt = sanitize_handler_output(said, SIZE_MAX, TabRule::Space);
  run.warnings.push_back(format_text("vesk: handler `{}` failed. {}\n",
                                     {escape_control_characters(handler.name), trim_white_space(excerpt)}));
  // Only a blocking handler keeps its framed output on failure; a failed non-blocking handler
  // delivers nothing.
  if (handler.blocks) outcome.output = framed(handler, cleaned);
  outcome.failed = true;
  return outcome;
}

}  // namespace

// The length is chosen from the event kind; the clock does not start until end() is first called.
HandlerBudget::HandlerBudget(std::string_view event)
    : length_(parse_event_kind(event).tag == EventKindTag::SessionStart ? kSessionStartBudget : kFlushBudget) {}

// The first call fixes the end; every later call, across run_handlers calls sharing this object,
// returns the same instant.
Clock::time_point HandlerBudget::end() {
  if (!end_) end_ = Clock::now() + length_;
  return *end_;
}

// The value is trimmed and lowercased before the comparison, so "  OFF \t" disables, while an
// empty value or "of f" does not.
bool are_handlers_disabled() {
  auto value = env_text("VESK_HANDLERS");
  if (!value) return false;
  std::string word = to_ascii_lower(trim_white_space(*value));
  return word == "0" || word == "no" || word == "off" || word == "false" || word == "disabled";
}

// Checks run in this order: switched off or no file means an empty config; unreadable or writable
// by others refuses; then read, then parse.
Result<HandlersConfig> load_handlers_config() {
  if (are_handlers_disabled()) return HandlersConfig{};
  const std::optional<UserFileExam> exam = examine_user_file(UserFile::Handlers);
  if (!exam || !exam->present()) return HandlersConfig{};
  const std::string& path = exam->path;
  // Each refusal names the problem and appends the remedy described for this file.
  auto refuse = [&](const std::string& why) {
    return fail(format_text("{}. Refusing to run its handlers. {}", {why, describe_remedy(*exam)}));
  };
  if (exam->unreadable) return refuse(escape_control_characters(describe_unreadable(*exam)));
  if (!exam->writers.empty()) return refuse(describe_first_writer(*exam));
  auto text = read_text_file(path);
  if (!text) {
    // A file that is gone by the time of reading counts as absent, like a file that was never
    // there.
    if (text.error().kind == FileErrorKind::NotFound) return HandlersConfig{};
    return fail(format_text("cannot read {}: {}. Refusing to run its handlers.", {path, text.error().describe()}));
  }
  auto config = read_handlers_yaml(*text);
  if (!config) return fail(format_text("{} is not valid: {}", {path, config.error()}));
  return std::move(*config);
}

std::vector<Handler> effective_handlers(const Result<HandlersConfig>& file, const std::optional<std::string>& profile,
                                        Warnings& warnings) {
  // Trailing periods are stripped so the error can be followed by ". Running no handlers." without
  // a doubled stop.
  if (!file) {
    std::string_view text = file.error();
    while (text.ends_with('.')) text.remove_suffix(1);
    warnings.push_back(format_text("vesk: {}. Running no handlers.\n", {text}));
    return {};
  }
  std::vector<Handler> handlers;
  // An unknown profile name adds no handlers and no warning; the base list still runs.
  if (profile) {
    if (auto found = file->profiles.find(*profile); found != file->profiles.end()) handlers = found->second;
  }
  // The profile's handlers come first, then the base list, and run_handlers keeps that order.
  handlers.insert(handlers.end(), file->handlers.begin(), file->handlers.end());
  return handlers;
}

// The lists point into config, so they are valid only while config lives; empty lists are left
// out.
std::vector<HandlerList> handler_lists(const HandlersConfig& config) {
  std::vector<HandlerList> lists;
  if (!config.handlers.empty()) lists.push_back({"", &config.handlers});
  for (const auto& [profile, handlers] : config.profiles) {
    if (handlers.empty()) continue;
    lists.push_back({format_text("profile `{}`: ", {escape_control_characters(profile)}), &handlers});
  }
  return lists;
}

// Duplicate names are kept; check_handlers is where they are reported.
std::vector<std::string> handler_names(const HandlersConfig& config) {
  std::vector<std::string> names;
  for (const HandlerList& list : handler_lists(config)) {
    for (const Handler& handler : *list.handlers) names.push_back(handler.name);
  }
  return names;
}

// A config that cannot be loaded yields no names, matching the fact that its handlers never run.
std::vector<std::string> user_handler_names() {
  auto file = load_handlers_config();
  return file ? handler_names(*file) : std::vector<std::string>{};
}

// Collects every problem rather than stopping at the first, except that a non-blocking handler
// without a cadence returns early.
std::vector<std::string> validate_handler(const Handler& handler) {
  std::vector<std::string> problems;
  const std::string name = escape_control_characters(handler.name);
  if (handler.name.empty() || handler.name.find_first_of("/\\") != std::string::npos) {
    problems.push_back(format_text("handler `{}`: the name must not be empty or hold a path separator", {name}));
  }
  if (handler.command.empty()) {
    problems.push_back(format_text("handler `{}`: the command is empty", {name}));
  } else if (!handler.command[0].starts_with('/')) {
    problems.push_back(format_text(
        "handler `{}`: the command must be an absolute path, not `{}`. vesk never searches PATH, because a repo "
        "can prepend to it.",
        {name, escape_control_characters(handler.command[0])}));
  }
  if (handler.events.empty()) {
    problems.push_back(format_text("handler `{}`: no events", {name}));
  } else {
    for (const auto& event : handler.events) {
      // Each event that is not a flush point adds its own problem, with a hint when it is a known
      // host event name.
      if (is_flush_point(parse_event_kind(event))) continue;
      problems.push_back(format_text(
          "handler `{}`: `{}` is not a flush point.{} The flush points are session_start, prompt, tool_batch, "
          "and stop. Any other event delivers its output to the tool result rather than the session framing.",
          {name, escape_control_characters(event), flush_point_hint(event)}));
    }
  }
  if (handler.blocks) {
    if (has_cadence(handler.every)) {
      problems.push_back(format_text(
          "handler `{}`: a blocking handler runs at every stop, so it takes no cadence. Remove `every`.", {name}));
    }
    // The check looks for the literal string "stop" among the handler's events.
    if (std::find(handler.events.begin(), handler.events.end(), "stop") == handler.events.end()) {
      problems.push_back(format_text(
          "handler `{}`: `blocks` applies to the `stop` event, and this handler does not subscribe to it. Only a "
          "stop can be refused.",
          {name}));
    }
  } else if (!has_cadence(handler.every)) {
    problems.push_back(
        format_text("handler `{}`: no cadence. Without `every`, the command would run on every flush.", {name}));
    return problems;
  }
  // An optional compares equal to 0 only when set, so an unset count never triggers this; every =
  // {0, 3} yields one problem.
  if (handler.every.tool_calls == 0u || handler.every.prompts == 0u) {
    problems.push_back(
        format_text("handler `{}`: a cadence of 0 never fires. Use 1 to run at every flush.", {name}));
  }
  return problems;
}

std::vector<HandlerOutcome> run_handlers(const std::vector<Handler>& handlers, std::string_view event,
                                         std::string_view session_id, const std::string& cwd,
                                         const PendingTest& is_pending, HandlerBudget& budget, Warnings& warnings) {
  // Selection comes before the trust check, so a flush that selects nothing never reads the trust
  // file or warns about it.
  EventKind flush = parse_event_kind(event);
  std::vector<const Handler*> selected;
  for (const auto& handler : handlers) {
    if (is_selected(handler, flush, cwd, is_pending)) selected.push_back(&handler);
  }
  if (selected.empty()) return {};
  if (const TrustAnswer trust = is_directory_trusted(cwd, warnings); !trust) {
    warnings.push_back(
        format_text("vesk: {} is not trusted, so no handler ran. Run `{}` from a terminal to allow it.\n",
                    {escape_control_characters(trust.directory), trust.remedy_from_anywhere}));
    return {};
  }

  std::string event_name = event_kind_name(flush);
  // The shared budget starts here, after selection and trust, right before the first child runs.
  const auto budget_end = budget.end();
  std::vector<HandlerOutcome> outcomes;
  for (const Handler* handler : selected) {
    // Recomputed after each child ends, so a slow handler shortens the time left to the ones after
    // it.
    auto remaining = budget_end - Clock::now();
    if (remaining <= Clock::duration::zero()) {
      warnings.push_back(format_text("vesk: handler `{}` skipped; the flush budget is spent.\n",
                                     {escape_control_characters(handler->name)}));
      continue;
    }
    // Example: timeout_ms 5000 is clamped to 2000, and with 500 ms of a prompt budget left the
    // child gets 500.
    milliseconds timeout(std::min(handler->timeout_ms.value_or(kDefaultTimeoutMs), kMaxTimeoutMs));
    HandlerRun run{*handler,   event_name, session_id, cwd, std::min<Clock::duration>(remaining, timeout),
                   budget_end, warnings};
    outcomes.push_back(run_one_handler(run));
  }
  return outcomes;
}

// Every handler adds one entry to problems, even an empty one, so problems[i] belongs to
// handlers[i].
HandlerFindings check_handlers(const std::vector<Handler>& handlers) {
  HandlerFindings findings;
  // The views point at the handlers' own names, which outlive the set.
  std::set<std::string_view> seen;
  for (const Handler& handler : handlers) {
    // The first holder of a name is not listed; each later handler with that name is listed once.
    if (!seen.insert(handler.name).second) findings.duplicate_names.push_back(handler.name);
    findings.problems.push_back(validate_handler(handler));
  }
  return findings;
}

}  // namespace vesk
