// Environment variables as the program reads them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vesk {

// The variable's value when it is set and valid UTF-8 (an empty value counts as set).
std::optional<std::string> env_text(const char* name);

// The variable's value as bytes when it is set, UTF-8 or not: for values that name paths.
std::optional<std::string> env_bytes(const char* name);

// The process's current directory; absent when it cannot be read.
std::optional<std::string> current_directory();
// Whether the current directory cannot be read because it has been removed.
bool current_directory_removed();

// The absolute path of the running executable; absent when the system cannot tell it.
std::optional<std::string> current_executable_path();

// The id of this process.
long current_process_id();

// The account this process acts as (its effective user id), read once.
uid_t current_user_id();

}  // namespace vesk
