#include "hook/flush.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "config/sections.h"
#include "config/validate.h"
#include "handler/handlers.h"
#include "platform/text.h"
#include "state/ledger.h"
#include "state/markers.h"

namespace vesk {
namespace {

// After other text the flush marker needs its separator and its own 16 bytes.
constexpr std::uint64_t kFlushMarkerRoom = kEntrySeparator.size() + kFlushTruncatedMarker.size();

void append_entry(std::string& text, std::string_view entry) {
  if (!text.empty()) text.append(kEntrySeparator);
  text.append(entry);
}

// The failure text without its trailing periods, so the message ends in one.
std::string_view without_final_periods(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// The pending markers of one flush's gathering, each name read once: nothing is
// consumed before the plan, and a configuration can repeat a name any number of times.
class PendingMarkers {
 public:
  PendingMarkers(const StateDir& state, std::string_view session) : state_(state), session_(session) {}

  std::optional<std::uint64_t> read(const std::string& name) {
    auto found = read_.find(name);
    if (found == read_.end()) found = read_.emplace(name, read_pending_marker(state_, session_, name)).first;
    return found->second;
  }

 private:
  const StateDir& state_;
  std::string_view session_;
  std::unordered_map<std::string, std::optional<std::uint64_t>> read_;
};

// Every section is framed once the plan takes it. Each file is read once, and its
// trimmed text kept only while the kept texts fit in the cap; the others are measured
// and dropped, and read again only if the plan takes them. So a flush holds about
// twice the cap at most, however many sections name however many files.
void gather_sections(const FlushRequest& request, PendingMarkers& pending, SectionReader& sections,
                     std::vector<FlushCandidate>& out) {
  for (const Section& section : request.config.sections) {
    auto crossing = pending.read(section.name);
    if (!crossing && !request.deliver_all_sections) continue;
    auto body = sections.read(section);
    if (!body) {
      request.warnings.push_back(
          format_text("vesk: {}. Skipping the section.\n", {without_final_periods(body.error())}));
      continue;
    }
    FlushConsume consume = crossing ? FlushConsume{FlushConsumeKind::ArmedEntry, section.name, *crossing}
                                    : FlushConsume{FlushConsumeKind::PrimedSection, {}, 0};
    FlushCandidate candidate{{}, std::move(consume), section.user_scoped};
    candidate.framed_length = framed_section_length(section.name, body->size);
    candidate.frame = [&section, &sections, text = std::move(body->text)]() -> std::optional<std::string> {
      auto shared = text ? text : sections.read_again(section);
      if (!shared) return std::nullopt;
      return frame_section(section.name, *shared);
    };
    out.push_back(std::move(candidate));
  }
}

// Fills in the planned texts of the sections. A section whose file changed since it was
// measured is left out, like an entry whose consumption fails.
void frame_planned_sections(const std::vector<FlushCandidate>& ordered, FlushPlan& plan) {
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!plan.texts[i] || !ordered[i].frame) continue;
    plan.texts[i] = ordered[i].frame();
  }
}

// A reminder without text is passed over and stays armed: its tag alone tells nothing,
// and `check` reports it.
void gather_reminders(const FlushRequest& request, PendingMarkers& pending, std::vector<FlushCandidate>& out) {
  for (const Reminder& reminder : request.config.reminders) {
    if (!has_reminder_text(reminder)) continue;
    auto crossing = pending.read(reminder.name);
    if (!crossing) continue;
    out.push_back({frame_reminder(reminder.name, reminder.text),
                   {FlushConsumeKind::ArmedEntry, reminder.name, *crossing},
                   reminder.user_scoped});
  }
}

void gather_oneshots(const FlushRequest& request, std::vector<FlushCandidate>& out) {
  std::vector<OneShot> oneshots = list_oneshots(request.state, request.session);
  if (oneshots.empty()) return;
  const std::uint64_t tool_calls = count_ledger_units(request.state, request.session).tool_calls;
  for (OneShot& oneshot : oneshots) {
    if (oneshot.at > tool_calls || is_oneshot_fired(request.state, request.session, oneshot.id)) continue;
    out.push_back({frame_oneshot(oneshot.text), {FlushConsumeKind::DueOneShot, std::move(oneshot.id), 0}, true});
  }
}

void gather_handler_outputs(const FlushRequest& request, std::vector<FlushCandidate>& out) {
  if (request.handlers.empty()) return;
  std::vector<Handler> non_blocking;
  for (const Handler& handler : request.handlers) {
    if (!handler.blocks) non_blocking.push_back(handler);
  }
  std::vector<HandlerOutcome> outcomes =
      run_handlers(non_blocking, request.event, request.session, request.cwd,
                   is_entry_pending(request.state, request.session), request.handler_budget, request.warnings);
  for (HandlerOutcome& outcome : outcomes) {
    // The cadence is spent by the run itself, so the output is never held for later.
    if (auto crossing = read_pending_marker(request.state, request.session, outcome.name)) {
      (void)mark_entry_delivered(request.state, request.session, outcome.name, *crossing);
    }
    if (outcome.output) {
      out.push_back({std::move(*outcome.output), {FlushConsumeKind::HandlerOutput, outcome.name, 0}, true});
    }
  }
}

}  // namespace

std::string frame_reminder(std::string_view name, std::string_view text) {
  return format_text("[vesk:{}] {}", {name, text});
}

std::string frame_oneshot(std::string_view text) { return format_text("[vesk:remind] {}", {text}); }

void order_flush_candidates(std::vector<FlushCandidate>& candidates) {
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const FlushCandidate& c) { return c.priority; });
}

