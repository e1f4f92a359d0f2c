// The parser's construction, argument acquisition, option registration,
// parsing and queries. The usage text generator lives in usage_text.cpp.
#include "cmdline/cmd_line_parser.h"

#include <utility>

#include "common/executable_path.h"
#include "common/text_routines.h"

namespace {

// Arguments 1..N of the process, as main handed them over.
TArgv& RegisteredArguments() {
  // A function-local static exists from the first call on, so a parser created before
  // SetProgramArguments simply finds an empty vector.
  static TArgv arguments;
  return arguments;
}

// The view is built from a C string and ends before the terminating zero, so a zero byte never
// counts as a prefix.
bool IsShortOptPrefix(char c) { return std::string_view(SHORTOPTPREFIXES).find(c) != std::string_view::npos; }

// The cast to unsigned char keeps bytes from 128 up from arriving as negative numbers where char
// is signed.
std::string AsciiUpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  return upper;
}

// Name comparison of the lookups: byte for byte, or after ASCII upper-casing.
bool NamesMatch(std::string_view recordName, std::string_view name, bool ignoreCase) {
  if (!ignoreCase) return recordName == name;
  return AsciiUpperCased(recordName) == AsciiUpperCased(name);
}

bool TakesValue(TClpValueKind kind) { return kind == vkRequired || kind == vkOptional; }

// pkInvalidOption is left out on purpose of the result: such an item reaches no option handling
// and ends up in ReportUnparsed.
bool IsOptionKind(TClpParamKind kind) {
  return kind == pkShortOption || kind == pkShortOptionValue || kind == pkLongOption || kind == pkLongOptionValue;
}

// What both registrations store in an option record, apart from its names;
// the record's Value stays as it was.
void StoreRegistration(TClpOption& option, TClpValueKind valueKind, bool userFlag, bool hidden,
                       std::string_view description, std::string_view valueName, std::string_view group) {
  option.ValueKind = valueKind;
  option.UserFlag = userFlag;
  // Registering an option again after a parse makes the query methods answer "not given", although
  // its old Value is still there.
  option.Given = false;
  option.Processed = false;
  option.Hidden = hidden;
  option.Description = description;
  option.ValueName = valueName;
  option.Group = group;
}

}  // namespace

// Replaces the whole registered list, so a second call does not add to the first. A null argv or
// an argc below 2 leaves the list empty.
void SetProgramArguments(int argc, const char* const* argv) {
  TArgv arguments;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    // A null entry becomes an empty argument instead of being dropped, so the arguments after it
    // keep their positions.
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  RegisteredArguments() = std::move(arguments);
}

// --- Construction and acquisition ---

TVxCmdLineParser::TVxCmdLineParser() {
  // The parsing mode is still pmNone at this point, so BuildArgv leaves argv_ empty; Parse sees
  // arguments only after SetParsingMode(pmProgramArgs).
  commandLine_ = BuildCommandLine();
  BuildArgv();
}

// The optional is engaged even by an empty vector, so a parser built this way never falls back to
// the process's arguments.
TVxCmdLineParser::TVxCmdLineParser(TArgv programArgs) : ownArguments_(std::move(programArgs)) {
  commandLine_ = BuildCommandLine();
  BuildArgv();
}

TVxCmdLineParser::~TVxCmdLineParser() = default;

TArgv TVxCmdLineParser::ProgramArguments() const {
  if (ownArguments_) return *ownArguments_;
  TArgv arguments;
  arguments.reserve(RegisteredArguments().size() + 1);
  arguments.push_back(ExecutablePath());
  arguments.insert(arguments.end(), RegisteredArguments().begin(), RegisteredArguments().end());
  return arguments;
}

// Each argument is added with a blank before it: "/bin/x", "a b" and "c" give the text /bin/x "a
// b" c once the leading blank is gone. An empty argument adds just its blank, so two blanks then
// stand side by side.
std::string TVxCmdLineParser::BuildCommandLine() const {
  std::string line;
  for (const std::string& argument : ProgramArguments()) {
    line += ' ';
    line += argument.find(' ') != std::string::npos ? DoubleQuoted(argument) : argument;
  }
  // Drops the blank in front of argument 0, and with it whatever blanks or
  // control characters an unquoted (or empty) argument 0 begins with.
  size_t start = 0;
  while (start < line.size() && static_cast<unsigned char>(line[start]) < 33) ++start;
  return line.substr(start);
}

// Drops argument 0, so argv_[i] is argument i + 1; ClassifyItems relies on this offset. The
// emptiness check matters because begin() + 1 would lie past the end of an empty vector.
void TVxCmdLineParser::BuildArgv() {
  argv_.clear();
  if (parsingMode_ != pmProgramArgs) return;
  TArgv arguments = ProgramArguments();
  if (!arguments.empty()) argv_.assign(arguments.begin() + 1, arguments.end());
}

