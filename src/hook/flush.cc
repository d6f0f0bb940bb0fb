#include "hook/flush.h"

#include <algorithm>

#include "platform/text.h"

namespace vesk {
namespace {

// After other text the flush marker needs its separator and its own 16 bytes.
constexpr std::uint64_t kFlushMarkerRoom = kEntrySeparator.size() + kFlushTruncatedMarker.size();

void append_entry(std::string& text, std::string_view entry) {
  if (!text.empty()) text.append(kEntrySeparator);
  text.append(entry);
}

}  // namespace

std::string frame_section(std::string_view name, std::string_view body) {
  return format_text("[vesk:{}]\n{}", {name, trim_end_white_space(body)});
}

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
    const std::uint64_t length = candidate.text.size();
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

std::string assemble_flush_text(const std::vector<FlushCandidate>& ordered, const FlushPlan& plan,
                                std::uint64_t cap, const std::function<bool(const FlushConsume&)>& consume) {
  std::string text;
  for (std::size_t i = 0; i < ordered.size() && i < plan.texts.size(); ++i) {
    if (!plan.texts[i]) continue;
    if (!consume(ordered[i].consume)) continue;
    append_entry(text, *plan.texts[i]);
  }
  if (plan.held && (plan.total == 0 || cap - plan.total >= kFlushMarkerRoom)) {
    append_entry(text, kFlushTruncatedMarker);
  }
  return text;
}

}  // namespace vesk
