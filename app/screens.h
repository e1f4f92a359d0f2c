// The screens the program describes itself with, and the exit for invalid input.
// Everything goes to standard output; a failed write throws EInOutError.
#pragma once

#include <string_view>

// The three-line version banner: product, version, platform and release
// date; the one-line description; maker and web address. With `exitAfter` the
// program then ends with exit code 0; otherwise the call returns.
void ShowVersionBanner(bool exitAfter);

// The six-line short usage block, naming AppParams.ProgramName; it ends with
// an empty line.
void ShowShortUsage();

// The eleven-line block of example commands, starting with an empty line.
void ShowExamples();

// Banner, an empty line, short usage, AppParams.OptionsUsage and the examples;
// then ends the program with exit code 0.
[[noreturn]] void ShowHelpScreen();

// `message` and an empty line (both left out when `message` is empty), the
// short usage block and the hint to run with --help; then ends the program
// with exit code 1.
[[noreturn]] void ExitWithError(std::string_view message);
