// TStringList::Sort on generated directory paths, under the C locale and under
// en_US.UTF-8, beside the straightforward way of getting the same order: a
// std::sort whose comparison upper-cases both strings and strcoll()s them every
// time. Both results are checked against that comparison.
//
//   voidnest_sort_benchmark [--paths=N] [Google Benchmark flags]
//
// After the benchmarks one line per locale gives the mean times, the speed-up
// and whether the orders agree; the exit code is 1 when one did not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_list.h"

namespace {

size_t PathCount = 1000000;
std::vector<std::string> Paths;

// Directory paths as a breadth-first walk lists them: every directory's
// subdirectories after all directories of the level above. Names mix cases,
// digits, separators and non-ASCII letters.
std::vector<std::string> GeneratePaths(size_t count) {
  static const char* const kWords[] = {"src",      "Include", "docs",   "Build", "tests",  "Assets", "images", "Photos",
                                       "lib",      "Music",   "Backup", "Data",  "x86_64", "notes",  "Zebra",  "apple",
                                       "Apple",    "old",     "Café",   "Über",  "straße", "naïve",  "Ärger",  "Résumé",
                                       "étude",    "Ñandú",   "Ωmega",  "дом",   "Дача",   "ÉCOLE",  "zürich", "Øre",
                                       "Ångström", "cache",   "Temp",   "v2"};
  static const char* const kSeparators[] = {"", "-", "_", " ", "."};
  std::mt19937_64 random(20180119);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<std::string> paths;
  paths.reserve(count);
  std::vector<std::string> level{"/srv/archive"};
  while (paths.size() < count && !level.empty()) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      const size_t children = pick(9);
      for (size_t c = 0; c < children && paths.size() < count; ++c) {
        std::string name = kWords[pick(std::size(kWords))];
        name += kSeparators[pick(std::size(kSeparators))];
        name += std::to_string(pick(1000));
        paths.push_back(parent + "/" + name);
        next.push_back(paths.back());
      }
    }
    // A level that happens to end without children starts over from the top.
    if (next.empty()) next.push_back("/srv/archive");
    level.swap(next);
  }
  return paths;
}

// The straightforward comparison: both texts upper-cased character by
// character with the locale's case mapping (bytes that do not decode stay),
// then collated. Written out here instead of calling UpperCased(), so that the
// reference does not share the code whose order it checks.
std::string StraightUpper(std::string_view text) {
  std::string upper;
  std::mbstate_t state{};
  char encoded[MB_LEN_MAX];
  size_t pos = 0;
  while (pos < text.size()) {
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, text.data() + pos, text.size() - pos, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      upper += text[pos++];
      state = std::mbstate_t{};
      continue;
    }
    const size_t length = used == 0 ? 1 : used;
    std::mbstate_t outState{};
    const size_t written =
        std::wcrtomb(encoded, static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wide))), &outState);
    if (written == static_cast<size_t>(-1)) {
      upper.append(text.substr(pos, length));
    } else {
      upper.append(encoded, written);
    }
    pos += length;
  }
  return upper;
}

bool StraightLess(std::string_view left, std::string_view right) {
  return std::strcoll(StraightUpper(left).c_str(), StraightUpper(right).c_str()) < 0;
}

bool StraightEqual(std::string_view left, std::string_view right) {
  return left == right || (!StraightLess(left, right) && !StraightLess(right, left));
}

struct TLocaleResult {
  double listSeconds = 0;
  double straightSeconds = 0;
  std::vector<std::string> listOrder;
  std::string problem;  // empty while everything agrees
  bool listDone = false;
  bool straightDone = false;
};
std::map<std::string, TLocaleResult> Results;

bool AdoptLocale(benchmark::State& state, const std::string& locale) {
  if (std::setlocale(LC_ALL, locale.c_str()) != nullptr) return true;
  Results[locale].problem = "locale " + locale + " is not available";
  state.SkipWithError(Results[locale].problem.c_str());
  return false;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void ListSort(benchmark::State& state, const std::string& locale) {
  if (!AdoptLocale(state, locale)) return;
  TLocaleResult& result = Results[locale];
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TStringList list;
    for (const std::string& path : Paths) list.Add(path);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    list.Sort();
    total += Seconds(start);
    ++runs;
    state.PauseTiming();
    if (result.listOrder.empty()) {
      if (list.Count() != Paths.size()) result.problem = "the sorted list lost items";
      for (size_t i = 1; i < list.Count() && result.problem.empty(); ++i) {
        if (StraightLess(list[i], list[i - 1])) {
          result.problem = "list order: \"" + std::string(list[i - 1]) + "\" before \"" + std::string(list[i]) + "\"";
        }
      }
      result.listOrder.reserve(list.Count());
      for (size_t i = 0; i < list.Count(); ++i) result.listOrder.emplace_back(list[i]);
    }
    list.Clear();
    state.ResumeTiming();
  }
  result.listSeconds = total / static_cast<double>(runs);
  result.listDone = true;
  if (!result.problem.empty()) state.SkipWithError(result.problem.c_str());
}

void StraightSort(benchmark::State& state, const std::string& locale) {
  if (!AdoptLocale(state, locale)) return;
  TLocaleResult& result = Results[locale];
  double total = 0;
  int64_t runs = 0;
  std::vector<std::string_view> order;
  for (auto _ : state) {
    state.PauseTiming();
    order.assign(Paths.begin(), Paths.end());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::sort(order.begin(), order.end(), StraightLess);
    total += Seconds(start);
    ++runs;
  }
  result.straightSeconds = total / static_cast<double>(runs);
  result.straightDone = true;
  // Both orders must be the same, but for items that compare equal.
  if (result.problem.empty() && result.listDone) {
    for (size_t i = 0; i < order.size(); ++i) {
      if (!StraightEqual(order[i], result.listOrder[i])) {
        result.problem = "orders differ at position " + std::to_string(i) + ": \"" + std::string(order[i]) +
                         "\" against \"" + result.listOrder[i] + "\"";
        break;
      }
    }
  }
  if (!result.problem.empty()) state.SkipWithError(result.problem.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flag goes before Google Benchmark sees the arguments.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--paths=", 8) == 0) {
      PathCount = std::strtoull(argv[i] + 8, nullptr, 10);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (PathCount < 2) {
    std::fprintf(stderr, "--paths needs at least 2\n");
    return 2;
  }
  Paths = GeneratePaths(PathCount);
  const std::vector<std::string> locales = {"C", "en_US.UTF-8"};
  for (const std::string& locale : locales) {
    benchmark::RegisterBenchmark(("TStringList::Sort/" + locale).c_str(), ListSort, locale)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("StraightforwardSort/" + locale).c_str(), StraightSort, locale)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  bool allAgree = true;
  for (const std::string& locale : locales) {
    const TLocaleResult& result = Results[locale];
    if (!result.problem.empty()) {
      allAgree = false;
      std::printf("sort of %zu paths, %s: FAILED: %s\n", Paths.size(), locale.c_str(), result.problem.c_str());
      continue;
    }
    if (!result.listDone || !result.straightDone) continue;  // filtered out
    std::printf("sort of %zu paths, %s: TStringList::Sort %.3f s, straightforward %.3f s, %.1fx faster, same order\n",
                Paths.size(), locale.c_str(), result.listSeconds, result.straightSeconds,
                result.straightSeconds / result.listSeconds);
  }
  return allAgree ? 0 : 1;
}
