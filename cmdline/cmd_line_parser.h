// TVxCmdLineParser: a reusable command-line parser. It registers options,
// holds the program's arguments, classifies them into items with a list of
// errors, answers queries and renders the options section of a help screen.
// It knows nothing of the program that uses it and touches the file system
// only to name the program: its path, read from /proc/self/exe (ExecutablePath).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Line break of generated usage text.
inline constexpr char ENDL[] = "\n";
// Prefix of a long option name.
inline constexpr char LONGOPTPREFIX[] = "--";
// Separates an option name from an inline value.
inline constexpr char EQCHAR = '=';
// Initial value of StopParsingSwitch.
inline constexpr char DEFAULTSTOPPARSINGSWITCH[] = "--";
// Each of these characters introduces a short option.
inline constexpr char SHORTOPTPREFIXES[] = "-/";
// ValueName of a fresh option record, and the placeholder shown in usage text
// for an option whose ValueName is empty.
inline constexpr char DEFAULTUSAGEARGNAME[] = "ARG";

// Whether an option takes a value.
enum TClpValueKind : int32_t { vkNone = 0, vkRequired = 1, vkOptional = 2 };

// Which names an option has; nkNone only in a record whose registration has
// not completed.
enum TClpNameKind : int32_t { nkNone = 0, nkShort = 1, nkLong = 2, nkBoth = 3 };

// Classification of one command-line item.
enum TClpParamKind : int32_t {
  pkCommand = 0,           // the item standing at CommandPosition
  pkStickedParam = 1,      // an item at the position of a registered sticked parameter
  pkParam = 2,             // a plain parameter, no option prefix
  pkShortOption = 3,       // "-name" or "/name"
  pkShortOptionValue = 4,  // "-name=value" or "/name=value"
  pkLongOption = 5,        // "--name"
  pkLongOptionValue = 6,   // "--name=value"
  pkInvalidOption = 7,     // a prefix without a name: "--", "--=", "-", "/", "-=", "/="
  pkStopParsing = 8,       // the stop-parsing switch
  pkQuotedParam = 9        // an item whose first character is a double quote
};

// Where Argv comes from. ParsingMode is stored as a plain 32-bit number; any
// value other than pmProgramArgs behaves like pmNone.
enum TClpParsingMode : int32_t { pmNone = 0, pmProgramArgs = 1 };

// Layout of generated usage text: everything on one line; short and long form
// in one aligned names column; short and long forms in two aligned columns.
// Any other value renders every entry empty.
enum TClpUsageFormat : int32_t { ufPlain = 0, ufAligned = 1, ufColumns = 2 };

// An argument vector.
using TArgv = std::vector<std::string>;

// One registered option.
struct TClpOption {
  std::string ShortName;  // without its prefix character; empty if none
  std::string LongName;   // without "--"; empty if none
  std::string Value;      // last value assigned by parsing, quotes kept
  TClpValueKind ValueKind = vkNone;
  TClpNameKind NameKind = nkNone;
  bool UserFlag = false;   // the caller's; the parser only stores it
  bool Given = false;      // the option occurred in the last parse
  bool Processed = false;  // an occurrence was handled; always set with Given
  bool Hidden = false;     // left out of usage text
  std::string Description;
  std::string ValueName = DEFAULTUSAGEARGNAME;  // shown in usage text
  std::string Group;                            // selects options for one usage section
};

// One non-empty command-line item of the last parse.
struct TClpParam {
  std::string Text;   // the item exactly as it stands in Argv
  std::string Name;   // option items: the name without prefix and inline value
  std::string Value;  // option items: the value found (inline or the next item)
  TClpParamKind Kind = pkParam;
  int32_t Position = 0;  // 0-based index in Argv
  bool Parsed = false;   // the item has been accounted for
};

// One parse error. Position is the 0-based index of the item in Params; Param
// is the item's text, or the bare option name for errors about an option.
struct TClpError {
  std::string Param;
  std::string Message;
  int32_t Position = 0;
};

// An item that nothing accounted for; Position is its index in Params.
struct TClpUnknownParam {
  std::string Text;
  int32_t Position = 0;
};

// A registered command, recognised under either text.
struct TClpCommand {
  std::string Name;
  std::string Alias;
};

// A registered sticked (positional) parameter.
struct TClpStickedParam {
  int32_t Position = 0;  // 1-based argument position in Argv
  std::string Value;     // set by parsing
};

