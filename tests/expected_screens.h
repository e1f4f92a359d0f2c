// The texts the program's screens must print, written out for the tests to
// compare byte for byte.
#pragma once

#include <string>

// The short usage block for a program file named `program`.
inline std::string ExpectedShortUsage(const std::string& program) {
  return "Usage: " + program +
         " [-r=X] [-d] [-h] [-V] Directory\n"
         "\n"
         "Mandatory arguments to long options are mandatory for short options too.\n"
         "Options are case-sensitive. Options in square brackets are optional.\n"
         "The last parameter must be the name of an existing directory.\n"
         "\n";
}

// The whole output of an error exit with `message`.
inline std::string ExpectedErrorExit(const std::string& program, const std::string& message) {
  return message + "\n\n" + ExpectedShortUsage(program) + "Try \"" + program + " --help\" for more info.\n";
}

// The first two lines of the version banner.
inline const std::string kExpectedBannerStart =
    "Voidnest version 1.0 [Linux 64-bit] (2018.01.19)\n"
    "Recursively removes empty subdirectories from the specified directory.\n";

// The help screen's options text, without a line break at its end. The one
// written copy of it: the unit test of the option table compares against it too.
inline const char kExpectedOptionsUsage[] =
    "Available options:\n"
    "  -r, --recurse=X        Recursively removes empty directories up to level X in the directory \n"
    "                         structure (default X=500).\n"
    "  -d, --remove-main-dir  Also removes the input directory given on the command line (if empty).\n"
    "  -h, --help             Show this help.\n"
    "  -V, --version          Show application version.";

// Everything the help screen prints after the banner and its empty line.
inline std::string ExpectedHelpBody(const std::string& program) {
  return ExpectedShortUsage(program) + kExpectedOptionsUsage +
         "\n"
         "\n"
         "Examples:\n"
         "\n"
         "Delete all empty subdirectories from \"\\home\\user\\some_dir\\\", but do not delete "
         "\"\\home\\user\\some_dir\\\" even if it is empty:\n"
         "  " +
         program +
         " \\home\\user\\some_dir\\\n"
         "\n"
         "Delete all empty subdirectories from \"\\home\\user\\some_dir\\\", and delete "
         "\"\\home\\user\\some_dir\\\" if it is empty.\n"
         "  " +
         program +
         " -d \\home\\user\\some_dir\\\n"
         "\n"
         "Remove all empty subdirectories from the current directory.\n"
         "  " +
         program + " .\\\n";
}

inline const char kMissingDirMessage[] = "The last parameter should be the name of an existing directory.";

// One progress line of the sweep for `path`, ending in `outcome` ("OK" or "FAILED").
inline std::string ExpectedRemoving(const std::string& path, const char* outcome = "OK") {
  return "Removing directory: \"" + path + "\" ... " + outcome + "\n";
}

// The sweep's summary: the empty line when something was removed, the three
// counts, and the errors line when a removal failed.
inline std::string ExpectedSummary(int all, int empty, int removed, int errors = 0) {
  std::string text = removed > 0 ? "\n" : "";
  text += "All directories: " + std::to_string(all) + "\nEmpty directories: " + std::to_string(empty) +
          "\nRemoved directories: " + std::to_string(removed) + "\n";
  if (errors > 0) text += "Errors: " + std::to_string(errors) + "\n";
  return text;
}
