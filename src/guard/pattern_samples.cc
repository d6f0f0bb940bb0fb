/*
 * Derives example texts that a guard pattern should match, by walking the pattern as Unicode
 * characters item by item. Each item yields a set of alternatives: a literal, a group split at its
 * top-level bars, a bracket class cut to a few characters, or an anchor that adds nothing. These
 * sets are multiplied into the running samples. Any construct the walk does not handle, nesting
 * that is too deep, or too many samples makes the whole result empty. The samples are then encoded
 * back to UTF-8.
 */
#include "guard/pattern_samples.h"

#include <optional>

#include "platform/regex.h"
#include "platform/text.h"

namespace vesk {
namespace {

// The walk gives up when groups nest deeper than this, when there are more samples than this, and
// it takes at most this many characters from one class.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxSamples = 32;
constexpr std::size_t kClassAlternatives = 4;

using Chars = std::u32string;
using Alternatives = std::vector<Chars>;

// Surrogate code points cannot be encoded as UTF-8, so class members never take them.
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::vector<Chars> derive(const Chars& pattern, int depth);

// The alternatives of a group body: split at top-level "|", each derived one level deeper.
std::optional<Alternatives> group_alternatives(Chars inner, int depth) {
  // A non-capturing group's marker is dropped, so "(?:ab|cd)e" derives like "(ab|cd)e" and gives
  // "abe" and "cde".
  if (inner.size() >= 2 && inner[0] == U'?' && inner[1] == U':') inner.erase(0, 2);
  std::vector<Chars> branches(1);
  int level = 0;
  // Escapes are copied as pairs, so "\|" and "\(" neither split a branch nor change the nesting
  // level.
  for (std::size_t k = 0; k < inner.size(); ++k) {
    char32_t c = inner[k];
    if (c == U'\\') {
      branches.back().push_back(c);
      if (k + 1 < inner.size()) branches.back().push_back(inner[++k]);
      continue;
    }
    if (c == U'(') ++level;
    if (c == U')') --level;
    if (c == U'|' && level == 0) {
      branches.emplace_back();
      continue;
    }
    branches.back().push_back(c);
  }
  Alternatives alternatives;
  for (const Chars& branch : branches) {
    // A branch that derives nothing adds no alternative. So a group whose branches all fail yields
    // an empty set, and that empties the samples.
    for (Chars& sample : derive(branch, depth + 1)) alternatives.push_back(std::move(sample));
  }
  return alternatives;
}

// The members of a class body (without its brackets and leading "^"); absent when
// the body holds something the walk does not understand.
std::optional<ClassMembers> read_class_members(const Chars& body) {
  ClassMembers members;
  auto add = [&](char32_t lo, char32_t hi) { members.ranges.emplace_back(lo, hi); };
  for (std::size_t k = 0; k < body.size();) {
    // Only the shorthand classes that can be listed are expanded: \s becomes space and tab, and \w
    // becomes lower-case letters, digits and underscore. A negated shorthand gives up.
    if (body[k] == U'\\') {
      if (k + 1 >= body.size()) return std::nullopt;
      char32_t e = body[k + 1];
      if (e == U'd') {
        add(U'0', U'9');
      } else if (e == U's') {
        add(U' ', U' ');
        add(U'\t', U'\t');
      } else if (e == U'w') {
        add(U'a', U'z');
        add(U'0', U'9');
        add(U'_', U'_');
      } else if (e == U'D' || e == U'S' || e == U'W') {
        return std::nullopt;
      } else {
        add(e, e);
      }
      k += 2;
    } else if (k + 2 < body.size() && body[k + 1] == U'-') {
      // A reversed range such as "z-a" adds no members. If nothing else is in the class, the class
      // then gives up.
      if (body[k] <= body[k + 2]) add(body[k], body[k + 2]);
      k += 3;
    } else {
      add(body[k], body[k]);
      ++k;
    }
  }
  return members;
}

// The single-character alternatives of a bracket class body; absent to give up.
std::optional<Alternatives> class_alternatives(Chars body) {
  bool negated = !body.empty() && body[0] == U'^';
  if (negated) body.erase(0, 1);
  auto members = read_class_members(body);
  if (!members) return std::nullopt;
  Alternatives alternatives;
  if (negated) {
    // A negated class is sampled by its non-members, taken from a–z and then 0–9. For example,
    // "[^a-c1]" gives d, e, f and g, and "[^a-z0-8]" gives only 9.
    for (char32_t c : next_class_char({U'a', U'z'}, {U'0', U'9'}, *members, kClassAlternatives)) {
      alternatives.push_back(Chars(1, c));
    }
  } else {
    for (auto [lo, hi] : members->ranges) {
      // A plain class is sampled in written order, up to four characters: "[a-z]" gives a, b, c
      // and d.
      for (char32_t c = lo; c <= hi && alternatives.size() < kClassAlternatives; ++c) {
        if (!is_surrogate(c)) alternatives.push_back(Chars(1, c));
      }
    }
  }
  if (alternatives.empty()) return std::nullopt;
  return alternatives;
}

// Reads the item at `i`: its alternatives, and `i` moved past it. Absent to give up;
// `skip` set for an item that leaves the samples as they are.
std::optional<Alternatives> read_item(const Chars& p, std::size_t& i, int depth, bool* skip) {
  *skip = false;
  char32_t c = p[i];
  switch (c) {
    case U'^':
    case U'$':
      ++i;
      *skip = true;
      return Alternatives{};
    case U'(': {
      int level = 0;
      std::size_t k = i;
      for (; k < p.size(); ++k) {
        if (p[k] == U'\\') {
          ++k;
          continue;
        }
        if (p[k] == U'(') ++level;
        if (p[k] == U')' && --level == 0) break;
      }
      // A group that never closes gives up the whole walk.
      if (k >= p.size()) return std::nullopt;
      auto alternatives = group_alternatives(p.substr(i + 1, k - i - 1), depth);
      i = k + 1;
      return alternatives;
    }
    case U'[': {
      std::size_t close = p.find(U']', i + 1);
      // An empty class, or one whose first character is a closing bracket, gives up.
      if (close == Chars::npos || close == i + 1) return std::nullopt;
      auto alternatives = class_alternatives(p.substr(i + 1, close - i - 1));
      i = close + 1;
      return alternatives;
    }
    case U'{': {
      std::size_t close = p.find(U'}', i + 1);
      if (close == Chars::npos) return std::nullopt;
      // A count beginning with 0 could make the item absent, so the walk gives up on it. Any other
      // count is skipped and keeps a single copy: "a{2}b" gives "ab".
      if (close > i + 1 && p[i + 1] == U'0') return std::nullopt;
      i = close + 1;
      *skip = true;
      return Alternatives{};
    }
    case U'.':
      ++i;
      return Alternatives{U"x"};
    case U'\\': {
      if (i + 1 >= p.size()) return std::nullopt;
      char32_t e = p[i + 1];
      i += 2;
      // Anchors and word boundaries match no characters, so they add an empty alternative.
      if (e == U'A' || e == U'b' || e == U'z') return Alternatives{U""};
      if (e == U'd') return Alternatives{U"0"};
      if (e == U's') return Alternatives{U" "};
      if (e == U'w') return Alternatives{U"a"};
      // An unlisted escaped letter or digit, such as "\p", has a meaning the walk cannot sample.
      // Other escaped characters stand for themselves.
      if (is_ascii_alphanumeric(e) || is_unicode_alphanumeric(e)) return std::nullopt;
      return Alternatives{Chars(1, e)};
    }
    // A quantifier or bar met where an item should start gives up. This is how a top-level "a|b",
    // a leading "*" or the "*" in "a**" end the walk.
    case U'?':
    case U'|':
    case U'*':
    case U'+':
      return std::nullopt;
    default:
      ++i;
      return Alternatives{Chars(1, c)};
  }
}

std::vector<Chars> derive(const Chars& p, int depth) {
  if (depth > kMaxDepth) return {};
  std::vector<Chars> samples(1);
  std::size_t i = 0;
  while (i < p.size()) {
    // The limit is checked before each item, so repeated classes stop growing as soon as they pass
    // 32 samples.
    if (samples.size() > kMaxSamples) return {};
    bool skip = false;
    auto alternatives = read_item(p, i, depth, &skip);
    if (!alternatives) return {};
    if (skip) continue;
    bool optional = false;
    // With "*" or "?", each sample is also kept without the item, so "[ab]c?" gives a, ac, b and
    // bc. With "+", the item is taken once.
    if (i < p.size() && (p[i] == U'*' || p[i] == U'?' || p[i] == U'+')) {
      optional = p[i] != U'+';
      ++i;
    }
    // One plain alternative extends every sample where it stands: copying the samples
    // for each character would make long patterns quadratic.
    if (!optional && alternatives->size() == 1) {
      for (Chars& sample : samples) sample += alternatives->front();
      continue;
    }
    std::vector<Chars> next;
    for (const Chars& old : samples) {
      if (optional) next.push_back(old);
      for (const Chars& alternative : *alternatives) next.push_back(old + alternative);
    }
    samples = std::move(next);
  }
  // The last item can still push the count over the limit, so the count is checked again after the
  // loop.
  if (samples.size() > kMaxSamples) return {};
  std::vector<Chars> result;
  for (Chars& sample : samples) {
    // Empty samples are dropped: "(a|)" gives only "a".
    if (!sample.empty()) result.push_back(std::move(sample));
  }
  return result;
}

}  // namespace

bool ClassMembers::contains(char32_t c) const {
  for (auto [lo, hi] : ranges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

std::vector<char32_t> next_class_char(std::pair<char32_t, char32_t> first, std::pair<char32_t, char32_t> second,
                                      const ClassMembers& members, std::size_t count) {
  std::vector<char32_t> found;
  for (auto [lo, hi] : {first, second}) {
    // At most `count` characters are collected across both ranges, so the second range is walked
    // only for what the first one left short.
    for (char32_t c = lo; c <= hi && found.size() < count; ++c) {
      if (!is_surrogate(c) && !members.contains(c)) found.push_back(c);
    }
  }
  return found;
}

std::vector<std::string> derive_pattern_samples(std::string_view pattern, int depth) {
  std::vector<std::string> samples;
  for (const Chars& sample : derive(decode_utf8(pattern), depth)) {
    std::string text;
    for (char32_t c : sample) append_utf8(text, c);
    samples.push_back(std::move(text));
  }
  return samples;
}

}  // namespace vesk