// Registers the process's own arguments for every parser created later with
// the default constructor. main calls it once with its argc and argv, before
// any parser exists. argv[0] is ignored, since argument 0 is always
// ExecutablePath(); argv[1..argc-1] are copied unchanged, empty ones included.
// Until it is called the program counts as started without arguments.
void SetProgramArguments(int argc, const char* const* argv);

// The parser. Call order: create; SetParsingMode (and SetUsageFormat);
// register options; Parse once; query. Parse collects every problem of the
// input in Errors and never throws for bad input; only exhausted memory escapes.
class TVxCmdLineParser {
 public:
  // A parser over the process's arguments: argument 0 is ExecutablePath(),
  // arguments 1..N those registered with SetProgramArguments.
  TVxCmdLineParser();
  // A parser over `programArgs` instead of the process's arguments: element 0
  // stands for argument 0 (the executable's path), the rest for arguments 1..N.
  // This lets a caller, a test above all, parse a vector of its own.
  explicit TVxCmdLineParser(TArgv programArgs);
  virtual ~TVxCmdLineParser();
  TVxCmdLineParser(const TVxCmdLineParser&) = delete;
  TVxCmdLineParser& operator=(const TVxCmdLineParser&) = delete;

  // --- Acquisition ---

  // The whole command line, arguments 0..N, for display: each argument that
  // holds a blank (code 32; a tab does not count) enclosed in one pair of double
  // quotes, nothing inside escaped; one blank between arguments; characters
  // below code 33 at its start removed. Independent of ParsingMode.
  const std::string& CommandLine() const { return commandLine_; }
  // What Parse reads: arguments 1..N in pmProgramArgs mode, empty otherwise.
  const TArgv& Argv() const { return argv_; }
  // Always the number of entries in Argv().
  int32_t ArgCount() const { return static_cast<int32_t>(argv_.size()); }
  int32_t ParsingMode() const { return parsingMode_; }
  // Stores `mode` and rebuilds CommandLine and Argv, but only when `mode`
  // differs from the current value.
  void SetParsingMode(int32_t mode);

  // --- Registration ---

  // Registers an option or updates the one already registered under one of its
  // names. Both names are trimmed of characters below code 33; when both end
  // up empty nothing happens. Unless AllowDuplicates, the record found by the
  // short name, else by the long name, is updated: every field but Value is
  // overwritten (an empty name clears the record's name; Given is cleared).
  // Otherwise a record is appended.
  void AddOption(std::string_view shortName, std::string_view longName, TClpValueKind valueKind = vkNone,
                 bool userFlag = false, bool hidden = false, std::string_view description = {},
                 std::string_view valueName = {}, std::string_view group = {});
  // Registers an option by its short name alone, used as given (not trimmed,
  // not checked for emptiness). Unless AllowDuplicates, an option found by
  // FindOption (short name first, then a long name equal to `shortName`) is
  // updated and keeps its LongName and Value; otherwise a record is appended.
  void AddShortOption(std::string_view shortName, TClpValueKind valueKind = vkNone, bool userFlag = false,
                      bool hidden = false, std::string_view description = {}, std::string_view valueName = {},
                      std::string_view group = {});
  // Appends a command recognised as `name` or `alias` at CommandPosition.
  void AddCommand(std::string_view name, std::string_view alias = {});
  // Appends a sticked parameter expected at the 1-based argument `position`.
  void AddStickedParam(int32_t position);

  // --- Lookups: a 0-based index, or -1 when nothing matches. An empty name is
  // never found. With IgnoreCase, only "a".."z" and "A".."Z" match across case.

  // The first option whose ShortName equals `name`.
  int32_t FindShortOption(std::string_view name) const;
  // The first option whose LongName equals `name`.
  int32_t FindLongOption(std::string_view name) const;
  // FindShortOption, and when that finds nothing, FindLongOption.
  int32_t FindOption(std::string_view name) const;
  // The first command whose Name or Alias equals `text`.
  int32_t FindCommand(std::string_view text) const;
  // The first sticked parameter registered at the 1-based `position`.
  int32_t FindStickedParam(int32_t position) const;

  // --- Parsing ---

  // Rebuilds Params from Argv (empty arguments give no item), marks the
  // options that occur as Given with their values, records CommandName and the
  // sticked parameters' values, moves the items after StopParsingSwitch to
  // UnparsedParams, and appends to Errors and UnknownParams. Nothing but
  // Params is reset, so a second call adds to the results of the first.
  void Parse();
  // The kind of an item judged by its text alone (pkParam to pkQuotedParam);
  // case-sensitive, IgnoreCase plays no part.
  TClpParamKind ClassifyParam(std::string_view text) const;
  // Appends one error.
  void AddError(std::string_view param, std::string_view message, int32_t position);