// Params and the other results of an earlier Parse are not touched here; only the input for the
// next one changes.
void TVxCmdLineParser::SetParsingMode(int32_t mode) {
  if (mode == parsingMode_) return;
  parsingMode_ = mode;
  commandLine_ = BuildCommandLine();
  BuildArgv();
}

// --- Registration ---

void TVxCmdLineParser::AddOption(std::string_view shortName, std::string_view longName, TClpValueKind valueKind,
                                 bool userFlag, bool hidden, std::string_view description, std::string_view valueName,
                                 std::string_view group) {
  const std::string shortTrimmed = TrimText(shortName);
  const std::string longTrimmed = TrimText(longName);
  if (shortTrimmed.empty() && longTrimmed.empty()) return;

  int32_t index = -1;
  if (!AllowDuplicates) {
    // The short name decides first. If it belongs to one record and the long name to another, the
    // short name's record is updated and the other stays as it is.
    if (!shortTrimmed.empty()) index = FindShortOption(shortTrimmed);
    if (index == -1 && !longTrimmed.empty()) index = FindLongOption(longTrimmed);
  }
  if (index == -1) {
    Options.emplace_back();
    index = static_cast<int32_t>(Options.size()) - 1;
  }

  // The reference is taken only after the possible emplace_back, which may move the records and
  // would leave an earlier reference dangling.
  TClpOption& option = Options[static_cast<size_t>(index)];
  option.LongName = longTrimmed;
  option.ShortName = shortTrimmed;
  StoreRegistration(option, valueKind, userFlag, hidden, description, valueName, group);
  // Both names empty was ruled out at the top, so the else branch has exactly one name to deal
  // with.
  if (!shortTrimmed.empty() && !longTrimmed.empty()) {
    option.NameKind = nkBoth;
  } else {
    option.NameKind = shortTrimmed.empty() ? nkLong : nkShort;
  }
}

void TVxCmdLineParser::AddShortOption(std::string_view shortName, TClpValueKind valueKind, bool userFlag, bool hidden,
                                      std::string_view description, std::string_view valueName,
                                      std::string_view group) {
  // FindOption never finds an empty name, so an empty short name appends a record on each call.
  int32_t index = AllowDuplicates ? -1 : FindOption(shortName);
  const bool isNew = index == -1;
  if (isNew) {
    Options.emplace_back();
    index = static_cast<int32_t>(Options.size()) - 1;
    Options.back().NameKind = nkShort;
  }

  TClpOption& option = Options[static_cast<size_t>(index)];
  option.ShortName = shortName;
  StoreRegistration(option, valueKind, userFlag, hidden, description, valueName, group);
  // A record that had a long name keeps it and now has both. After AddOption("", "help"),
  // AddShortOption("help") finds that record by its long name and turns nkLong into nkBoth.
  if (!isNew) option.NameKind = (option.NameKind == nkBoth || option.NameKind == nkLong) ? nkBoth : nkShort;
}

// Repeated names are not checked; FindCommand returns the first record that matches.
void TVxCmdLineParser::AddCommand(std::string_view name, std::string_view alias) {
  Commands.push_back(TClpCommand{std::string(name), std::string(alias)});
}

void TVxCmdLineParser::AddStickedParam(int32_t position) { StickedParams.push_back(TClpStickedParam{position, {}}); }

// --- Lookups ---

