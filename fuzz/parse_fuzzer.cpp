// Parse, then every query, on an arbitrary argument vector and an arbitrary
// registration, checking what the parsing rules promise for any input.
//
// Input: fields separated by NUL bytes. The first field is a set-up script, one
// letter per step, some steps taking the next fields:
//   A  register a sample set of five options        I  IgnoreCase
//   D  AllowDuplicates                              S  StopParsingSwitch := field
//   C  AddCommand(field, field)                     1-9  CommandPosition := digit
//   P  AddStickedParam(number field)
//   o q v  AddOption(short field, long field) taking no, a required, an optional value
//   O Q V  AddShortOption(field) likewise
// Every field left after the script is one argument (1..N); empty ones count.
#include <algorithm>
#include <set>

#include "cmdline/cmd_line_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

// The texts that never vary. The message about a sticked parameter ends in a position, so
// CheckParse matches that one by its beginning.
const char* const kMessages[] = {"Unknown command", "Unregistered option", "Option requires value",
                                 "Option does not accept value", "Unknown parameter"};

// pkInvalidOption is left out on purpose of the checks: such an item can be reported only as an
// unknown parameter, not with an option error.
bool IsOptionKind(TClpParamKind kind) {
  return kind == pkShortOption || kind == pkShortOptionValue || kind == pkLongOption || kind == pkLongOptionValue;
}

// Since "/" counts as a prefix, an argument like "/usr/bin" is classified as a short option.
bool IsPrefixChar(char c) { return c == '-' || c == '/'; }

// The classification rules, in their written order.
TClpParamKind ClassifiedByTheRules(const std::string& s, const std::string& stopSwitch) {
  // The order decides the outcome: with "--" as the stop switch, this line claims it before the
  // rule that calls "--" invalid.
  if (s == stopSwitch) return pkStopParsing;
  if (s[0] == '"') return pkQuotedParam;
  if (s == "--") return pkInvalidOption;
  if (s.size() == 1 && IsPrefixChar(s[0])) return pkInvalidOption;
  // Only a bare "-=" or "/=" is invalid. The longer "-=x" passes this line and ends as a short
  // option with a value, its name being empty.
  if (s.size() == 2 && IsPrefixChar(s[0]) && s[1] == '=') return pkInvalidOption;
  if (s == "--=") return pkInvalidOption;
  // The search starts behind the prefix, so "--a=b" is a long option with a value and "--a" one
  // without. "--=" was caught above, but "--=x" arrives here and counts as having a value.
  if (s.starts_with("--")) return s.find('=', 2) != std::string::npos ? pkLongOptionValue : pkLongOption;
  if (IsPrefixChar(s[0])) return s.find('=', 1) != std::string::npos ? pkShortOptionValue : pkShortOption;
  return pkParam;
}

// Only a to z change. Going by the byte values keeps the result independent of the locale, and
// bytes of multibyte characters stay as they are.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool NamesEqual(const std::string& a, const std::string& b, bool ignoreCase) {
  return ignoreCase ? AsciiUpper(a) == AsciiUpper(b) : a == b;
}

// A lookup's answer is the first record whose name matches, and -1 only when none does.
void CheckLookup(const TVxCmdLineParser& parser, const std::string& name, bool longNames, int32_t found) {
  // A plain search to compare the parser with. It ends at the first hit, so when two records share
  // a name the lower index is the right answer.
  int32_t first = -1;
  // A record may itself have an empty name, because a set-up field can be empty. Looking up an
  // empty name must give -1 even then.
  if (!name.empty()) {
    for (size_t i = 0; i < parser.Options.size() && first == -1; ++i) {
      const std::string& recordName = longNames ? parser.Options[i].LongName : parser.Options[i].ShortName;
      if (NamesEqual(recordName, name, parser.IgnoreCase)) first = static_cast<int32_t>(i);
    }
  }
  FUZZ_CHECK(found == first, "a lookup returns the first record with that name, -1 for none or an empty name");
}

