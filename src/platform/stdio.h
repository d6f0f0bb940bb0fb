// Whole reads of standard input and whole writes to standard output and error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/warnings.h"

namespace vesk {

// Reads standard input to its end; absent when a read fails.
std::optional<std::string> read_stdin();
// Reads standard input to its end; a read error ends the reading and keeps what came before.
std::string read_stdin_until_error();

// Writes all bytes, retrying short writes; failures are ignored (the reader may be gone).
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Writes a warning on standard error, unless this run of vesk has already written the
// same text: two steps that meet one fault say so once.
void write_warning(std::string_view warning);
// Writes each warning through `write_warning`, in order.
void write_warnings(const Warnings& warnings);

// Prints "vesk: {message}\n" on standard error.
void print_error(std::string_view message);

// True when standard input is a terminal (a person, not an agent).
bool stdin_is_terminal();

}  // namespace vesk
