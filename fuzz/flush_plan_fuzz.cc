// Packing a flush under its byte cap: whatever the entries, the delivered text never
// exceeds the cap, never splits a character, and its length is what the plan counted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hook/flush.h"
#include "platform/text.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t cap = (static_cast<std::uint64_t>(data[0]) << 8 | data[1]) % 1024;
  std::size_t at = 2;
  // Each candidate: one byte of kind and priority, one byte of length, then its text.
  std::vector<vesk::FlushCandidate> candidates;
  while (at + 2 <= size && candidates.size() < 64) {
    const std::uint8_t flags = data[at];
    std::size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    vesk::FlushCandidate candidate;
    candidate.text = vesk::to_utf8_lossy(std::string(reinterpret_cast<const char*>(data + at), length));
    at += length;
    candidate.consume.kind = static_cast<vesk::FlushConsumeKind>(flags % 4);
    candidate.priority = (flags & 0x10) != 0 || candidate.consume.kind == vesk::FlushConsumeKind::HandlerOutput;
    candidates.push_back(std::move(candidate));
  }

  vesk::order_flush_candidates(candidates);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    require(candidates[i - 1].priority || !candidates[i].priority);
  }
  vesk::FlushPlan plan = vesk::plan_flush(candidates, cap);
  require(plan.texts.size() == candidates.size());
  require(plan.total <= cap);

  std::string text = vesk::assemble_flush_text(candidates, plan, cap, [](const vesk::FlushConsume&) { return true; });
  require(vesk::is_valid_utf8(text));
  require(text.size() <= cap);
  // The marker closes a flush that held something back, when it fits after the rest.
  std::size_t marker = 0;
  if (plan.held) {
    marker = vesk::kFlushTruncatedMarker.size() + (plan.total > 0 ? vesk::kEntrySeparator.size() : 0);
    if (plan.total + marker <= cap) {
      require(text.ends_with(vesk::kFlushTruncatedMarker));
    } else {
      marker = 0;
    }
  }
  require(text.size() == plan.total + marker);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!plan.texts[i]) continue;
    // A planned entry goes whole, except handler output, which may be cut and marked.
    if (*plan.texts[i] != candidates[i].text) {
      require(candidates[i].consume.kind == vesk::FlushConsumeKind::HandlerOutput);
      require(plan.texts[i]->ends_with(vesk::kHandlerCutMarker));
      require(plan.held);
    }
  }

  // Entries whose consumption fails are left out; what remains still fits.
  std::size_t calls = 0;
  std::string partial = vesk::assemble_flush_text(candidates, plan, cap, [&](const vesk::FlushConsume&) {
    return (calls++ % 2) == 0;
  });
  require(partial.size() <= text.size());
  return 0;
}