// The two basic lookups are checked against the records first; the expectations for the other
// queries are then built from their results.
void CheckQueries(const TVxCmdLineParser& parser, const std::string& name) {
  const int32_t shortIndex = parser.FindShortOption(name);
  const int32_t longIndex = parser.FindLongOption(name);
  CheckLookup(parser, name, false, shortIndex);
  CheckLookup(parser, name, true, longIndex);
  const int32_t anyIndex = parser.FindOption(name);
  FUZZ_CHECK(anyIndex == (shortIndex != -1 ? shortIndex : longIndex), "FindOption tries short names first");

  // The test for -1 must come first, since the cast would turn it into a huge index.
  const bool shortGiven = shortIndex != -1 && parser.Options[static_cast<size_t>(shortIndex)].Given;
  const bool longGiven = longIndex != -1 && parser.Options[static_cast<size_t>(longIndex)].Given;
  FUZZ_CHECK(parser.ShortOptionGiven(name) == shortGiven, "ShortOptionGiven reads Given of the short-name record");
  FUZZ_CHECK(parser.LongOptionGiven(name) == longGiven, "LongOptionGiven reads Given of the long-name record");
  // A name can be the short name of one record and the long name of another. If only the second
  // was given, OptionGiven is true, yet OptionValue still reads the first, because FindOption
  // prefers short names.
  FUZZ_CHECK(parser.OptionGiven(name) == (shortGiven || longGiven), "OptionGiven is either query");

  // The default carries quotes of its own, so stripping them by mistake would be noticed.
  const std::string fallback = "\"fallback\"";
  const std::string value = parser.OptionValue(name, fallback);
  if (anyIndex == -1) {
    FUZZ_CHECK(value == fallback, "OptionValue of an unregistered name is the default, quotes and all");
  } else {
    const std::string& stored = parser.Options[static_cast<size_t>(anyIndex)].Value;
    // The size test keeps a lone quote from serving as both ends. Just one pair comes off: a value
    // with two quotes at each end keeps one at each end.
    const bool quoted = stored.size() >= 2 && stored.front() == '"' && stored.back() == '"';
    FUZZ_CHECK(value == (quoted ? stored.substr(1, stored.size() - 2) : stored),
               "OptionValue is the stored value without one enclosing pair of quotes");
  }
}

// Steps run in script order and take their fields from the reader as they go. The number taken per
// letter must agree with FieldsTaken, or set-up fields and arguments would get mixed up. When the
// fields run out, the reader hands over empty texts and the registration continues with those.
void Register(TVxCmdLineParser& parser, TFieldReader& fields, const std::string& script) {
  for (char step : script) {
    switch (step) {
      case 'A':
        parser.AddOption("o", "output", vkRequired, false, false, "Write to FILE.", "FILE", "main");
        parser.AddOption("q", "quiet", vkNone, false, false, "Print less.", "", "main");
        parser.AddOption("h", "help", vkNone, false, false, "Show this help.", "", "main");
        parser.AddShortOption("?", vkNone, false, true, "", "", "");
        parser.AddOption("V", "version", vkNone, false, false, "Show the version.", "", "main");
        break;
      case 'I': parser.IgnoreCase = true; break;
      case 'D': parser.AllowDuplicates = true; break;
      case 'S': parser.StopParsingSwitch = fields.Next(); break;
      case 'C': {
        // The name is read in a statement of its own because C++ does not fix the order in which
        // call arguments are evaluated; two Next() calls in one argument list could swap the
        // fields.
        const std::string name = fields.Next();
        parser.AddCommand(name, fields.Next());
        break;
      }
      // NextNumber wraps to 32 bits, so negative and extreme positions are tried too.
      case 'P': parser.AddStickedParam(fields.NextNumber()); break;
      case 'o':
      case 'q':
      case 'v': {
        const std::string shortName = fields.Next();
        // The short name is already taken at this point, so the next field is the long one. The
        // letters map to no value for o, a required one for q and an optional one for v.
        const TClpValueKind kind = step == 'o' ? vkNone : step == 'q' ? vkRequired : vkOptional;
        parser.AddOption(shortName, fields.Next(), kind);
        break;
      }
      case 'O': parser.AddShortOption(fields.Next(), vkNone); break;
      case 'Q': parser.AddShortOption(fields.Next(), vkRequired); break;
      case 'V': parser.AddShortOption(fields.Next(), vkOptional); break;
      default:
        // A later digit replaces an earlier one. Letters without a meaning, and "0", do nothing,
        // so any script is acceptable.
        if (step >= '1' && step <= '9') parser.CommandPosition = step - '0';
    }
  }
}

