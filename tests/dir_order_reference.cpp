// The order OrderDirs promises, worked out from whole paths, and the tree of
// nodes a list of paths names: shared by the order's unit test and fuzz target.
#include "tests/dir_order_reference.h"

#include <algorithm>
#include <utility>

#include "common/string_list.h"

namespace {

// A directory named by the paths, before the nodes are laid out.
struct TNamedDir {
  std::string name;
  std::vector<size_t> children;  // indexes into the list of named directories
};

// The whole path's sort key of every node, by node (empty for the top).
std::vector<std::string> KeysOf(const TDirNodes& nodes, std::string_view prefix) {
  std::vector<std::string> keys(nodes.Count());
  for (uint32_t node = 1; node < nodes.Count(); ++node) keys[node] = SortKey(PathOf(nodes, prefix, node));
  return keys;
}

// Every node but the top, by key, ties by node.
std::vector<uint32_t> SortedByKey(const std::vector<std::string>& keys) {
  std::vector<uint32_t> sorted;
  for (uint32_t node = 1; node < keys.size(); ++node) sorted.push_back(node);
  std::sort(sorted.begin(), sorted.end(),
            [&](uint32_t a, uint32_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
  return sorted;
}

// What placing `node` puts in the order: the directories around it not yet
// placed, the outer first, then `node` itself; nothing when it is placed.
std::vector<uint32_t> ChainTo(const TDirNodes& nodes, const std::vector<bool>& placed, uint32_t node) {
  std::vector<uint32_t> chain;
  for (uint32_t at = node; at != TDirNodes::kTop && !placed[at]; at = nodes.Parent(at)) chain.push_back(at);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::string Shown(const TDirNodes& nodes, std::string_view prefix, uint32_t node) {
  if (node == TDirNodes::kTop || node >= nodes.Count()) return "node " + std::to_string(node);
  return "\"" + PathOf(nodes, prefix, node) + "\"";
}

}  // namespace

void BuildDirNodes(const std::vector<std::string>& paths, size_t mostDirs, TDirNodes& nodes) {
  std::vector<TNamedDir> named(1);  // named[0] is the top
  for (const std::string& path : paths) {
    size_t at = 0;
    for (size_t begin = 0; begin <= path.size() && named.size() < mostDirs;) {
      const size_t slash = std::min(path.find('/', begin), path.size());
      std::string name = path.substr(begin, slash - begin);
      begin = slash + 1;
      if (name.empty() || name == "." || name == "..") continue;
      const auto& children = named[at].children;
      const auto found =
          std::find_if(children.begin(), children.end(), [&](size_t child) { return named[child].name == name; });
      if (found != children.end()) {
        at = *found;
        continue;
      }
      named[at].children.push_back(named.size());
      at = named.size();
      named.push_back({std::move(name), {}});
    }
  }
  // Level by level: a level's directories in the order of their parents.
  std::vector<std::pair<size_t, uint32_t>> level{{0, TDirNodes::kTop}};  // named index, node
  while (!level.empty()) {
    std::vector<std::pair<size_t, uint32_t>> next;
    for (const auto& [dir, node] : level) {
      for (const size_t child : named[dir].children) next.emplace_back(child, nodes.Add(node, named[child].name));
    }
    level = std::move(next);
  }
}

std::string PathOf(const TDirNodes& nodes, std::string_view prefix, uint32_t node) {
  std::string path;
  for (uint32_t at = node; at != TDirNodes::kTop; at = nodes.Parent(at))
    path.insert(0, "/" + std::string(nodes.Name(at)));
  return std::string(prefix) + path;
}

std::vector<uint32_t> ReferenceOrder(const TDirNodes& nodes, std::string_view prefix, bool& collationKeptParentsFirst) {
  const std::vector<uint32_t> sorted = SortedByKey(KeysOf(nodes, prefix));
  std::vector<bool> placed(nodes.Count(), false);
  std::vector<uint32_t> order;
  collationKeptParentsFirst = true;
  for (const uint32_t node : sorted) {
    const std::vector<uint32_t> chain = ChainTo(nodes, placed, node);
    if (chain.size() > 1) collationKeptParentsFirst = false;
    for (const uint32_t at : chain) placed[at] = true;
    order.insert(order.end(), chain.begin(), chain.end());
  }
  return order;
}

// The reference places the nodes of one key after another; among the nodes of
// one key, `order` chooses. Of the unplaced ones whose chain `order` holds
// next, the shortest chain is taken: a longer one holds it, so whatever order
// took the longer can take the shorter first and then the rest of the longer.
std::string DifferenceFromReferenceOrder(const TDirNodes& nodes, std::string_view prefix,
                                         const std::vector<uint32_t>& order) {
  const std::vector<std::string> keys = KeysOf(nodes, prefix);
  const std::vector<uint32_t> sorted = SortedByKey(keys);
  std::vector<bool> placed(nodes.Count(), false);
  size_t at = 0;
  for (size_t tieBegin = 0; tieBegin < sorted.size();) {
    size_t tieEnd = tieBegin + 1;
    while (tieEnd < sorted.size() && keys[sorted[tieEnd]] == keys[sorted[tieBegin]]) ++tieEnd;
    for (;;) {
      std::vector<uint32_t> taken;
      std::vector<uint32_t> wanted;  // a chain the reference could place next
      for (size_t i = tieBegin; i < tieEnd; ++i) {
        const std::vector<uint32_t> chain = ChainTo(nodes, placed, sorted[i]);
        if (chain.empty()) continue;
        if (wanted.empty()) wanted = chain;
        const bool held = chain.size() <= order.size() - at &&
                          std::equal(chain.begin(), chain.end(), order.begin() + static_cast<std::ptrdiff_t>(at));
        if (held && (taken.empty() || chain.size() < taken.size())) taken = chain;
      }
      if (wanted.empty()) break;
      if (taken.empty()) {
        if (at == order.size()) return "the order ends before " + Shown(nodes, prefix, wanted.front());
        return "at " + std::to_string(at) + ": " + Shown(nodes, prefix, order[at]) +
               " where the reference could have " + Shown(nodes, prefix, wanted.front());
      }
      for (const uint32_t node : taken) placed[node] = true;
      at += taken.size();
    }
    tieBegin = tieEnd;
  }
  if (at != order.size()) return "after every node the order holds " + Shown(nodes, prefix, order[at]);
  return "";
}
