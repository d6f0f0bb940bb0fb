// Environment variables as the program reads them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The variable's value when it is set and valid UTF-8 (an empty value counts as set).
std::optional<std::string> env_text(const char* name);

// The variable's value as bytes when it is set, UTF-8 or not: for values that name paths.
std::optional<std::string> env_bytes(const char* name);

// The process's current directory; absent when it cannot be read.
std::optional<std::string> current_directory();
// Whether the current directory cannot be read because it has been removed.
bool current_directory_removed();

// The process's current directory as the user's shell names it: $PWD when it is an
// absolute path to this very directory (it keeps the links the user went through), else
// current_directory(). Absent when the directory cannot be read.
std::optional<std::string> shell_working_directory();

// This process's environment as NAME=value entries, with `name` set to `value`.
std::vector<std::string> environment_with(std::string_view name, std::string_view value);

// The absolute path of the running executable; absent when the system cannot tell it.
std::optional<std::string> current_executable_path();

// The id of this process.
long current_process_id();

// The account this process acts as (its effective user id), read once.
uid_t current_user_id();

}  // namespace vesk
