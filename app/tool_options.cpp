// Interim option processing: the last argument, made absolute, is the start directory.
#include "app/tool_options.h"

#include <unistd.h>

#include <string>

#include "app/app_params.h"
#include "app/exits.h"
#include "common/dir_exists.h"

void ReadToolOptions(int argc, char* argv[]) {
  if (argc < 2) ExitWithMessage("", 0);
  std::string directory = argv[argc - 1];
  if (directory.empty() || directory[0] != '/') {
    char* workDir = ::getcwd(nullptr, 0);
    const std::string base = workDir ? workDir : "";
    ::free(workDir);
    directory = (base == "/" ? base : base + "/") + directory;
  }
  AppParams.StartDir = directory;
  if (!DirExists(AppParams.StartDir)) {
    ExitWithMessage("The last parameter should be the name of an existing directory.", 1);
  }
}
