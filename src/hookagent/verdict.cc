/*
 * Finds the verdict in a runner's output. parse_agent_verdict splits the text into lines and lets
 * parse_line read each one. The last line that yields a verdict wins, and lines that yield none
 * change nothing.
 */
#include "hookagent/verdict.h"

#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::string_view kMarker = "vesk-verdict:";

// `lower` is already in lower case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && to_ascii_lower(text) == lower;
}

std::optional<AgentVerdict> parse_line(std::string_view line) {
  if (line.size() < kMarker.size()) return std::nullopt;
  // The marker must end on a character boundary: the next byte may not continue a character.
  if (line.size() > kMarker.size() && (static_cast<unsigned char>(line[kMarker.size()]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  if (!equals_ignoring_ascii_case(line.substr(0, kMarker.size()), kMarker)) return std::nullopt;
  std::string_view rest = trim_white_space(line.substr(kMarker.size()));
  // Only the first colon splits the word from the reason, so "fail: bad: very bad" keeps "bad:
  // very bad". A pass ignores its tail.
  std::size_t colon = rest.find(':');
  std::string_view head = trim_white_space(rest.substr(0, colon));
  std::string_view tail = colon == std::string_view::npos ? std::string_view() : trim_white_space(rest.substr(colon + 1));
  if (equals_ignoring_ascii_case(head, "pass")) return AgentVerdict{true, ""};
  if (equals_ignoring_ascii_case(head, "fail")) return AgentVerdict{false, std::string(tail)};
  return std::nullopt;
}

}  // namespace

std::optional<AgentVerdict> parse_agent_verdict(std::string_view output) {
  std::optional<AgentVerdict> verdict;
  for (std::string_view line : split_lines(output, LineEnding::TextFile)) {
    // Each later verdict replaces the earlier one, so a fail followed by a pass admits.
    if (auto found = parse_line(line)) verdict = std::move(found);
  }
  return verdict;
}

}  // namespace vesk
