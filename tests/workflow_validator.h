// Every workflow file a test renders must also pass GitHub's workflow schema, as checked
// by the validator `./dev setup` installs from npm.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace vesk::test {

// Fails the test when the validator rejects the file, or is not installed.
inline void expect_github_accepts(const std::string& path) {
  const std::string validator = VESK_WORKFLOW_VALIDATOR;
  if (::access(validator.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "the workflow validator is not installed at " << validator << ". Run `./dev setup`.";
    return;
  }
  const RunResult r = run_process({validator, path}, {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"}, "/", "");
  EXPECT_EQ(r.code, 0) << "GitHub's workflow schema rejects " << path << ":\n" << r.out << r.err;
}

}  // namespace vesk::test
