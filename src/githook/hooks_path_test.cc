#include "githook/hooks_path.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ScriptCallsVeskGithook, Cases) {
  struct Case {
    const char* label;
    const char* text;
    bool calls;
  };
  const Case cases[] = {
      {"exec", "#!/bin/sh\nexec vesk githook pre-commit \"$@\"\n", true},
      {"indented, after other commands", "#!/bin/sh\nset -e\n  make fmt\n\tvesk githook pre-commit \"$@\"\n", true},
      {"an absolute path", "/usr/local/bin/vesk githook pre-commit\n", true},
      {"a quoted path", "\"$HOME/bin/vesk\" githook pre-commit \"$@\"\n", true},
      {"ended by a semicolon", "vesk githook pre-commit; echo done\n", true},
      {"the last line without a line feed", "#!/bin/sh\nvesk githook pre-commit", true},
      {"carriage returns", "#!/bin/sh\r\nvesk githook pre-commit \"$@\"\r\n", true},
      {"a comment", "#!/bin/sh\n# vesk githook pre-commit\n", false},
      {"a comment after a command", "exit 0  # exec vesk githook pre-commit \"$@\"\n", false},
      {"a comment glued to the command", "true #vesk githook pre-commit\n", false},
      {"the hook word in a comment", "vesk githook #pre-commit\n", false},
      {"a comment after the call", "exec vesk githook pre-commit \"$@\"  # the gate\n", true},
      {"a dispatcher, basename quoted", "exec vesk githook \"$(basename \"$0\")\" \"$@\"\n", true},
      {"a dispatcher, basename bare", "vesk githook $(basename \"$0\") \"$@\"\n", true},
      {"a dispatcher, expansion quoted", "exec /opt/vesk githook \"${0##*/}\" \"$@\"\n", true},
      {"a dispatcher, expansion bare", "vesk githook ${0##*/};\n", true},
      {"a dispatcher in a comment", "# vesk githook \"$(basename \"$0\")\"\n", false},
      {"a dispatcher by another spelling", "vesk githook \"$(basename $0)\"\n", false},
      {"a variable of the script's own", "vesk githook \"$hook\"\n", false},
      {"the dispatcher's word with more glued on", "vesk githook ${0##*/}x\n", false},
      {"another hook", "vesk githook pre-push\n", false},
      {"a longer hook name", "vesk githook pre-commit-msg\n", false},
      {"another program", "myvesk githook pre-commit\n", false},
      {"another command of vesk", "vesk check pre-commit\n", false},
      {"the words on two lines", "vesk githook\npre-commit\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    // Tags any failure from the next expectation with the case's label, since all cases share one
    // test.
    SCOPED_TRACE(c.label);
    // The hook name stays fixed, so the pre-push and pre-commit-msg rows show that only the asked
    // name matches.
    EXPECT_EQ(script_calls_vesk_githook(c.text, "pre-commit"), c.calls);
  }
}

}  // namespace
}  // namespace vesk
