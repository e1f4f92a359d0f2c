// The tool's options: registration, the help and version requests, the
// recursion depth, the start directory, the items nothing accounts for, and the
// removal of the start directory.
#include "app/tool_options.h"

#include <cstdint>
#include <string>

#include "app/app_params.h"
#include "app/screens.h"
#include "app/start_dir.h"
#include "app/whole_number.h"
#include "cmdline/cmd_line_parser.h"
#include "common/dir_exists.h"
#include "common/output.h"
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
  std::string strayItemMessage;  // StrayItemMessage: empty when every item is accounted for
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
  // An empty argument counts as one here, though the parser makes no item of it.
  request.helpWanted = parser.ArgCount() == 0 || parser.LongOptionGiven("help") || parser.OptionGiven("?");
  request.versionWanted = parser.OptionGiven("version");
  request.depthGiven = parser.OptionGiven("r");
  request.depthValue = parser.OptionValue("r", IntToText(kDefaultMaxDepth));
  if (parser.ArgCount() > 0) request.lastArgument = LastArgument(parser);
  request.strayItemMessage = StrayItemMessage(parser);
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

std::string StrayItemMessage(const TVxCmdLineParser& parser) {
  // The last argument is the directory, however the parser classified it (an
  // absolute path reads as an unregistered short option).
  const int32_t lastPosition = parser.ArgCount() - 1;
  const auto unknownOption = [](const TClpParam& item) { return "Unknown option: " + DoubleQuoted(item.Text) + "."; };
  const auto surplus = [](const TClpParam& item) {
    return "Surplus argument: " + DoubleQuoted(item.Text) + ". Only one directory is swept, the last argument.";
  };
  bool afterStopSwitch = false;
  for (const TClpParam& item : parser.Params) {
    if (item.Position == lastPosition) continue;
    // What follows "--" is never an option, so it can only be a further directory.
    if (afterStopSwitch) return surplus(item);
    switch (item.Kind) {
      case pkStopParsing: afterStopSwitch = true; break;
      case pkShortOption:
      case pkShortOptionValue:
        // On Linux "/name" is far more often a path than an option.
        if (parser.FindShortOption(item.Name) < 0)
          return item.Text.starts_with('/') ? surplus(item) : unknownOption(item);
        break;
      case pkLongOption:
      case pkLongOptionValue:
        if (parser.FindLongOption(item.Name) < 0) return unknownOption(item);
        break;
      default:
        // A plain or quoted parameter, or a prefix without a name ("-", "/",
        // "-="): accounted for only when an option took it as its value.
        if (!item.Parsed) return surplus(item);
        break;
    }
  }
  return std::string();
}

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
  // Only now, so that every message above stays what it was. An option that
  // is not known may be a dry run or a depth asked for: nothing is swept.
  if (!request.strayItemMessage.empty()) ExitWithError(std::string(StdOut().Shown(request.strayItemMessage)));
  if (request.removeStartDir) AppParams.RemoveStartDir = true;
}
