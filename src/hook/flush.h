// The flush: armed entries gathered, ordered, packed under the byte cap, consumed
// and returned as one text for the host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "handler/handlers.h"
#include "platform/warnings.h"
#include "state/state_dir.h"

namespace vesk {

// What emitting a candidate consumes.
enum class FlushConsumeKind {
  HandlerOutput,  // nothing: the handler's marker was consumed when it ran (`name` is the handler's)
  PrimedSection,  // nothing: offered only because every section is delivered
  ArmedEntry,     // the entry's pending marker, through mark_entry_delivered
  DueOneShot,     // the one-shot's fired marker, through try_mark_oneshot_fired
};

struct FlushConsume {
  FlushConsumeKind kind = FlushConsumeKind::PrimedSection;
  std::string name;            // entry or handler name, or one-shot id (DueOneShot)
  std::uint64_t crossing = 0;  // ArmedEntry only
};

// One entry offered to a flush, framed exactly as it would be emitted.
struct FlushCandidate {
  std::string text;
  FlushConsume consume;
  bool priority = false;  // packed ahead of the others
  // A section is framed only once the plan takes it: its body is shared by every
  // entry that names its file, or was left on disk. Then `text` is empty,
  // `framed_length` is the length of the framed text, and `frame` gives it.
  std::uint64_t framed_length = 0;
  std::function<std::optional<std::string>()> frame = nullptr;

  std::uint64_t length() const { return frame ? framed_length : text.size(); }
};

// Which candidates fit under the cap: per position of the ordered list, the text to
// emit (a handler output may be cut), or nothing when the candidate is held.
struct FlushPlan {
  std::vector<std::optional<std::string>> texts;
  std::uint64_t total = 0;  // bytes planned, separators included
  bool held = false;
};

inline constexpr std::string_view kEntrySeparator = "\n\n";
inline constexpr std::string_view kHandlerCutMarker = "\n(vesk:handler-output-truncated)";
inline constexpr std::string_view kFlushTruncatedMarker = "[vesk:truncated]";

// The most one flush delivers, whatever `max_inject_bytes` says: room for the largest
// section, and a bound on the memory a flush may take whatever a repository declares.
inline constexpr std::uint64_t kMaxFlushBytes = 2 * 1048576;

std::string frame_reminder(std::string_view name, std::string_view text);
std::string frame_oneshot(std::string_view text);

// Priority candidates first, each group in gathered order.
void order_flush_candidates(std::vector<FlushCandidate>& candidates);

// Packs the ordered candidates under the cap. A section framed later is planned by its
// length, with an empty text that the caller fills through `frame`.
FlushPlan plan_flush(const std::vector<FlushCandidate>& ordered, std::uint64_t cap);

// What the cap cost a planned flush, one notice line each, with the cap in decimal: each
// handler output cut to fit or dropped, then one line when any other entry was held
// back for a later flush. Empty when everything was planned whole.
std::vector<std::string> cap_notices(const std::vector<FlushCandidate>& ordered, const FlushPlan& plan,
                                     std::uint64_t cap);

// Emits the planned candidates in order, each only when `consume` succeeds for it,
// joined by blank lines, and closes with the truncation marker when something was
// held and the marker still fits under the cap. The planned total decides, not the
// emitted length.
std::string assemble_flush_text(const std::vector<FlushCandidate>& ordered, const FlushPlan& plan,
                                std::uint64_t cap, const std::function<bool(const FlushConsume&)>& consume);

// What a flush point hands to flush_entries.
struct FlushRequest {
  const Config& config;  // sections, reminders and max_inject_bytes
  const StateDir& state;
  std::string session;
  std::string repo_config_dir;  // repository sections resolve against it
  const std::vector<Handler>& handlers;
  std::string event;  // "session_start", "prompt", "tool_batch" or "stop"
  std::string cwd;    // handed to the handlers
  HandlerBudget& handler_budget;  // the event's, which a stop's blocking handlers may have begun
  bool deliver_all_sections = false;  // false: only armed sections
  Warnings& warnings;                 // the cap notice, section read failures, handler messages
};

// Gathers, orders, packs and consumes the entries of one flush. Nothing when nothing
// was emitted and nothing was held back. Adds the cap notice, the section read failures
// and the handlers' messages to the request's warnings.
std::optional<std::string> flush_entries(const FlushRequest& request);

// The flush's test of whether a handler is armed: its pending marker holds a crossing.
std::function<bool(std::string_view)> is_entry_pending(const StateDir& state, std::string session);

}  // namespace vesk
