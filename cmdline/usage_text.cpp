// The options section of a help screen: entries measured in one pass, laid
// out in a second, and descriptions wrapped by WrapIndented.
#include <algorithm>
#include <cstring>

#include "cmdline/cmd_line_parser.h"
#include "common/text_routines.h"

namespace {

constexpr char kJoiner[] = ", ";
constexpr int32_t kJoinerWidth = 2;
// Stand-ins for a width pair that leaves no room for descriptions.
constexpr int32_t kFallbackLineLen = 90;
constexpr int32_t kFallbackNamesWidth = 30;

bool IsWrapBreakChar(char c) {
  static constexpr char kBreakChars[] = " !\"#$%()*+,-.:;<=>@[\\]^{|}~";
  return c != '\0' && std::strchr(kBreakChars, c) != nullptr;
}

int32_t Width(std::string_view text) { return static_cast<int32_t>(text.size()); }

// The highest 1-based position not above `limit` that holds a break
// character; 0 when there is none, when `limit` is below 1 or beyond the text.
int32_t FindBreak(std::string_view text, int32_t limit) {
  if (text.empty() || limit < 1 || limit > Width(text)) return 0;
  for (int32_t position = limit; position >= 1; --position) {
    if (IsWrapBreakChar(text[static_cast<size_t>(position - 1)])) return position;
  }
  return 0;
}

// The value placeholder: the option's ValueName, or ARG when it has none.
std::string ArgName(const TClpOption& option) {
  return option.ValueName.empty() ? std::string(DEFAULTUSAGEARGNAME) : option.ValueName;
}

// GCC 12 at -O3 takes the literals put in front of strings below for copies
// that overlap by 2^63 bytes inside std::string, a false -Wrestrict (GCC bug
// 105329); clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string ShortForm(const TClpOption& option, bool withPlaceholder) {
  if (option.ShortName.empty()) return {};
  std::string form = "-" + option.ShortName;
  if (withPlaceholder) {
    if (option.ValueKind == vkRequired) form += " " + ArgName(option);
    if (option.ValueKind == vkOptional) form += " [" + ArgName(option) + "]";
  }
  return form;
}

std::string LongForm(const TClpOption& option) {
  if (option.LongName.empty()) return {};
  std::string form = LONGOPTPREFIX + option.LongName;
  if (option.ValueKind == vkRequired) form += EQCHAR + ArgName(option);
  if (option.ValueKind == vkOptional) form += EQCHAR + ("[" + ArgName(option) + "]");
  return form;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The joiner between the two forms, when the option has both.
const char* Joiner(const std::string& shortForm, const std::string& longForm) {
  return !shortForm.empty() && !longForm.empty() ? kJoiner : "";
}

bool IsListed(const TClpOption& option, std::string_view groupFilter) {
  return !option.Hidden && (groupFilter.empty() || option.Group == groupFilter);
}

// What the layouts need to know about all options before the first entry.
struct TUsageColumns {
  // Counted over every registered option, hidden ones and other groups included.
  int32_t longNamed = 0;
  int32_t shortNamed = 0;
  // The widest short form, long form and pair of forms with their joiner among
  // the listed options.
  int32_t shortWidth = 0;
  int32_t longWidth = 0;
  int32_t namesWidth = 0;
};

TUsageColumns MeasureColumns(const std::vector<TClpOption>& options, std::string_view groupFilter) {
  TUsageColumns columns;
  for (const TClpOption& option : options) {
    if (!option.LongName.empty()) ++columns.longNamed;
    if (!option.ShortName.empty()) ++columns.shortNamed;
  }
  // A short-only option's placeholder is counted only while no option at all
  // has a long name, though it is always printed.
  for (const TClpOption& option : options) {
    if (!IsListed(option, groupFilter)) continue;
    const std::string shortForm = ShortForm(option, option.LongName.empty() && columns.longNamed == 0);
    const std::string longForm = LongForm(option);
    columns.shortWidth = std::max(columns.shortWidth, Width(shortForm));
    columns.longWidth = std::max(columns.longWidth, Width(longForm));
    const int32_t joined = Width(shortForm) + Width(longForm) + Width(Joiner(shortForm, longForm));
    columns.namesWidth = std::max(columns.namesWidth, joined);
  }
  return columns;
}

// The arguments of one rendering and the measured columns.
struct TUsageLayout {
  std::string_view indent;
  std::string_view separator;
  int32_t maxLineLen = 0;
  int32_t maxNamesWidth = 0;
  TUsageColumns columns;
};

// `names` filled up to `column`, then the separator and the description,
// wrapped with continuation lines starting where the description does.
std::string DescribedEntry(const std::string& names, int32_t column, const TClpOption& option,
                           const TUsageLayout& layout) {
  std::string entry = PadTextRight(names, column, ' ');
  entry.append(layout.separator).append(option.Description);
  return WrapIndented(entry, layout.maxLineLen, column + Width(layout.separator), false, ' ', ENDL);
}

// Everything on one line, nothing filled up or wrapped.
std::string PlainEntry(const TClpOption& option, const TUsageLayout& layout) {
  const std::string shortForm = ShortForm(option, option.LongName.empty());
  const std::string longForm = LongForm(option);
  std::string entry(layout.indent);
  entry.append(shortForm).append(Joiner(shortForm, longForm)).append(longForm);
  return entry.append(layout.separator).append(option.Description);
}

// Both forms in one names column that starts after the indent.
std::string AlignedEntry(const TClpOption& option, const TUsageLayout& layout) {
  const std::string shortForm = ShortForm(option, option.LongName.empty());
  const std::string longForm = LongForm(option);
  std::string names(layout.indent);
  names.append(shortForm).append(Joiner(shortForm, longForm)).append(longForm);
  const int32_t column = std::min(Width(layout.indent) + layout.columns.namesWidth, layout.maxNamesWidth);
  return DescribedEntry(names, column, option, layout);
}

// Short forms in one column, long forms in the next.
std::string ColumnsEntry(const TClpOption& option, const TUsageLayout& layout) {
  const TUsageColumns& columns = layout.columns;
  const std::string shortForm = ShortForm(option, option.LongName.empty());
  const std::string longForm = LongForm(option);
  const int32_t shortEnd = Width(layout.indent) + columns.shortWidth;
  const int32_t longStart = columns.shortNamed > 0 ? shortEnd + kJoinerWidth : shortEnd;
  std::string names(layout.indent);
  if (!shortForm.empty()) {
    names.append(shortForm).append(Joiner(shortForm, longForm));
    names = PadTextRight(names, shortEnd, ' ');
  }
  if (!longForm.empty()) {
    // Without a short form the long one still starts in its own column,
    // so the indent is replaced by blanks up to that column.
    names = shortForm.empty() ? std::string(static_cast<size_t>(longStart), ' ') : PadTextRight(names, longStart, ' ');
    names.append(longForm);
  }
  const int32_t column = std::min(
      Width(layout.indent) + columns.shortWidth + columns.longWidth + (columns.longNamed > 0 ? kJoinerWidth : 0),
      layout.maxNamesWidth);
  return DescribedEntry(names, column, option, layout);
}

std::string Entry(TClpUsageFormat format, const TClpOption& option, const TUsageLayout& layout) {
  switch (format) {
    case ufPlain: return PlainEntry(option, layout);
    case ufAligned: return AlignedEntry(option, layout);
    case ufColumns: return ColumnsEntry(option, layout);
  }
  return {};  // an unknown layout renders nothing
}

}  // namespace

