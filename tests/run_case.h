// One shared row type for the tables of runs in the black-box tests, and the check that
// runs a row and compares everything it expects.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {

// Environment overrides of a run; nullopt unsets the variable.
using Env = std::map<std::string, std::optional<std::string>>;

// A run of vesk and what it must give. Tables fill it with designated initializers and
// leave out what is empty: no files, no arguments, no input, empty output, exit code 0.
struct RunCase {
  std::string name{};                          // names the case in a failure; empty: the arguments do
  std::map<std::string, std::string> files{};  // written before the run (path as World::path takes it)
  std::vector<std::string> args{};
  Env env{};            // on top of the world's environment, for this run only
  std::string input{};  // standard input
  // The exact standard output and error; nullopt leaves one to the table's own checks.
  std::optional<std::string> out = "";
  std::optional<std::string> err = "";
  int code = 0;
};

// Expects a result exactly: its output, error and exit code.
void expect_result(const RunResult& r, const std::string& out, const std::string& err = "", int code = 0);

// Runs the case in the world and expects its output, error and exit code exactly; a mismatch
// names the case. Returns the result for any further checks of the table.
RunResult expect_run(World& world, const RunCase& c);

}  // namespace vesk::test
