// Defaults of the settings record.
#include "app/app_params.h"

#include "common/executable_path.h"

// Holds the shared settings record and resets it in place, so the reset must run before option
// values are stored or they are lost.
TAppParams AppParams;

std::string ProgramFileName(const std::string& executablePath) {
  const size_t separator = executablePath.find_last_of("/\\");
  // A path ending in a separator gives empty text: for "a/" substr(2) starts at the end, which is
  // allowed.
  return separator == std::string::npos ? executablePath : executablePath.substr(separator + 1);
}

void PrepareAppParams() {
  AppParams.ProgramName = ProgramFileName(ExecutablePath());
  AppParams.OptionsUsage.clear();
  AppParams.MaxDepth = kDefaultMaxDepth;
  AppParams.StartDir.clear();
  AppParams.RemoveStartDir = false;
}
