/*
 * Runs one table row in a World and checks its output, error and exit code; the row's files stay
 * written, but its environment overrides last for that run only.
 */
#include "run_case.h"

#include <gtest/gtest.h>

namespace vesk::test {

void expect_result(const RunResult& r, const std::string& out, const std::string& err, int code) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.code, code);
}

RunResult expect_run(World& world, const RunCase& c) {
  SCOPED_TRACE(c.name.empty() ? testing::PrintToString(c.args) : c.name);
  for (const auto& [path, content] : c.files) world.write(path, content);
  // Restored after the run so one row's overrides never leak into the next row sharing this world.
  const Env before = world.env;
  for (const auto& [name, value] : c.env) world.env[name] = value;
  RunResult r = world.run(c.args, c.input);
  world.env = before;
  // A nullopt expectation skips this check.
  if (c.out) {
    EXPECT_EQ(r.out, *c.out);
  }
  if (c.err) {
    EXPECT_EQ(r.err, *c.err);
  }
  EXPECT_EQ(r.code, c.code);
  return r;
}

}  // namespace vesk::test
