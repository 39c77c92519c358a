#pragma once

#include <string>

namespace shared {

/// Shows `prompt` on the terminal and reads one line with echo switched off; the line feed is
/// not part of the answer. Without a terminal the line is read from standard input.
std::string read_password(const std::string& prompt = "Enter your password: ");

}  // namespace shared
