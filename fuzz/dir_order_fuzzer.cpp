// The order of a tree's directories (OrderDirs) on trees of arbitrary names,
// under the C locale and en_US.UTF-8: every node but the top comes exactly
// once, every directory before everything inside it, and the order is the
// reference order of whole paths (tests/dir_order_reference.h) up to ties.
//
// Input: NUL-separated fields. The first is the prefix, the printable path of
// the tree's top; each other one is a path below the top whose directories
// are all made, as BuildDirNodes() reads them.
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "fsutil/dir_order.h"
#include "fuzz/fuzz_check.h"
#include "tests/dir_order_reference.h"

namespace {

const char* const kLocales[] = {"C", "en_US.UTF-8"};
// Keeps the slow reference quick enough for many inputs a second.
constexpr size_t kMostDirs = 400;

void CheckOrder(const TDirNodes& nodes, const std::string& prefix, const char* locale) {
  // Something already in the list, which OrderDirs must append to.
  std::vector<uint32_t> order{TDirNodes::kNoParent};
  OrderDirs(nodes, prefix, order);
  FUZZ_CHECK(!order.empty() && order.front() == TDirNodes::kNoParent, "the order is appended to what the list held");
  order.erase(order.begin());

  std::vector<size_t> positionOf(nodes.Count(), SIZE_MAX);
  for (size_t position = 0; position < order.size(); ++position) {
    const uint32_t node = order[position];
    FUZZ_CHECK(node != TDirNodes::kTop && node < nodes.Count(), "only nodes of the tree, the top not among them");
    FUZZ_CHECK(positionOf[node] == SIZE_MAX, "no node comes twice");
    positionOf[node] = position;
  }
  FUZZ_CHECK(order.size() + 1 == nodes.Count(), "every node but the top comes");
  for (uint32_t node = 1; node < nodes.Count(); ++node) {
    const uint32_t parent = nodes.Parent(node);
    FUZZ_CHECK(parent == TDirNodes::kTop || positionOf[parent] < positionOf[node],
               "every directory comes before what is inside it");
  }

  const std::string difference = DifferenceFromReferenceOrder(nodes, prefix, order);
  if (!difference.empty()) std::fprintf(stderr, "under %s: %s\n", locale, difference.c_str());
  FUZZ_CHECK(difference.empty(), "the order is the reference order up to ties");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RequireLocales(kLocales);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  std::vector<std::string> fields = SplitFields(data, size);
  const std::string prefix = fields.front();
  fields.erase(fields.begin());
  TDirNodes nodes;
  BuildDirNodes(fields, kMostDirs, nodes);
  for (const char* locale : kLocales) {
    std::setlocale(LC_ALL, locale);
    CheckOrder(nodes, prefix, locale);
  }
  return 0;
}