FlushPlan plan_flush(const std::vector<FlushCandidate>& ordered, std::uint64_t cap) {
  FlushPlan plan;
  plan.texts.resize(ordered.size());
  bool priority_held = false;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const FlushCandidate& candidate = ordered[i];
    if (priority_held && !candidate.priority) {
      plan.held = true;
      continue;
    }
    // plan.total never exceeds the cap, so `left` cannot wrap.
    const std::uint64_t sep = plan.total > 0 ? kEntrySeparator.size() : 0;
    const std::uint64_t left = cap - plan.total;
    const std::uint64_t length = candidate.length();
    if (sep <= left && length <= left - sep) {
      plan.texts[i] = candidate.text;
      plan.total += sep + length;
      continue;
    }
    if (candidate.consume.kind == FlushConsumeKind::HandlerOutput) {
      // Handler output is never held for later: cut it to the room that is left.
      const std::uint64_t marker = kHandlerCutMarker.size();
      if (left > sep && left - sep > marker) {
        const std::uint64_t room = left - sep;
        std::size_t k = utf8_cut_point(candidate.text, room - marker);
        if (k >= 1) {
          plan.texts[i] = candidate.text.substr(0, k) + std::string(kHandlerCutMarker);
          plan.total += sep + k + marker;
        }
      }
    }
    plan.held = true;
    if (candidate.priority || candidate.consume.kind == FlushConsumeKind::HandlerOutput) priority_held = true;
  }
  return plan;
}

std::vector<std::string> cap_notices(const std::vector<FlushCandidate>& ordered, const FlushPlan& plan,
                                     std::uint64_t cap) {
  std::vector<std::string> notices;
  const std::string cap_text = std::to_string(cap);
  bool entry_held = false;
  for (std::size_t i = 0; i < ordered.size() && i < plan.texts.size(); ++i) {
    const FlushCandidate& candidate = ordered[i];
    if (candidate.consume.kind != FlushConsumeKind::HandlerOutput) {
      entry_held = entry_held || !plan.texts[i];
      continue;
    }
    // Handler output is never held for a later flush: it is cut, or lost whole.
    const std::string name = escape_control_characters(candidate.consume.name);
    if (!plan.texts[i]) {
      notices.push_back(format_text("vesk: the {}-byte cap was reached, so the output of handler `{}` was dropped.\n",
                                    {cap_text, name}));
    } else if (*plan.texts[i] != candidate.text) {
      notices.push_back(format_text(
          "vesk: the {}-byte cap was reached, so the output of handler `{}` was cut to fit.\n", {cap_text, name}));
    }
  }
  if (entry_held) {
    notices.push_back(
        format_text("vesk: the {}-byte cap was reached, so at least one entry was held back.\n", {cap_text}));
  }
  return notices;
}

std::string assemble_flush_text(const std::vector<FlushCandidate>& ordered, const FlushPlan& plan,
                                std::uint64_t cap, const std::function<bool(const FlushConsume&)>& consume) {
  std::string text;
  for (std::size_t i = 0; i < ordered.size() && i < plan.texts.size(); ++i) {
    if (!plan.texts[i]) continue;
    if (!consume(ordered[i].consume)) continue;
    append_entry(text, *plan.texts[i]);
  }
  // The marker goes only where it fits under the cap, with its separator after planned
  // text: a flush never delivers more than the cap, not even the marker alone.
  const std::uint64_t marker_room = plan.total > 0 ? kFlushMarkerRoom : kFlushTruncatedMarker.size();
  if (plan.held && cap - plan.total >= marker_room) append_entry(text, kFlushTruncatedMarker);
  return text;
}

std::optional<std::string> flush_entries(const FlushRequest& request) {
  const std::uint64_t cap = std::min(request.config.max_inject_bytes, kMaxFlushBytes);
  std::vector<FlushCandidate> candidates;
  PendingMarkers pending(request.state, request.session);
  SectionReader sections(request.repo_config_dir, cap);
  gather_sections(request, pending, sections, candidates);
  gather_reminders(request, pending, candidates);
  gather_oneshots(request, candidates);
  gather_handler_outputs(request, candidates);
  order_flush_candidates(candidates);

  FlushPlan plan = plan_flush(candidates, cap);
  // Told from the plan alone: a section whose file changed since it was measured is
  // left out below like an entry whose consumption fails, without a notice.
  append_all(request.warnings, cap_notices(candidates, plan, cap));
  frame_planned_sections(candidates, plan);
  std::unordered_set<std::string> consumed_markers;
  std::string text = assemble_flush_text(candidates, plan, cap, [&](const FlushConsume& consume) {
    switch (consume.kind) {
      case FlushConsumeKind::HandlerOutput:
      case FlushConsumeKind::PrimedSection:
        return true;
      case FlushConsumeKind::ArmedEntry:
        // A marker goes with the first entry of its name: every later one (a repeated
        // name, a section and a reminder sharing one) would find it gone.
        if (!consumed_markers.insert(consume.name).second) return false;
        return mark_entry_delivered(request.state, request.session, consume.name, consume.crossing).has_value();
      case FlushConsumeKind::DueOneShot:
        // Only the process that creates the fired marker delivers the one-shot.
        return try_mark_oneshot_fired(request.state, request.session, consume.name);
    }
    return false;
  });
  if (text.empty()) return std::nullopt;
  return text;
}

std::function<bool(std::string_view)> is_entry_pending(const StateDir& state, std::string session) {
  return [state, session = std::move(session)](std::string_view name) {
    return read_pending_marker(state, session, name).has_value();
  };
}

}  // namespace vesk