int32_t TVxCmdLineParser::FindShortOption(std::string_view name) const {
  // Without this check an empty name would match the first option that has only a long name, since
  // its ShortName is empty.
  if (name.empty()) return -1;
  for (size_t i = 0; i < Options.size(); ++i) {
    // The first match wins, so among records sharing a name under AllowDuplicates only the
    // earliest is reached by parsing and queries.
    if (NamesMatch(Options[i].ShortName, name, IgnoreCase)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TVxCmdLineParser::FindLongOption(std::string_view name) const {
  if (name.empty()) return -1;
  for (size_t i = 0; i < Options.size(); ++i) {
    if (NamesMatch(Options[i].LongName, name, IgnoreCase)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TVxCmdLineParser::FindOption(std::string_view name) const {
  const int32_t index = FindShortOption(name);
  return index != -1 ? index : FindLongOption(name);
}

int32_t TVxCmdLineParser::FindCommand(std::string_view text) const {
  if (text.empty()) return -1;  // a command without an alias must not answer to ""
  for (size_t i = 0; i < Commands.size(); ++i) {
    if (NamesMatch(Commands[i].Name, text, IgnoreCase) || NamesMatch(Commands[i].Alias, text, IgnoreCase)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t TVxCmdLineParser::FindStickedParam(int32_t position) const {
  for (size_t i = 0; i < StickedParams.size(); ++i) {
    if (StickedParams[i].Position == position) return static_cast<int32_t>(i);
  }
  return -1;
}

// --- Parsing ---

TClpParamKind TVxCmdLineParser::ClassifyParam(std::string_view text) const {
  const std::string_view longPrefix = LONGOPTPREFIX;
  // Tested first, so that the default switch "--" is not taken for an invalid option by the prefix
  // tests below.
  if (text == StopParsingSwitch) return pkStopParsing;
  if (text.empty()) return pkParam;
  if (text[0] == '"') return pkQuotedParam;
  // A bare "--" lands here only when the stop-parsing switch is something else.
  if (text == longPrefix) return pkInvalidOption;
  if (text.size() == 1 && IsShortOptPrefix(text[0])) return pkInvalidOption;
  if (text.size() == 2 && IsShortOptPrefix(text[0]) && text[1] == EQCHAR) return pkInvalidOption;
  if (text.size() == 3 && text.starts_with(longPrefix) && text[2] == EQCHAR) return pkInvalidOption;
  // Must come before the short test, because "-" is a short prefix too and "--name" would
  // otherwise become a short option called "-name".
  if (text.starts_with(longPrefix)) {
    return text.find(EQCHAR, longPrefix.size()) != std::string_view::npos ? pkLongOptionValue : pkLongOption;
  }
  if (IsShortOptPrefix(text[0])) {
    // The text after the prefix is one name: "-abc" is the option "abc", not three options. A
    // negative number such as "-5" is a short option as well.
    return text.find(EQCHAR, 1) != std::string_view::npos ? pkShortOptionValue : pkShortOption;
  }
  return pkParam;
}

void TVxCmdLineParser::AddError(std::string_view param, std::string_view message, int32_t position) {
  Errors.push_back(TClpError{std::string(param), std::string(message), position});
}

// Splits the item into name and value, looks the name up among the options of its own form, and
// takes the next item as the value if one is needed. The item ends up Parsed even when an error
// was added, so ReportUnparsed does not report it again.
void TVxCmdLineParser::ParseOptionItem(size_t index) {
  TClpParam& item = Params[index];
  const int32_t position = static_cast<int32_t>(index);
  const bool isLong = item.Kind == pkLongOption || item.Kind == pkLongOptionValue;
  std::string name = item.Text.substr(isLong ? std::string_view(LONGOPTPREFIX).size() : 1);
  std::string value;
  bool hasValue = false;
  if (item.Kind == pkShortOptionValue || item.Kind == pkLongOptionValue) {
    // The classification guarantees a separator here, and the first one splits: "--out=a=b" gives
    // the name "out" and the value "a=b". "--out=" gives an empty value that still counts as one,
    // so a required value is satisfied.
    const size_t eq = name.find(EQCHAR);
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }
  item.Name = name;

  // A short item never matches a long name, nor a long item a short one.
  const int32_t found = isLong ? FindLongOption(name) : FindShortOption(name);
  // The next item is not taken for an unknown option, so "-x 5" with no option "x" gives two
  // errors, the second for "5" as an unknown parameter.
  if (found == -1) {
    AddError(name, "Unregistered option", position);
  } else {
    TClpOption& option = Options[static_cast<size_t>(found)];
    option.Given = true;
    if (TakesValue(option.ValueKind) && !hasValue) {
      const bool hasNext = index + 1 < Params.size();
      // Only plain and quoted items qualify. With a required value, "--n -5" fails because "-5" is
      // classified as an option, while "--n=-5" stores "-5".
      if (hasNext && (Params[index + 1].Kind == pkParam || Params[index + 1].Kind == pkQuotedParam)) {
        // The next item is taken as it stands: enclosing quotes stay.
        value = Params[index + 1].Text;
        // Makes ConsumeItems and ReportUnparsed pass over the item.
        Params[index + 1].Parsed = true;
        hasValue = true;
      } else if (option.ValueKind == vkRequired) {
        AddError(name, "Option requires value", position);
      }
    }
    if (hasValue) {
      if (TakesValue(option.ValueKind)) {
        // A later occurrence overwrites an earlier value. An optional one without a value does not
        // get here, so "-o a -o" keeps "a".
        option.Value = value;
      } else {
        AddError(name, "Option does not accept value", position);
      }
    }
    option.Processed = true;
  }
  if (hasValue) item.Value = value;
  item.Parsed = true;
}

void TVxCmdLineParser::Parse() {
  Params.clear();
  // All items must be classified before any is consumed, because an option looks at the kind of
  // the item after it.
  ClassifyItems();
  ConsumeItems();
  ReportUnparsed();
}

void TVxCmdLineParser::ClassifyItems() {
  for (size_t i = 0; i < argv_.size(); ++i) {
    const std::string& text = argv_[i];
    // The index still advances, so an empty argument counts towards positions: in "", "build" the
    // second item stands at position 2, though it is Params[0].
    if (text.empty()) continue;
    const int32_t argPosition = static_cast<int32_t>(i) + 1;
    TClpParam item;
    item.Text = text;
    item.Position = static_cast<int32_t>(i);
    // Position outranks text: an item at CommandPosition is a command even if it reads "--x", and
    // it wins over a sticked parameter registered there.
    if (CommandPosition == argPosition) {
      item.Kind = pkCommand;
    } else if (FindStickedParam(argPosition) != -1) {
      item.Kind = pkStickedParam;
    } else {
      item.Kind = ClassifyParam(text);
    }
    Params.push_back(std::move(item));
  }
}

void TVxCmdLineParser::ConsumeItems() {
  for (size_t p = 0; p < Params.size(); ++p) {
    TClpParam& item = Params[p];
    if (item.Parsed) continue;  // taken as the value of the option before it
    if (item.Kind == pkCommand) {
      ParseCommandItem(p);
    } else if (item.Kind == pkStickedParam) {
      ParseStickedItem(p);
    } else if (item.Kind == pkStopParsing) {
      // Everything behind the switch is marked Parsed, so a command or sticked parameter standing
      // there is neither recognised nor reported as unknown.
      item.Parsed = true;
      for (size_t later = p + 1; later < Params.size(); ++later) {
        UnparsedParams.push_back(Params[later].Text);
        Params[later].Parsed = true;
      }
      break;
    } else if (IsOptionKind(item.Kind)) {
      ParseOptionItem(p);
    }
    // Plain, quoted and invalid items stay unparsed unless an option took them.
  }
}

void TVxCmdLineParser::ParseCommandItem(size_t index) {
  TClpParam& item = Params[index];
  item.Parsed = true;
  if (FindCommand(item.Text) != -1) {
    // Keeps the text as typed: a command called by its alias leaves the alias here, not the
    // registered Name.
    CommandName = item.Text;
  } else {
    CommandName.clear();
    AddError(item.Text, "Unknown command", static_cast<int32_t>(index));
  }
}

void TVxCmdLineParser::ParseStickedItem(size_t index) {
  TClpParam& item = Params[index];
  item.Parsed = true;
  // Looked up by the same argument position that classified the item, so
  // that skipped empty arguments cannot make it meet a different record.
  const int32_t argPosition = item.Position + 1;
  const int32_t sticked = FindStickedParam(argPosition);
  if (sticked != -1) {
    StickedParams[static_cast<size_t>(sticked)].Value = item.Text;
  } else {
    AddError(item.Text, "Sticked parameter not registered at position " + IntToText(argPosition),
             static_cast<int32_t>(index));
  }
}

// Has to run last, when the Parsed flags are final. Each leftover item is recorded twice, in
// Errors and in UnknownParams, under the same index.
void TVxCmdLineParser::ReportUnparsed() {
  for (size_t p = 0; p < Params.size(); ++p) {
    if (Params[p].Parsed) continue;
    const int32_t position = static_cast<int32_t>(p);
    AddError(Params[p].Text, "Unknown parameter", position);
    UnknownParams.push_back(TClpUnknownParam{Params[p].Text, position});
  }
}

// --- Queries ---

bool TVxCmdLineParser::ShortOptionGiven(std::string_view name) const {
  const int32_t index = FindShortOption(name);
  return index != -1 && Options[static_cast<size_t>(index)].Given;
}

bool TVxCmdLineParser::LongOptionGiven(std::string_view name) const {
  const int32_t index = FindLongOption(name);
  return index != -1 && Options[static_cast<size_t>(index)].Given;
}

// Checks two records if need be: when "v" is the short name of one option and the long name of
// another, either being given is enough, whereas OptionValue reads only the one with the short
// name.
bool TVxCmdLineParser::OptionGiven(std::string_view name) const {
  return ShortOptionGiven(name) || LongOptionGiven(name);
}

std::string TVxCmdLineParser::OptionValue(std::string_view name, std::string_view defaultValue) const {
  const int32_t index = FindOption(name);
  if (index == -1) return std::string(defaultValue);
  // Quotes are removed from the returned copy only; the stored Value keeps them.
  return StripQuotes(Options[static_cast<size_t>(index)].Value, '"');
}

std::string StripQuotes(std::string_view text, char quoteChar) {
  // The length check keeps a lone quote from serving as both ends. Two quotes give an empty text,
  // and of doubled quotes only the outer pair goes.
  if (text.size() >= 2 && text.front() == quoteChar && text.back() == quoteChar) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}