// Holds only after the first Parse() of a parser, because errors and leftover items pile up with
// further parses. `args` is the argument vector without the program name.
void CheckParse(const TVxCmdLineParser& parser, const TArgv& args) {
  FUZZ_CHECK(parser.ArgCount() == static_cast<int32_t>(parser.Argv().size()), "ArgCount is the size of Argv");
  FUZZ_CHECK(parser.Argv() == args, "Argv holds arguments 1..N unchanged");

  // Items: one per non-empty argument, in order, classified by position or text.
  const auto& items = parser.Params;
  // Empty arguments give no item but still use up a position: "a", "", "b" give two items with
  // positions 0 and 2.
  size_t nonEmpty = 0;
  for (const std::string& arg : args) nonEmpty += arg.empty() ? 0 : 1;
  FUZZ_CHECK(items.size() == nonEmpty, "every non-empty argument, and only those, gives an item");
  size_t firstStop = items.size();
  for (size_t p = 0; p < items.size(); ++p) {
    const TClpParam& item = items[p];
    FUZZ_CHECK(item.Position >= 0 && static_cast<size_t>(item.Position) < args.size(), "Position indexes Argv");
    FUZZ_CHECK(p == 0 || item.Position > items[p - 1].Position, "items keep the arguments' order");
    FUZZ_CHECK(item.Text == args[static_cast<size_t>(item.Position)], "an item's Text is its argument");
    // The text decides first, then the position overrides it. Registered positions count from 1
    // and Position from 0, hence the + 1. The command position is applied last and wins over a
    // sticked one, so with CommandPosition 1 a leading "-o" is a command, and a stop switch
    // standing there stops nothing.
    TClpParamKind want = ClassifiedByTheRules(item.Text, parser.StopParsingSwitch);
    if (parser.FindStickedParam(item.Position + 1) != -1) want = pkStickedParam;
    if (parser.CommandPosition == item.Position + 1) want = pkCommand;
    FUZZ_CHECK(item.Kind == want, "an item is classified by the rules");
    // Without a stop switch firstStop stays at items.size(), so the checks below treat the whole
    // list as lying before it.
    if (item.Kind == pkStopParsing && firstStop == items.size()) firstStop = p;
  }

  // The stop-parsing switch hands every later item over verbatim.
  std::vector<std::string> after;
  // If there was no stop, the loop starts beyond the end and the expected list is empty.
  for (size_t p = firstStop + 1; p < items.size(); ++p) after.push_back(items[p].Text);
  FUZZ_CHECK(parser.UnparsedParams == after, "UnparsedParams are the items after the first stop switch");

  // Errors: valid positions, known messages; pass-2 errors in item order, at
  // most one per item, then one "Unknown parameter" per item left unparsed.
  std::vector<std::pair<std::string, int32_t>> unparsed;
  // The number stored here is the index into Params, as in the errors, and not the item's Position
  // in Argv.
  for (size_t p = 0; p < items.size(); ++p) {
    if (!items[p].Parsed) unparsed.emplace_back(items[p].Text, static_cast<int32_t>(p));
    // An option counts as parsed even when it is unregistered or its value is wrong, so it gets
    // its own error and not "Unknown parameter" as well.
    if (IsOptionKind(items[p].Kind) && p < firstStop) FUZZ_CHECK(items[p].Parsed, "an option item is parsed");
    if (p >= firstStop) FUZZ_CHECK(items[p].Parsed, "items from the stop switch on are parsed");
  }
  std::vector<std::pair<std::string, int32_t>> reportedUnknown;
  int32_t lastPassTwo = -1;
  for (const TClpError& error : parser.Errors) {
    FUZZ_CHECK(error.Position >= 0 && static_cast<size_t>(error.Position) < items.size(),
               "an error's Position indexes Params");
    const bool knownMessage =
        std::find(std::begin(kMessages), std::end(kMessages), error.Message) != std::end(kMessages) ||
        error.Message.starts_with("Sticked parameter not registered at position ");
    FUZZ_CHECK(knownMessage, "an error carries one of the fixed messages");
    const TClpParam& item = items[static_cast<size_t>(error.Position)];
    if (error.Message == "Unknown parameter") {
      FUZZ_CHECK(error.Param == item.Text, "an unknown parameter is reported by its text");
      reportedUnknown.emplace_back(error.Param, error.Position);
      continue;
    }
    FUZZ_CHECK(reportedUnknown.empty(), "unknown parameters are reported after every other error");
    // Strictly greater covers both halves of the rule: an equal position would be a second error
    // for one item, a smaller one a break in the order.
    FUZZ_CHECK(error.Position > lastPassTwo, "at most one error per item, in item order");
    lastPassTwo = error.Position;
    if (IsOptionKind(item.Kind)) {
      FUZZ_CHECK(error.Param == item.Name, "an option error names the option without prefix and value");
      const bool isLong = item.Kind == pkLongOption || item.Kind == pkLongOptionValue;
      // The item's kind picks the name table, because the same text may be registered as a short
      // name and as a long name with different value kinds.
      const int32_t index = isLong ? parser.FindLongOption(item.Name) : parser.FindShortOption(item.Name);
      if (error.Message == "Unregistered option") {
        FUZZ_CHECK(index == -1, "only an option nobody registered is unregistered");
      } else {
        FUZZ_CHECK(index != -1, "a value error concerns a registered option");
        const TClpValueKind kind = parser.Options[static_cast<size_t>(index)].ValueKind;
        // Written as "not this message, or the right kind", so the check passes for errors with
        // other messages.
        FUZZ_CHECK(error.Message != "Option requires value" || kind == vkRequired,
                   "only a required value can be missing");
        FUZZ_CHECK(error.Message != "Option does not accept value" || (kind != vkRequired && kind != vkOptional),
                   "only an option without values refuses one");
      }
    } else {
      FUZZ_CHECK(item.Kind == pkCommand || item.Kind == pkStickedParam,
                 "other errors concern commands and sticked items");
      FUZZ_CHECK(error.Param == item.Text, "a command or sticked error names the item's text");
    }
  }
  // Comparing whole lists also fixes the order and catches an item that is reported twice or left
  // out.
  FUZZ_CHECK(reportedUnknown == unparsed, "exactly the unparsed items are unknown parameters");
  std::vector<std::pair<std::string, int32_t>> unknown;
  for (const TClpUnknownParam& u : parser.UnknownParams) unknown.emplace_back(u.Text, u.Position);
  FUZZ_CHECK(unknown == unparsed, "UnknownParams are the unparsed items");

  // Options: given exactly when an option item before the stop switch names
  // them; Processed always with Given; a value only from an item naming them.
  std::vector<bool> named(parser.Options.size(), false);
  // Several items can name one option. A set of their values is kept because the check does not
  // settle which of them wins, only that the value came from one of them.
  std::vector<std::set<std::string>> valuesSeen(parser.Options.size());
  for (size_t p = 0; p < firstStop; ++p) {
    const TClpParam& item = items[p];
    // Only items before the stop switch are looked at; an option spelled out after it must not
    // make its record given.
    if (!IsOptionKind(item.Kind) || !item.Parsed) continue;
    const bool isLong = item.Kind == pkLongOption || item.Kind == pkLongOptionValue;
    const int32_t index = isLong ? parser.FindLongOption(item.Name) : parser.FindShortOption(item.Name);
    if (index != -1) {
      named[static_cast<size_t>(index)] = true;
      valuesSeen[static_cast<size_t>(index)].insert(item.Value);
    }
  }
  for (size_t i = 0; i < parser.Options.size(); ++i) {
    const TClpOption& option = parser.Options[i];
    FUZZ_CHECK(option.Given == named[i], "an option is given exactly when an item names it");
    FUZZ_CHECK(option.Processed == option.Given, "Processed is set together with Given");
    if (option.ValueKind != vkRequired && option.ValueKind != vkOptional) {
      // The value must stay empty even if the user typed one, as in "--quiet=x" for an option
      // registered without values.
      FUZZ_CHECK(option.Value.empty(), "an option without values never gets one");
    } else if (!option.Value.empty()) {
      FUZZ_CHECK(valuesSeen[i].count(option.Value) == 1, "a value comes from an item naming the option");
    }
  }
}

