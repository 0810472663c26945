#pragma once

// What the program tells its user outside its window: the usage on standard output, a refusal
// as one line on standard error. A windowed program on Windows has no console to show either,
// so there the same text also goes into a message box.

#include <string>

namespace vrel {

// The --help text.
void showUsage(const char* text);

// One line, "vrel: " and `reason` (which holds no line break).
void showError(const std::string& reason);

}  // namespace vrel
