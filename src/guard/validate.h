// The checks of one guard: problems that keep it from working (`validate_guard`, which
// the hook path also uses to skip a guard), and lints that only `check` reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"

namespace vesk {

// One tool the program knows, with the tool-input fields it sends.
struct KnownTool {
  std::string_view name;
  std::vector<std::string_view> fields;
};

// The known tools, in table order.
const std::vector<KnownTool>& known_tools();

// The known tool-input fields, in the order they are listed to the user.
const std::vector<std::string_view>& known_fields();

// Problem texts that make the guard unusable or certain never to fire; empty when none.
std::vector<std::string> validate_guard(const Guard& guard);

// Further problems found by looking into the patterns; a guard with lints still works.
std::vector<std::string> lint_guard_patterns(const Guard& guard);

// What `check` and `doctor` say of one guard.
struct GuardFindings {
  std::vector<std::string> problems;  // validate_guard
  std::vector<std::string> lints;     // lint_guard_patterns
};

// The findings of each guard, in order.
std::vector<GuardFindings> check_guards(const std::vector<Guard>& guards);

// The problems of every guard, guard by guard; no lints.
std::vector<std::string> list_guard_problems(const std::vector<Guard>& guards);

// Each distinct text once, in the order of its first occurrence.
std::vector<std::string> dedup_names(const std::vector<std::string>& names);

}  // namespace vesk
