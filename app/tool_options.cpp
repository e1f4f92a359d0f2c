// The tool's options: registration, the help and version requests, the
// recursion depth, the start directory and the removal of the start directory.
#include "app/tool_options.h"

#include <cstdint>
#include <string>

#include "app/app_params.h"
#include "app/screens.h"
#include "app/start_dir.h"
#include "app/whole_number.h"
#include "cmdline/cmd_line_parser.h"
#include "common/dir_exists.h"
#include "common/text_routines.h"

namespace {

// What the command line asks for, read off the parser so that the parser can
// go before anything is decided.
struct TToolRequest {
  bool helpWanted = false;
  bool versionWanted = false;
  bool depthGiven = false;
  std::string depthValue;  // the value of option r, one pair of enclosing quotes removed
  std::string lastArgument;
  bool removeStartDir = false;
};

}  // namespace

void SetUpToolParser(TVxCmdLineParser& parser) {
  parser.SetParsingMode(pmProgramArgs);
  parser.SetUsageFormat(ufColumns);
  parser.AddOption("r", "recurse", vkRequired, false, false,
                   "Recursively removes empty directories up to level X in the directory structure (default X=" +
                       IntToText(kDefaultMaxDepth) + ").",
                   "X", "main");
  parser.AddOption("d", "remove-main-dir", vkNone, false, false,
                   "Also removes the input directory given on the command line (if empty).", "", "main");
  parser.AddOption("h", "help", vkNone, false, false, "Show this help.", "", "main");
  parser.AddShortOption("?", vkNone, false, true, "", "", "");
  parser.AddOption("V", "version", vkNone, false, false, "Show application version.", "", "main");
}

std::string ToolOptionsUsage(const TVxCmdLineParser& parser) {
  return "Available options:\n" + parser.BuildOptionsUsage("  ", "main", 102, "  ", 30);
}

namespace {

TToolRequest ReadToolRequest() {
  TVxCmdLineParser parser;
  SetUpToolParser(parser);
  AppParams.OptionsUsage = ToolOptionsUsage(parser);
  parser.Parse();

  TToolRequest request;
  // Parse errors and leftover items are not looked at: an unregistered option
  // or a stray argument is ignored. An empty argument still counts as one.
  request.helpWanted = parser.ArgCount() == 0 || parser.LongOptionGiven("help") || parser.OptionGiven("?");
  request.versionWanted = parser.OptionGiven("version");
  request.depthGiven = parser.OptionGiven("r");
  request.depthValue = parser.OptionValue("r", IntToText(kDefaultMaxDepth));
  if (parser.ArgCount() > 0) request.lastArgument = LastArgument(parser);
  request.removeStartDir = parser.OptionGiven("d");
  return request;
}

// The depth asked for by option r, or the end of the program when it is not a
// non-negative whole number.
int32_t ReadMaxDepth(const std::string& value) {
  std::string depthText = TrimText(value);
  if (depthText.empty()) depthText = IntToText(kDefaultMaxDepth);
  int32_t depth = 0;
  if (!ReadWholeNumber(depthText, depth) || depth < 0) {
    ExitWithError("Invalid recurse depth value: " + depthText + ". Should be a non-negative integer.");
  }
  return depth;
}

}  // namespace

std::string LastArgument(const TVxCmdLineParser& parser) {
  return parser.Argv().empty() ? std::string() : parser.Argv().back();
}

void ReadToolOptions() {
  const TToolRequest request = ReadToolRequest();
  // A help request wins over everything else, invalid input included.
  if (request.helpWanted) ShowHelpScreen();
  if (request.versionWanted) ShowVersionBanner(true);
  // The depth is checked before the directory, so with both wrong only the
  // depth is reported.
  if (request.depthGiven) AppParams.MaxDepth = ReadMaxDepth(request.depthValue);
  if (!ExpandStartDir(request.lastArgument, AppParams.StartDir) || !DirExists(AppParams.StartDir)) {
    ExitWithError("The last parameter should be the name of an existing directory.");
  }
  if (request.removeStartDir) AppParams.RemoveStartDir = true;
}
