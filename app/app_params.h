// The application's settings record and its one instance.
#pragma once

#include <cstdint>
#include <string>

// The depth used when option r is absent or empty; also shown in the help text.
inline constexpr int32_t kDefaultMaxDepth = 500;

struct TAppParams {
  std::string ProgramName;      // file name of the running executable; empty when unknown
  std::string OptionsUsage;     // "Available options:\n" and the options section of the help screen
  int32_t MaxDepth = 0;         // directory levels below StartDir that the sweep lists; never negative
  std::string StartDir;         // absolute path of the directory to sweep
  bool RemoveStartDir = false;  // whether StartDir itself may be removed when it ends up empty
};

// The program's settings, filled by option processing and read by the screens and the sweep.
extern TAppParams AppParams;

// Gives every field of AppParams its default: the program name, depth 500, the rest empty.
void PrepareAppParams();

// The last component of `executablePath`: the text after its last "/" or "\"
// (the whole text when it holds neither).
std::string ProgramFileName(const std::string& executablePath);