std::string WrapIndented(std::string_view text, int32_t maxLineLen, int32_t indentWidth, bool padFirstLine,
                         char padChar, std::string_view lineBreak) {
  if (Width(text) <= indentWidth || maxLineLen == 0) return std::string(text);

  std::string wrapped;
  std::string_view rest = text;
  if (!padFirstLine) {
    int32_t cut = FindBreak(rest, maxLineLen);
    if (cut == 0) cut = maxLineLen;
    // A negative line length would cut nothing; one byte keeps the loop finite.
    const size_t length = static_cast<size_t>(std::max(cut, 1));
    wrapped += rest.substr(0, length);  // as cut: a trailing blank stays
    wrapped += lineBreak;
    rest.remove_prefix(std::min(length, rest.size()));
  }

  // In 64 bits: both widths may lie anywhere in their range, and their
  // difference need not fit in 32.
  const int64_t width = static_cast<int64_t>(maxLineLen) - indentWidth;
  const std::string indent(static_cast<size_t>(std::max(indentWidth, 0)), padChar);
  while (!rest.empty()) {
    size_t length = rest.size();
    if (static_cast<int64_t>(rest.size()) >= width) {
      // Here the width is at most the text's length, so it fits in 32 bits.
      const auto limit = static_cast<int32_t>(std::max<int64_t>(width, 0));
      const int32_t cut = FindBreak(rest, limit);
      // No break character within the width (a word or path longer than the
      // room left): cut after exactly the width, and after one byte when the
      // indent leaves no room at all, so that every round takes something.
      length = static_cast<size_t>(cut != 0 ? cut : std::max(limit, 1));
    }
    wrapped += indent;
    wrapped += TrimText(rest.substr(0, length));
    wrapped += lineBreak;
    rest.remove_prefix(length);
  }
  return TrimTextRight(wrapped);
}

void TVxCmdLineParser::SetUsageFormat(TClpUsageFormat format) { usageFormat_ = format; }

std::string TVxCmdLineParser::BuildOptionsUsage(std::string_view indent, std::string_view groupFilter,
                                                int32_t maxLineLen, std::string_view separator,
                                                int32_t maxNamesWidth) const {
  if (Options.empty()) return {};
  if (maxNamesWidth >= maxLineLen) {
    maxLineLen = kFallbackLineLen;
    maxNamesWidth = kFallbackNamesWidth;
  }
  const TUsageLayout layout{indent, separator, maxLineLen, maxNamesWidth, MeasureColumns(Options, groupFilter)};
  std::string usage;
  for (const TClpOption& option : Options) {
    if (!IsListed(option, groupFilter)) continue;
    usage += Entry(usageFormat_, option, layout);
    usage += ENDL;
  }
  return TrimTextRight(usage);
}
