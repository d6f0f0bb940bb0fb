// Loading the user's handlers.yml on the hook road: refusals and their messages.
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

const std::string kPrompt = R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","prompt":"hi"})";

TEST(HandlerLoad, Messages) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // absent: no handlers.yml
    mode_t mode;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;  // "{}" stands for the file's path
  };
  const std::string valid = "handlers:\n  - name: ctx\n    events: [prompt]\n    command: [/bin/echo]\n";
  const Case cases[] = {
      {"missing file", std::nullopt, 0644, {}, ""},
      {"empty file", "", 0644, {}, ""},
      {"comments only", "# nothing yet\n\n", 0644, {}, ""},
      {"valid", valid, 0644, {}, ""},
      // Who the group holds decides a group-writable file (see the user files' tests).
      {"other-writable", valid, 0646, {},
       "vesk: {} is writable by everyone (mode 0646). Refusing to run its handlers. Run `chmod go-w {}`. Running no "
       "handlers.\n"},
      {"switched off before the mode is read", valid, 0666, {{"VESK_HANDLERS", " OFF "}}, ""},
      {"unknown key", "handlers: []\nhandler: []\n", 0644, {}, "vesk: {} is not valid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.env = c.env;
    std::string path = world.home + "/.config/vesk/handlers.yml";
    if (c.file) world.write(path, *c.file, c.mode);
    RunResult r = world.hook(kPrompt);
    std::string err = c.err;
    for (std::size_t at; (at = err.find("{}")) != std::string::npos;) err.replace(at, 2, path);
    if (err.ends_with(": ")) {
      EXPECT_TRUE(r.err.starts_with(err)) << r.err;
      EXPECT_TRUE(r.err.ends_with(". Running no handlers.\n")) << r.err;
      EXPECT_EQ(r.err.find(".. Running"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, err);
    }
    EXPECT_EQ(r.code, 0);
  }
}

}  // namespace
}  // namespace vesk::test
