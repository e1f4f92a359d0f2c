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

bool IsOptionItem(const TClpParam& item) {
  return item.Kind == pkShortOption || item.Kind == pkShortOptionValue || item.Kind == pkLongOption ||
         item.Kind == pkLongOptionValue;
}

bool HasInlineValue(const TClpParam& item) { return item.Kind == pkShortOptionValue || item.Kind == pkLongOptionValue; }

// The registered option that option item `item` names, or -1.
int32_t OptionOfItem(const TVxCmdLineParser& parser, const TClpParam& item) {
  const bool isLong = item.Kind == pkLongOption || item.Kind == pkLongOptionValue;
  return isLong ? parser.FindLongOption(item.Name) : parser.FindShortOption(item.Name);
}

// Whether option item `item`, which names `option`, gives it a value it takes none of.
bool ValueForNone(const TVxCmdLineParser& parser, const TClpParam& item, int32_t option) {
  return HasInlineValue(item) && parser.Options[static_cast<size_t>(option)].ValueKind == vkNone;
}

// The options as the items give them, up to "--". An option given a value it
// takes none of counts as not given (StrayItemMessage names it). The last
// argument is the directory: it may still ask for help or the version, but
// never sets d or r, so that "/d" or a directory called "-d" is only swept.
void ReadOptionItems(const TVxCmdLineParser& parser, TToolRequest& request) {
  const int32_t lastPosition = parser.ArgCount() - 1;
  const int32_t help = parser.FindLongOption("help");
  const int32_t question = parser.FindShortOption("?");
  const int32_t version = parser.FindLongOption("version");
  const int32_t depth = parser.FindShortOption("r");
  const int32_t removeDir = parser.FindShortOption("d");
  for (const TClpParam& item : parser.Params) {
    if (item.Kind == pkStopParsing) break;
    if (!IsOptionItem(item)) continue;
    const int32_t option = OptionOfItem(parser, item);
    if (option < 0) continue;
    if (ValueForNone(parser, item, option)) continue;
    if (option == help || option == question) request.helpWanted = true;
    if (option == version) request.versionWanted = true;
    if (item.Position == lastPosition) continue;
    if (option == removeDir) request.removeStartDir = true;
    if (option == depth) {
      request.depthGiven = true;
      // Without a value of its own the option keeps the one given before.
      if (HasInlineValue(item) || !item.Value.empty()) request.depthValue = StripQuotes(item.Value, '"');
    }
  }
}

TToolRequest ReadToolRequest() {
  TVxCmdLineParser parser;
  SetUpToolParser(parser);
  AppParams.OptionsUsage = ToolOptionsUsage(parser);
  parser.Parse();

  TToolRequest request;
  ReadOptionItems(parser, request);
  // An empty argument counts as one here, though the parser makes no item of it.
  if (parser.ArgCount() == 0) request.helpWanted = true;
  if (parser.ArgCount() > 0) request.lastArgument = LastArgument(parser);
  request.strayItemMessage = StrayItemMessage(parser);
  return request;
}

// The depth asked for by option r, or the end of the program when it is not a
// non-negative whole number.
int32_t ReadMaxDepth(const std::string& value) {
  std::string depthText = TrimText(value);
  if (depthText.empty()) depthText = IntToText(kDefaultMaxDepth);
  int32_t depth = 0;
  if (!ReadWholeNumber(depthText, depth) || depth < 0) {
    // The value as typed, shown as every name is.
    ExitWithError("Invalid recurse depth value: " + std::string(StdOut().Shown(depthText)) +
                  ". Should be a non-negative integer.");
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
  const auto valueOfNone = [](const TClpParam& item) {
    return "Option takes no value: " + DoubleQuoted(item.Text) + ".";
  };
  bool afterStopSwitch = false;
  for (const TClpParam& item : parser.Params) {
    if (item.Position == lastPosition) continue;
    // What follows "--" is never an option, so it can only be a further directory.
    if (afterStopSwitch) return surplus(item);
    if (item.Kind == pkStopParsing) {
      afterStopSwitch = true;
    } else if (IsOptionItem(item)) {
      const int32_t option = OptionOfItem(parser, item);
      // On Linux "/name" is far more often a path than an option.
      if (option < 0) return item.Text.starts_with('/') ? surplus(item) : unknownOption(item);
      // "-d=0" or "--remove-main-dir=false" must not pass for what it is not.
      if (ValueForNone(parser, item, option)) return valueOfNone(item);
    } else if (!item.Parsed) {
      // A plain or quoted parameter, or a prefix without a name ("-", "/",
      // "-="): accounted for only when an option took it as its value.
      return surplus(item);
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
