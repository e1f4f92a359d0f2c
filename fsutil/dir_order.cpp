// Ordering a tree's directories by the names below the directory two paths
// share, falling back to whole keys only where the names cannot decide; why
// that is the order of whole paths: doc/design.md, "The order of the candidates".
#include "fsutil/dir_order.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>

#include "common/string_list.h"
#include "common/text_routines.h"

namespace {

// A child of the directory being ordered, or everything inside it.
struct TItem {
  uint32_t node;
  bool isInside;
  uint32_t keyAt;
  uint32_t keyLength;
};

// One thing to do: place `node`, or place everything inside it (its
// children are first..end-1).
struct TPlacement {
  uint32_t node;
  bool placeInside;
  uint32_t first;
  uint32_t end;
};

class TOrderMaker {
 public:
  TOrderMaker(const TDirNodes& nodes, std::string_view prefix, std::vector<uint32_t>& order)
      : nodes_(nodes), order_(order), shape_(CollationShape()), paths_(nodes, prefix, prefix) {}

  void Run() {
    const auto [first, end] = nodes_.Children(TDirNodes::kTop);
    stack_.push_back({TDirNodes::kTop, true, first, end});
    while (!stack_.empty()) {
      const TPlacement placement = stack_.back();
      stack_.pop_back();
      if (placement.placeInside) {
        ArrangeInside(placement);
        for (size_t i = placements_.size(); i-- > 0;) stack_.push_back(placements_[i]);
      } else {
        order_.push_back(placement.node);
      }
    }
  }

  // The placements that place everything inside `node`, whose children are
  // first..end-1, the first one first; valid until the next call.
  const std::vector<TPlacement>& PlacementsInside(uint32_t node, uint32_t first, uint32_t end) {
    ArrangeInside({node, true, first, end});
    return placements_;
  }

 private:
  // The key of an item as far as the names decide, into keys_.
  void AppendItemKey(std::string_view name, bool isInside) {
    switch (shape_) {
      case csPlainBytes:
        for (const char c : name) keys_ += static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
        if (isInside) keys_ += '/';
        return;
      case csBytes:
        keys_ += maker_.UpperOf(name);
        if (isInside) keys_ += '/';
        return;
      case csLevels: {
        text_.assign(name);
        if (isInside) text_ += '/';
        const std::string_view key = maker_.KeyOf(text_);
        keys_ += key.substr(0, key.find('\1'));
        return;
      }
    }
  }

  // The key AppendItemKey made for `item`.
  std::string_view KeyOfItem(const TItem& item) const { return {keys_.data() + item.keyAt, item.keyLength}; }

  // Into placements_, the placements that place everything inside placement.node, the first first.
  void ArrangeInside(const TPlacement& placement) {
    placements_.clear();
    const uint32_t count = placement.end - placement.first;
    if (count == 0) return;
    // Where the grandchildren begin; each child's children follow the previous child's.
    uint32_t below = nodes_.Children(placement.first).first;
    const auto total = static_cast<uint32_t>(nodes_.Count());
    if (count == 1) {
      // A lone child: nothing to compare it with.
      uint32_t end = below;
      while (end < total && nodes_.Parent(end) == placement.first) ++end;
      placements_.push_back({placement.first, false, 0, 0});
      if (end > below) placements_.push_back({placement.first, true, below, end});
      return;
    }
    items_.clear();
    keys_.clear();
    ranges_.clear();
    for (uint32_t child = placement.first; child < placement.end; ++child) {
      uint32_t end = below;
      while (end < total && nodes_.Parent(end) == child) ++end;
      ranges_.push_back({below, end});
      for (const bool isInside : {false, true}) {
        if (isInside && end == below) continue;
        const size_t keyAt = keys_.size();
        AppendItemKey(nodes_.Name(child), isInside);
        items_.push_back({child, isInside, static_cast<uint32_t>(keyAt), static_cast<uint32_t>(keys_.size() - keyAt)});
      }
      below = end;
    }
    std::sort(items_.begin(), items_.end(), [this](const TItem& a, const TItem& b) {
      const std::string_view left = KeyOfItem(a);
      const std::string_view right = KeyOfItem(b);
      if (left != right) return KeyLess(left, right);
      if (a.isInside != b.isInside) return !a.isInside;
      return a.node < b.node;
    });
    for (size_t begin = 0; begin < items_.size();) {
      const size_t end = RunEnd(begin);
      ArrangeRun(begin, end, placement.first);
      begin = end;
    }
  }

