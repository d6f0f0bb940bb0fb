#include "hook/stop.h"

#include "handler/handlers.h"
#include "platform/text.h"

namespace vesk {
namespace {

bool over_limit(std::uint32_t refusals) { return refusals > kStopRefusalLimit; }

// The stops refused in a row before this one, from the counter once this stop has been
// counted `times` times (the handler limit and the hold limit each count it).
std::string refused_in_a_row(std::uint32_t count, std::uint32_t times) {
  return std::to_string(count > times ? count - times : 0);
}

// HandlerLimit: the handlers reached the limit, which counted this stop once; the holds
// still have their say.
enum class StopStep { Refuse, LetThrough, AskTheHolds, HandlerLimit };

// The framed output of a failed handler, relayed on standard error with the handler's name
// in its frame shown escaped; the output itself was cleaned of controls when it was read.
std::string relayed_output(const HandlerOutcome& outcome) {
  const std::string frame = format_text("[vesk:handler:{}]", {outcome.name});
  std::string_view output = *outcome.output;
  if (!output.starts_with(frame)) return std::string(output);
  return format_text("[vesk:handler:{}]{}", {escape_control_characters(outcome.name), output.substr(frame.size())});
}

// A count that cannot be saved never reaches the limit, so the stop it would refuse
// goes through instead: a session can always end.
void report_unsaved_count(std::string_view what, std::string_view error, Warnings& warnings) {
  warnings.push_back(format_text("vesk: cannot save {}: {}. Letting this stop through, so that the session can end.\n",
                                 {what, error}));
}

// Blocking handlers first: the first failed one refuses, unless the limit is reached.
StopStep blocking_handlers_refuse(const std::vector<Handler>& handlers, const StateDir& state,
                                  std::string_view session, const std::string& cwd, HandlerBudget& handler_budget,
                                  Warnings& warnings) {
  std::vector<Handler> blocking;
  for (const Handler& handler : handlers) {
    if (handler.blocks) blocking.push_back(handler);
  }
  if (blocking.empty()) return StopStep::AskTheHolds;
  std::vector<HandlerOutcome> outcomes =
      run_handlers(blocking, "stop", session, cwd, always_pending, handler_budget, warnings);
  for (const HandlerOutcome& outcome : outcomes) {
    if (!outcome.failed) continue;
    const auto n = increment_stop_refusals(state, session);
    if (!n) {
      report_unsaved_count("the stop-refusal count", n.error(), warnings);
      return StopStep::LetThrough;
    }
    if (over_limit(*n)) {
      warnings.push_back(format_text("vesk: the handler `{}` has refused {} stops in a row, so vesk is letting this "
                                     "one through.\n",
                                     {escape_control_characters(outcome.name), refused_in_a_row(*n, 1)}));
      return StopStep::HandlerLimit;
    }
    std::string message = format_text("vesk: the handler `{}` failed, so this is not done.\n",
                                      {escape_control_characters(outcome.name)});
    if (outcome.output) message += format_text("\n{}\n", {relayed_output(outcome)});
    warnings.push_back(std::move(message));
    return StopStep::Refuse;
  }
  return StopStep::AskTheHolds;
}

}  // namespace

void arm_profile_stop_hold(const std::map<std::string, Profile>& profiles,
                           const std::optional<std::string>& active_profile, const StateDir& state,
                           std::string_view session) {
  if (!active_profile) return;
  auto it = profiles.find(*active_profile);
  if (it == profiles.end() || !it->second.stop) return;
  const Stop& rule = *it->second.stop;
  const std::string id = "profile-" + *active_profile;
  // A standing hold keeps its count; a released one never comes back in this session.
  if (hold_exists(state, session, id) || has_released_marker(state, session, id)) return;
  (void)write_hold(state, session, id, rule.hold, rule.times);
}

std::string format_hold_refusal(const Hold& hold) {
  std::string suffix;
  if (hold.times) {
    const std::uint64_t after_this = std::uint64_t{hold.refused} + 1;
    const std::uint64_t left = *hold.times > after_this ? *hold.times - after_this : 0;
    suffix = left == 0 ? std::string(" (the next stop goes through)")
                       : format_text(" ({} more, then it lets go)", {std::to_string(left)});
  }
  // The id is shown escaped; the text is the hold's own message to the agent, kept as written.
  const std::string id = escape_control_characters(hold.id);
  return format_text("vesk: held by `{}`{}. Clear it with `vesk remind --clear --id {}` once it is true.\n\n{}\n",
                     {id, suffix, id, hold.text});
}

bool starts_new_stop_streak(const Json& payload) {
  if (!payload.is_object()) return false;
  auto active = payload.find("stop_hook_active");
  return active != payload.end() && active->is_boolean() && !active->get<bool>();
}

bool handle_stop_event(const std::vector<Handler>& handlers, const StateDir& state, std::string_view session,
                       const std::string& cwd, HandlerBudget& handler_budget, Warnings& warnings) {
  std::uint32_t counted = 0;  // how often the handlers counted this stop
  switch (blocking_handlers_refuse(handlers, state, session, cwd, handler_budget, warnings)) {
    case StopStep::Refuse:
      return true;
    case StopStep::LetThrough:
      return false;
    case StopStep::HandlerLimit:
      counted = 1;
      break;
    case StopStep::AskTheHolds:
      break;
  }

  std::vector<Hold> holds = list_holds(state, session);
  if (holds.empty()) {
    reset_stop_refusals(state, session);
    return false;
  }
  const Hold& hold = holds.front();
  const auto n = increment_stop_refusals(state, session);
  if (!n) {
    report_unsaved_count("the stop-refusal count", n.error(), warnings);
    return false;
  }
  if (over_limit(*n)) {
    warnings.push_back(format_text(
        "vesk: the hold `{}` has refused {} stops in a row, so vesk is letting this one through.\n",
        {escape_control_characters(hold.id), refused_in_a_row(*n, counted + 1)}));
    clear_holds(state, session, std::nullopt);
    reset_stop_refusals(state, session);
    return false;
  }
  const auto lets_go = count_hold_refusal(state, session, hold.id);
  if (!lets_go) {
    report_unsaved_count(format_text("the refusal count of the hold `{}`", {escape_control_characters(hold.id)}),
                         lets_go.error(), warnings);
    reset_stop_refusals(state, session);
    return false;
  }
  if (*lets_go) {
    warnings.push_back(format_text("vesk: the hold `{}` has pushed back {} time(s), which is what it asked for. "
                                   "Letting the stop through.\n",
                                   {escape_control_characters(hold.id), std::to_string(hold.refused)}));
    clear_holds(state, session, hold.id);
    reset_stop_refusals(state, session);
    return false;
  }
  warnings.push_back(format_hold_refusal(hold));
  return true;
}

bool always_pending(std::string_view) { return true; }

std::string make_default_hold_id() { return "hold"; }

}  // namespace vesk