  // --- Queries: they read the option records only, through the lookups.

  // The option with short name `name` is registered and was given.
  bool ShortOptionGiven(std::string_view name) const;
  // The option with long name `name` is registered and was given.
  bool LongOptionGiven(std::string_view name) const;
  // ShortOptionGiven or, failing that, LongOptionGiven: either name of an
  // option answers for it.
  bool OptionGiven(std::string_view name) const;
  // `defaultValue` unchanged when no option is called `name`; otherwise the
  // option's stored Value without one enclosing pair of double quotes, given or
  // not (so a registered option that was not given yields its empty Value).
  std::string OptionValue(std::string_view name, std::string_view defaultValue) const;

  // --- Usage text ---

  TClpUsageFormat UsageFormat() const { return usageFormat_; }
  void SetUsageFormat(TClpUsageFormat format);
  // The options section of a help screen: one entry per option that is not
  // Hidden and, when `groupFilter` is not empty, whose Group equals it; names
  // after `indent`, then `separator` and the description, wrapped to
  // `maxLineLen` bytes with continuation lines indented to the description.
  // The names column is at most `maxNamesWidth` bytes wide (from the line's
  // start); wider names push their description right. When `maxNamesWidth` is
  // not below `maxLineLen`, 90 and 30 are used instead. Lines are separated by
  // ENDL; trailing blanks and line breaks of the whole text are removed.
  std::string BuildOptionsUsage(std::string_view indent, std::string_view groupFilter, int32_t maxLineLen,
                                std::string_view separator, int32_t maxNamesWidth) const;

  // --- Results and settings: plain fields, read (and the settings changed)
  // by the caller as they are.

  std::vector<TClpError> Errors;            // in the order found
  std::vector<TClpParam> Params;            // the items of the last parse
  std::vector<TClpOption> Options;          // registration order; never removed, so indexes stay valid
  std::vector<std::string> UnparsedParams;  // items after the stop-parsing switch, verbatim
  std::vector<TClpCommand> Commands;
  std::vector<TClpStickedParam> StickedParams;
  std::vector<TClpUnknownParam> UnknownParams;
  std::string StopParsingSwitch = DEFAULTSTOPPARSINGSWITCH;
  bool IgnoreCase = false;       // names compared after ASCII upper-casing
  bool AllowDuplicates = false;  // registration always appends
  int32_t CommandPosition = -1;  // 1-based argument position of a command; -1: none
  std::string CommandName;       // the command recognised by the last parse

 private:
  // Arguments 0..N: the caller's own vector, or the process's.
  TArgv ProgramArguments() const;
  std::string BuildCommandLine() const;
  void BuildArgv();
  // The phases of Parse: every argument classified into Params, then each
  // item consumed in turn, then what nothing consumed reported.
  void ClassifyItems();
  void ConsumeItems();
  void ReportUnparsed();
  void ParseCommandItem(size_t index);
  void ParseStickedItem(size_t index);
  void ParseOptionItem(size_t index);

  std::optional<TArgv> ownArguments_;
  std::string commandLine_;
  TArgv argv_;
  int32_t parsingMode_ = pmNone;
  TClpUsageFormat usageFormat_ = ufAligned;
};

// `text` broken after break characters (the blank and
// !"#$%()*+,-.:;<=>@[\]^{|}~) into lines of at most `maxLineLen` bytes, each
// followed by `lineBreak`, with the trailing characters below code 33 of the
// whole removed. Continuation lines are `indentWidth` copies of `padChar`
// followed by their segment trimmed at both ends; the first line is kept as
// cut, trailing blank included, unless `padFirstLine` makes it one of them.
// A text not longer than `indentWidth`, or a `maxLineLen` of 0, comes back
// unchanged. A stretch without a break character is cut after exactly the
// available width, and never after less than one byte.
std::string WrapIndented(std::string_view text, int32_t maxLineLen, int32_t indentWidth, bool padFirstLine,
                         char padChar, std::string_view lineBreak);

// `text` without its first and last character when it is at least two bytes
// long and both are `quoteChar`; otherwise `text` unchanged.
std::string StripQuotes(std::string_view text, char quoteChar);
