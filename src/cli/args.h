// The one reader of a command's words. Options are exact words; an option that takes a
// value takes the next word whatever it looks like; a repeated option keeps its last
// value; a word the command does not know is named back in the command's own wording.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "platform/result.h"

namespace vesk {

class ArgReader {
 public:
  explicit ArgReader(const Args& args) : args_(args) {}

  // True while words are left.
  bool more() const { return next_ < args_.size(); }
  // The next word, taken.
  const std::string& take() { return args_[next_++]; }
  // The value of the option just taken: the next word, taken, or "<option> requires a
  // value" when none is left.
  Result<std::string> value_of(std::string_view option);
  // The same, put into `out`.
  Status value_into(std::string_view option, std::optional<std::string>& out);
  // The value of the option just taken, when there is one left; nothing is taken otherwise.
  std::optional<std::string> value_if_any();

 private:
  const Args& args_;
  std::size_t next_ = 0;
};

// The two wordings for a word a command does not take, each kept by the commands that use it.
std::string unexpected_argument(std::string_view word);
std::string unknown_option(std::string_view word);

}  // namespace vesk