// How many fields the set-up step `step` reads.
size_t FieldsTaken(char step) {
  switch (step) {
    case 'S':
    case 'P':
    case 'O':
    case 'Q':
    case 'V': return 1;
    case 'C':
    case 'o':
    case 'q':
    case 'v': return 2;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Returning -1 tells libFuzzer to keep the input out of its corpus.
  if (size > 4096) return -1;  // long vectors only repeat what short ones show
  const std::vector<std::string> all = SplitFields(data, size);
  const std::string& script = all[0];
  // Field 0 is the script, so counting starts at 1. For the script "oC" the sum is 1 + 2 + 2 = 5:
  // fields 1 to 4 feed the registration and field 5 is the first argument.
  size_t firstArg = 1;
  for (char step : script) firstArg += FieldsTaken(step);
  TArgv programArgs{"/usr/bin/tool"};
  // A script may ask for more fields than the input has; firstArg then lies past the end and no
  // arguments are added.
  for (size_t i = firstArg; i < all.size(); ++i) programArgs.push_back(all[i]);
  const TArgv args(programArgs.begin() + 1, programArgs.end());

  TVxCmdLineParser parser(programArgs);
  parser.SetParsingMode(pmProgramArgs);
  // The upper bound is cut to the number of fields, since an iterator past the end would be
  // undefined behaviour. Register must use just this range, so that a step cannot eat into the
  // arguments.
  TFieldReader fields(std::vector<std::string>(
      all.begin() + 1, all.begin() + static_cast<std::ptrdiff_t>(std::min(firstArg, all.size()))));
  Register(parser, fields, script);
  parser.Parse();
  CheckParse(parser, args);

  // Fixed names make sure that an empty name and an unregistered one are asked for even when
  // nothing was registered. The set drops repeats.
  std::set<std::string> names{"", "o", "output", "help", "?", "unregistered name"};
  for (const TClpOption& option : parser.Options) {
    names.insert(option.ShortName);
    names.insert(option.LongName);
    // The upper-case spelling gives IgnoreCase something to decide: it should match only when case
    // is ignored.
    names.insert(AsciiUpper(option.ShortName));
  }
  for (const TClpParam& item : parser.Params) {
    names.insert(item.Name);
    // The full text, prefix included, is asked for as well as the name; CheckLookup works out for
    // itself whether some record matches it.
    names.insert(item.Text);
  }
  for (const std::string& name : names) CheckQueries(parser, name);

  // A second parse adds a second, identical set of errors and leftovers.
  const std::vector<TClpError> firstErrors = parser.Errors;
  // Sizes are noted before the second parse, which appends to the same lists.
  const size_t unknownBefore = parser.UnknownParams.size();
  const size_t unparsedBefore = parser.UnparsedParams.size();
  parser.Parse();
  FUZZ_CHECK(parser.Errors.size() == 2 * firstErrors.size(), "a second parse repeats every error");
  for (size_t i = 0; i < firstErrors.size(); ++i) {
    // Repeats start right behind the first batch: with 2 errors from the first parse, entry 3 must
    // equal entry 1.
    const TClpError& repeated = parser.Errors[firstErrors.size() + i];
    FUZZ_CHECK(repeated.Param == firstErrors[i].Param && repeated.Message == firstErrors[i].Message &&
                   repeated.Position == firstErrors[i].Position,
               "the repeated errors equal the first ones");
  }
  FUZZ_CHECK(parser.UnknownParams.size() == 2 * unknownBefore, "a second parse repeats the unknown items");
  FUZZ_CHECK(parser.UnparsedParams.size() == 2 * unparsedBefore, "a second parse repeats the unparsed items");
  return 0;
}
