// What each user of shell quoting writes for the same words: the tool-input reader (whose
// text is what guard patterns see), the executable path in git hook scripts, and the
// command words of generated workflows. Each keeps its own set of bare characters.
#include <gtest/gtest.h>

#include "githook/git_hooks.h"
#include "host/adapter.h"
#include "platform/json.h"
#include "platform/shell_quote.h"
#include "workflow/workflow.h"

namespace vesk {
namespace {

std::string tool_input_word(const std::string& word) {
  Json payload = Json::object();
  payload["tool_input"]["command"] = Json::array({word});
  return read_tool_input_field(payload, "command").value_or("<none>");
}

std::string hook_path_word(const std::string& word) {
  std::string invocation = git_hook_invocation_with("vesk githook", word);
  EXPECT_TRUE(invocation.ends_with(" githook")) << invocation;
  return invocation.substr(0, invocation.size() - std::string_view(" githook").size());
}

TEST(ShellQuote, EachUserKeepsItsBareSet) {
  struct Row {
    std::string word;
    std::string tool_input;
    std::string hook_path;
    std::string workflow;
  };
  const Row rows[] = {
      {"make", "make", "make", "make"},
      {"/usr/local/bin/vesk", "/usr/local/bin/vesk", "/usr/local/bin/vesk", "/usr/local/bin/vesk"},
      {"--flag=a/b:c@d+e_f.g", "--flag=a/b:c@d+e_f.g", "--flag=a/b:c@d+e_f.g", "--flag=a/b:c@d+e_f.g"},
      {"a,b", "a,b", "a,b", "'a,b'"},
      {"50%", "'50%'", "50%", "'50%'"},
      {"", "''", "''", "''"},
      {"two words", "'two words'", "'two words'", "'two words'"},
      {"it's", "'it'\\''s'", "'it'\\''s'", "'it'\\''s'"},
      {"'", "''\\'''", "''\\'''", "''\\'''"},
      {"$HOME", "'$HOME'", "'$HOME'", "'$HOME'"},
      {"~", "'~'", "'~'", "'~'"},
      {"*", "'*'", "'*'", "'*'"},
      {"a\nb", "'a\nb'", "'a\nb'", "'a\nb'"},
      {"a\tb", "'a\tb'", "'a\tb'", "'a\tb'"},
      {"\xc3\xa9", "'\xc3\xa9'", "'\xc3\xa9'", "'\xc3\xa9'"},
      {"a;b", "'a;b'", "'a;b'", "'a;b'"},
      {"a\\b", "'a\\b'", "'a\\b'", "'a\\b'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(tool_input_word(row.word), row.tool_input);
    EXPECT_EQ(hook_path_word(row.word), row.hook_path);
    EXPECT_EQ(quote_shell_word(row.word), row.workflow);
  }
}

// What shell_quote writes reads back as the word; an unfinished quote or escape reads as nothing.
TEST(ShellUnquote, ReadsBackWhatIsQuoted) {
  for (std::string_view word : {"vesk", "/opt/my tools/vesk", "it's", "", "a\\b", "\xc3\xa9", "'x'"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shell_unquote(shell_quote(word, "/-._")), std::string(word));
  }
  EXPECT_EQ(shell_unquote("a\\ b"), "a b");
  EXPECT_EQ(shell_unquote("'open"), std::nullopt);
  EXPECT_EQ(shell_unquote("end\\"), std::nullopt);
}

}  // namespace
}  // namespace vesk