  // The end of the run of items that begins at `begin`: the items the names
  // cannot tell apart from one already in it.
  size_t RunEnd(size_t begin) {
    // The keys of "everything inside" items of the run that begin the next key.
    openInside_.clear();
    if (items_[begin].isInside) openInside_.push_back(begin);
    size_t end = begin + 1;
    for (; end < items_.size(); ++end) {
      const std::string_view key = KeyOfItem(items_[end]);
      // Sorted keys: one that does not begin this key begins no later key either.
      while (!openInside_.empty() && !key.starts_with(KeyOfItem(items_[openInside_.back()]))) openInside_.pop_back();
      if (openInside_.empty() && key != KeyOfItem(items_[end - 1])) break;
      if (items_[end].isInside) openInside_.push_back(end);
    }
    return end;
  }

  // Appends to placements_ the placements for the run items_[begin..end-1].
  void ArrangeRun(size_t begin, size_t end, uint32_t firstChild) {
    const TItem& head = items_[begin];
    const auto& range = ranges_[head.node - firstChild];
    const bool oneChild = std::all_of(items_.begin() + static_cast<std::ptrdiff_t>(begin),
                                      items_.begin() + static_cast<std::ptrdiff_t>(end),
                                      [&head](const TItem& item) { return item.node == head.node; });
    if (oneChild) {
      // The child itself, then what is inside it: whatever the collation
      // says of the two, the child comes first.
      const auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
      const auto first = items_.begin() + static_cast<std::ptrdiff_t>(begin);
      if (std::any_of(first, last, [](const TItem& item) { return !item.isInside; })) {
        placements_.push_back({head.node, false, 0, 0});
      }
      if (std::any_of(first, last, [](const TItem& item) { return item.isInside; })) {
        placements_.push_back({head.node, true, range.first, range.second});
      }
      return;
    }
    PlaceByWholeKeys(begin, end, firstChild);
  }

  // Places the nodes of items_[begin..end-1] by the keys of their
  // whole paths, each directory moved up to just before the first thing
  // inside it that sorts before it.
  void PlaceByWholeKeys(size_t begin, size_t end, uint32_t firstChild) {
    std::vector<uint32_t> members;
    for (size_t i = begin; i < end; ++i) {
      const TItem& item = items_[i];
      if (item.isInside) {
        AppendInside(ranges_[item.node - firstChild], members);
      } else {
        members.push_back(item.node);
      }
    }
    std::vector<std::string> keys(members.size());
    std::vector<uint32_t> sorted(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      keys[i] = WholeKey(members[i]);
      sorted[i] = static_cast<uint32_t>(i);
    }
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
      if (keys[a] != keys[b]) return KeyLess(keys[a], keys[b]);
      return members[a] < members[b];
    });
    // Each member's place: the first position of anything at or inside it.
    std::unordered_map<uint32_t, uint32_t> place;
    for (const uint32_t node : members) place.emplace(node, UINT32_MAX);
    for (size_t position = 0; position < sorted.size(); ++position) {
      for (uint32_t node = members[sorted[position]];;) {
        const auto found = place.find(node);
        if (found == place.end() || found->second != UINT32_MAX) break;
        found->second = static_cast<uint32_t>(position);
        node = nodes_.Parent(node);
      }
    }
    std::vector<std::pair<uint64_t, uint32_t>> placed;
    placed.reserve(members.size());
    for (const uint32_t node : members) {
      // A directory and the ones inside it that share its place: the outer first.
      placed.push_back({(uint64_t{place[node]} << 32) | nodes_.Depth(node), node});
    }
    std::sort(placed.begin(), placed.end());
    for (const auto& [rank, node] : placed) placements_.push_back({node, false, 0, 0});
  }

  // Appends every node below the children first..end-1 of `children`, and
  // those, level by level: each level's children are one run of nodes.
  void AppendInside(std::pair<uint32_t, uint32_t> children, std::vector<uint32_t>& members) const {
    uint32_t levelBegin = children.first;
    uint32_t levelEnd = children.second;
    while (levelBegin < levelEnd) {
      for (uint32_t node = levelBegin; node < levelEnd; ++node) members.push_back(node);
      const uint32_t next = nodes_.Children(levelBegin).first;
      uint32_t nextEnd = next;
      const auto total = static_cast<uint32_t>(nodes_.Count());
      while (nextEnd < total && nodes_.Parent(nextEnd) >= levelBegin && nodes_.Parent(nextEnd) < levelEnd) ++nextEnd;
      levelBegin = next;
      levelEnd = nextEnd;
    }
  }

  // The sort key of the printable path of `node`, as the string list's sort makes it.
  std::string WholeKey(uint32_t node) {
    text_.assign(paths_.PathOf(node));
    if (shape_ == csPlainBytes) {
      for (char& c : text_) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
      return text_;
    }
    return std::string(maker_.KeyOf(text_));
  }

  const TDirNodes& nodes_;
  std::vector<uint32_t>& order_;
  TCollationShape shape_;
  TSortKeyMaker maker_;
  std::vector<TPlacement> stack_;
  // Scratch room of one directory's ordering, and its placements.
  std::vector<TItem> items_;
  std::string keys_;
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
  std::vector<size_t> openInside_;
  std::vector<TPlacement> placements_;
  TNodePaths paths_;
  std::string text_;
};

