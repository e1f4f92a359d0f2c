// BuildOptionsUsage on arbitrary options, layouts, widths and texts, checking
// what the layout rules promise: which options are listed, that their names,
// placeholders and descriptions all appear in order, that lines fit where the
// widths leave room, and that the text never ends in a blank or line break.
//
// Input: NUL-separated fields: UsageFormat, Indent, GroupFilter, MaxLineLen,
// Separator, MaxNamesWidth (numbers in decimal), then six fields per option:
// flags ("q" required value, "v" optional value, "h" hidden, "s" registered
// with AddShortOption), short name, long name, description, value name, group.
#include "cmdline/cmd_line_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

// What one entry shows, as the forms and layouts are written.
std::string EntryText(const TClpOption& option, TClpUsageFormat format, const std::string& indent,
                      const std::string& separator) {
  const std::string arg = option.ValueName.empty() ? "ARG" : option.ValueName;
  std::string shortForm;
  if (!option.ShortName.empty()) {
    shortForm = "-" + option.ShortName;
    if (option.LongName.empty() && option.ValueKind == vkRequired) shortForm += " " + arg;
    if (option.LongName.empty() && option.ValueKind == vkOptional) shortForm += " [" + arg + "]";
  }
  std::string longForm;
  if (!option.LongName.empty()) {
    longForm = "--" + option.LongName;
    if (option.ValueKind == vkRequired) longForm += "=" + arg;
    if (option.ValueKind == vkOptional) longForm += "=[" + arg + "]";
  }
  const std::string joiner = !shortForm.empty() && !longForm.empty() ? ", " : "";
  std::string names = indent + shortForm + joiner + longForm;
  // In columns a long form without a short one starts at its column, in place of the indent.
  if (format == ufColumns && shortForm.empty() && !longForm.empty()) names = longForm;
  return names + separator + option.Description;
}

bool SameOptions(const std::vector<TClpOption>& a, const std::vector<TClpOption>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ShortName != b[i].ShortName || a[i].LongName != b[i].LongName || a[i].Value != b[i].Value ||
        a[i].ValueKind != b[i].ValueKind || a[i].NameKind != b[i].NameKind || a[i].Hidden != b[i].Hidden ||
        a[i].Given != b[i].Given || a[i].Description != b[i].Description || a[i].ValueName != b[i].ValueName ||
        a[i].Group != b[i].Group) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return -1;
  TFieldReader fields(SplitFields(data, size));
  const auto format = static_cast<TClpUsageFormat>(fields.NextNumber());
  const std::string indent = fields.Next();
  const std::string groupFilter = fields.Next();
  const int32_t maxLineLen = fields.NextNumber();
  const std::string separator = fields.Next();
  const int32_t maxNamesWidth = fields.NextNumber();

  TVxCmdLineParser parser(TArgv{});
  parser.SetUsageFormat(format);
  while (!fields.AtEnd()) {
    const std::string flags = fields.Next();
    const std::string shortName = fields.Next();
    const std::string longName = fields.Next();
    const std::string description = fields.Next();
    const std::string valueName = fields.Next();
    const std::string group = fields.Next();
    const TClpValueKind kind = flags.find('q') != std::string::npos   ? vkRequired
                               : flags.find('v') != std::string::npos ? vkOptional
                                                                      : vkNone;
    const bool hidden = flags.find('h') != std::string::npos;
    if (flags.find('s') != std::string::npos) {
      parser.AddShortOption(shortName, kind, false, hidden, description, valueName, group);
    } else {
      parser.AddOption(shortName, longName, kind, false, hidden, description, valueName, group);
    }
  }
  // A wide indent or separator is repeated on every continuation line.
  if (indent.size() + separator.size() > 2048) return -1;

  const std::vector<TClpOption> before = parser.Options;
  const std::string usage = parser.BuildOptionsUsage(indent, groupFilter, maxLineLen, separator, maxNamesWidth);
  FUZZ_CHECK(SameOptions(before, parser.Options), "the generator changes nothing in the parser");
  FUZZ_CHECK(usage == parser.BuildOptionsUsage(indent, groupFilter, maxLineLen, separator, maxNamesWidth),
             "the same options give the same text");
  FUZZ_CHECK(usage.empty() || !IsLow(usage.back()), "no blank, control character or line break ends the text");

  std::vector<const TClpOption*> listed;
  for (const TClpOption& option : parser.Options) {
    if (!option.Hidden && (groupFilter.empty() || option.Group == groupFilter)) listed.push_back(&option);
  }
  if (listed.empty() || format < ufPlain || format > ufColumns) {
    FUZZ_CHECK(usage.empty(), "nothing listed, or an unknown layout, gives the empty text");
    return 0;
  }

  // Padding and wrapping add only blanks and line breaks, and take away only
  // blanks: every visible character of every entry is there, in order.
  std::string shown;
  for (const TClpOption* option : listed) shown += WithoutLow(EntryText(*option, format, indent, separator));
  FUZZ_CHECK(WithoutLow(usage) == shown, "the text shows every listed entry's characters in order");

  // Lines fit when the names column and separator leave room for text; only
  // measurable when no input text holds a line break of its own.
  if (format == ufPlain) return 0;
  std::string inputs = indent + separator;
  for (const TClpOption* option : listed) {
    inputs += option->ShortName + option->LongName + option->Description + option->ValueName;
  }
  if (inputs.find('\n') != std::string::npos) return 0;
  const bool replaced = maxNamesWidth >= maxLineLen;
  const int64_t lineLen = replaced ? 90 : maxLineLen;
  const int64_t namesWidth = replaced ? 30 : maxNamesWidth;
  if (namesWidth < 0 || namesWidth + static_cast<int64_t>(separator.size()) >= lineLen) return 0;
  size_t begin = 0;
  while (begin <= usage.size()) {
    size_t end = usage.find('\n', begin);
    if (end == std::string::npos) end = usage.size();
    FUZZ_CHECK(static_cast<int64_t>(end - begin) <= lineLen, "every line fits MaxLineLen");
    begin = end + 1;
  }
  return 0;
}