// The placements inside every directory, worked out on a pool: the directories
// are taken kNodesPerTake at a time, and the placements of each take kept packed,
// a node and whether everything inside it is placed.
class TPlacementsOnPool {
 public:
  explicit TPlacementsOnPool(const TDirNodes& nodes)
      : nodes_(nodes), takes_((nodes.Count() + kNodesPerTake - 1) / kNodesPerTake) {}

  // Works the placements out on every worker of `pool`; throws the first error.
  void Arrange(std::string_view prefix, TWorkerPool& pool) {
    TFirstError firstError;
    pool.RunOnAll([&](uint32_t) {
      try {
        TOrderMaker maker(nodes_, prefix, unused_);
        for (size_t take = next_.fetch_add(1); take < takes_.size() && !firstError.Noted(); take = next_.fetch_add(1)) {
          ArrangeTake(maker, take);
        }
      } catch (...) {
        firstError.Note(std::current_exception());
      }
    });
    firstError.ThrowIfNoted();
  }

  // Appends the nodes in the order the placements give, from the top down.
  void Place(std::vector<uint32_t>& order) const {
    std::vector<uint32_t> stack = {TDirNodes::kTop | kInside};
    while (!stack.empty()) {
      const uint32_t placement = stack.back();
      stack.pop_back();
      if ((placement & kInside) == 0) {
        order.push_back(placement);
        continue;
      }
      const uint32_t node = placement & ~kInside;
      const TTake& take = takes_[node / kNodesPerTake];
      const size_t at = node % kNodesPerTake;
      for (uint32_t i = take.ends[at]; i-- > (at == 0 ? 0 : take.ends[at - 1]);) stack.push_back(take.placements[i]);
    }
  }

  // Packed placements hold node numbers below this mark.
  static constexpr uint32_t kInside = 0x80000000u;

 private:
  static constexpr uint32_t kNodesPerTake = 256;
  struct TTake {
    // The placements of the take's nodes one after another; those of its node i
    // end at ends[i].
    std::vector<uint32_t> placements;
    std::vector<uint32_t> ends;
  };

  void ArrangeTake(TOrderMaker& maker, size_t take) {
    const auto first = static_cast<uint32_t>(take * kNodesPerTake);
    const auto end = static_cast<uint32_t>(std::min<size_t>(first + kNodesPerTake, nodes_.Count()));
    const auto total = static_cast<uint32_t>(nodes_.Count());
    TTake& arranged = takes_[take];
    arranged.ends.reserve(end - first);
    // Each node's children follow the previous node's.
    uint32_t below = nodes_.Children(first).first;
    for (uint32_t node = first; node < end; ++node) {
      uint32_t belowEnd = below;
      while (belowEnd < total && nodes_.Parent(belowEnd) == node) ++belowEnd;
      if (belowEnd > below) {
        for (const TPlacement& placement : maker.PlacementsInside(node, below, belowEnd)) {
          arranged.placements.push_back(placement.node | (placement.placeInside ? kInside : 0));
        }
      }
      arranged.ends.push_back(static_cast<uint32_t>(arranged.placements.size()));
      below = belowEnd;
    }
  }

  const TDirNodes& nodes_;
  std::vector<TTake> takes_;
  std::atomic<size_t> next_{0};
  // The makers place nothing themselves.
  std::vector<uint32_t> unused_;
};

}  // namespace

void OrderDirsOnPool(const TDirNodes& nodes, std::string_view prefix, TWorkerPool& pool, std::vector<uint32_t>& order) {
  if (pool.Count() < 2 || nodes.Count() >= TPlacementsOnPool::kInside) {
    OrderDirs(nodes, prefix, order);
    return;
  }
  TPlacementsOnPool placements(nodes);
  placements.Arrange(prefix, pool);
  order.reserve(order.size() + nodes.Count() - 1);
  placements.Place(order);
}

void OrderDirs(const TDirNodes& nodes, std::string_view prefix, std::vector<uint32_t>& order) {
  order.reserve(order.size() + nodes.Count() - 1);
  TOrderMaker maker(nodes, prefix, order);
  maker.Run();
}
